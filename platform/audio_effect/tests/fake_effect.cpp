// A minimal plug-in for the host's tests: one effect that counts its commands and copies audio.
#include <hardware/audio_effect.h>
#include <string.h>

#ifndef FAKE_TAG
// A build can predefine the tag or the version to produce a library that the host refuses.
#define FAKE_TAG AUDIO_EFFECT_LIBRARY_TAG
#endif
#ifndef FAKE_VERSION
#define FAKE_VERSION EFFECT_LIBRARY_API_VERSION
#endif

namespace {

const effect_uuid_t kUuid = {0x01020304, 0x0506, 0x0708, 0x090a, {1, 2, 3, 4, 5, 6}};

struct Fake {
    // Must stay the first field: the host treats the handle as a pointer to an interface pointer,
    // and that is what it finds at the start of this object.
    const effect_interface_s* itf;
    int32_t commands;
};

int32_t fakeProcess(effect_handle_t self, audio_buffer_t* in, audio_buffer_t* out) {
    // Four bytes a frame: two channels of 16-bit samples.
    memcpy(out->raw, in->raw, in->frameCount * 4);
    return 0;
}

int32_t fakeCommand(effect_handle_t self, uint32_t code, uint32_t size, void* data,
                    uint32_t* replySize, void* reply) {
    auto* fake = reinterpret_cast<Fake*>(self);
    // Counted before the reply size is checked, so a refused command also raises the number in
    // later answers.
    ++fake->commands;
    if (replySize == nullptr || *replySize != sizeof(int32_t)) return -22;
    int32_t answer = static_cast<int32_t>(code) * 100 + fake->commands;
    memcpy(reply, &answer, sizeof(answer));
    return 0;
}

int32_t fakeDescriptor(effect_handle_t, effect_descriptor_t* d) {
    memset(d, 0, sizeof(*d));
    d->uuid = kUuid;
    strcpy(d->name, "fake");
    return 0;
}

const effect_interface_s kItf = {fakeProcess, fakeCommand, fakeDescriptor, nullptr};

int32_t create(const effect_uuid_t* uuid, int32_t, int32_t, effect_handle_t* out) {
    // The uuid's fields add up to 16 bytes with no padding, so comparing raw memory is exact.
    if (memcmp(uuid, &kUuid, sizeof(kUuid)) != 0) return -22;
    *out = reinterpret_cast<effect_handle_t>(new Fake{&kItf, 0});
    return 0;
}

int32_t release(effect_handle_t h) {
    delete reinterpret_cast<Fake*>(h);
    return 0;
}

int32_t libDescriptor(const effect_uuid_t* uuid, effect_descriptor_t* d) {
    return fakeDescriptor(nullptr, d);
}

}  // namespace

// The extern "C" gives this const object external linkage and an unmangled name, and the
// visibility attribute exports it; dlsym needs both to find it.
extern "C" __attribute__((visibility("default"))) const audio_effect_library_t AELI = {
    FAKE_TAG, FAKE_VERSION, "fake", "test", create, release, libDescriptor};
