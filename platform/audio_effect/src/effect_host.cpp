/*
 * Opens an audio effect plug-in at run time and drives its effects through the plug-in's C
 * function tables. Loading checks the library's record before wrapping it; creating asks that
 * record for a handle, and commands, audio and parameters then go through the handle's own
 * interface. An effect keeps a pointer to the record, which lives in the loaded library, so
 * release it before its library object is destroyed. After release the handle is null, and
 * releasing again is the one call still allowed.
 */
#include <dlfcn.h>
#include <effect_host/effect_host.h>
#include <string.h>

namespace effect_host {

std::unique_ptr<EffectLibrary> EffectLibrary::load(const std::string& path, std::string* error) {
    auto fail = [error](std::string why) -> std::unique_ptr<EffectLibrary> {
        if (error != nullptr) *error = std::move(why);
        return nullptr;
    };
    // RTLD_NOW resolves symbols here, so a missing one makes the load fail instead of a later
    // call.
    void* dl = dlopen(path.c_str(), RTLD_NOW);
    if (dl == nullptr) {
        const char* why = dlerror();
        return fail(std::string("dlopen failed: ") + (why != nullptr ? why : "?"));
    }
    auto* record =
        static_cast<const audio_effect_library_t*>(dlsym(dl, AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
    if (record == nullptr) {
        dlclose(dl);
        return fail("no " AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR " symbol");
    }
    // The tag is checked first: the version and entry pointers mean something only in a record of
    // the expected kind.
    if (record->tag != AUDIO_EFFECT_LIBRARY_TAG) {
        dlclose(dl);
        return fail("bad library tag");
    }
    if (EFFECT_API_VERSION_MAJOR(record->version) !=
        EFFECT_API_VERSION_MAJOR(EFFECT_LIBRARY_API_VERSION)) {
        dlclose(dl);
        return fail("incompatible library version");
    }
    if (record->create_effect == nullptr || record->release_effect == nullptr ||
        record->get_descriptor == nullptr) {
        dlclose(dl);
        return fail("missing entry point");
    }
    return std::unique_ptr<EffectLibrary>(new EffectLibrary(dl, record));
}

EffectLibrary::~EffectLibrary() { dlclose(dl_); }

int32_t EffectLibrary::getDescriptor(const effect_uuid_t& uuid, effect_descriptor_t* out) const {
    return record_->get_descriptor(&uuid, out);
}

std::unique_ptr<Effect> EffectLibrary::create(const effect_uuid_t& uuid, int32_t sessionId,
                                              int32_t ioId, int32_t* status) {
    effect_handle_t handle = nullptr;
    int32_t rc = record_->create_effect(&uuid, sessionId, ioId, &handle);
    // The plug-in's code reaches the caller on failure too; a null effect with status 0 means it
    // reported success without a handle.
    if (status != nullptr) *status = rc;
    if (rc != 0 || handle == nullptr) return nullptr;
    return std::make_unique<Effect>(record_, handle);
}

Effect::~Effect() { release(); }

int32_t Effect::release() {
    if (handle_ == nullptr) return 0;
    int32_t rc = record_->release_effect(handle_);
    handle_ = nullptr;
    return rc;
}

int32_t Effect::command(uint32_t code, uint32_t size, void* data, uint32_t* replySize,
                        void* reply) {
    return (*handle_)->command(handle_, code, size, data, replySize, reply);
}

int32_t Effect::command(uint32_t code, uint32_t size, void* data, int32_t* replyStatus) {
    uint32_t replySize = sizeof(int32_t);
    return command(code, size, data, &replySize, replyStatus);
}

int32_t Effect::process(audio_buffer_t* in, audio_buffer_t* out) {
    return (*handle_)->process(handle_, in, out);
}

int32_t Effect::getDescriptor(effect_descriptor_t* out) {
    return (*handle_)->get_descriptor(handle_, out);
}

int32_t Effect::setParam(int32_t id, const void* value, uint32_t valueSize, int32_t* replyStatus) {
    // Header, 4-byte id, then value: with the 12-byte header, a 2-byte value makes 12 + 4 + 2 = 18
    // bytes. The id fills a 32-bit word, so no padding precedes the value.
    std::vector<uint8_t> cmd(sizeof(effect_param_t) + sizeof(id) + valueSize);
    effect_param_t header{0, sizeof(id), valueSize};
    memcpy(cmd.data(), &header, sizeof(header));
    memcpy(cmd.data() + sizeof(header), &id, sizeof(id));
    if (valueSize > 0) memcpy(cmd.data() + sizeof(header) + sizeof(id), value, valueSize);
    return command(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(cmd.size()), cmd.data(),
                   replyStatus);
}

int32_t Effect::getParam(int32_t id, uint32_t replyCapacity, std::vector<uint8_t>* reply) {
    uint8_t cmd[sizeof(effect_param_t) + sizeof(id)];
    effect_param_t header{0, sizeof(id), 0};
    memcpy(cmd, &header, sizeof(header));
    memcpy(cmd + sizeof(header), &id, sizeof(id));
    reply->assign(replyCapacity, 0);
    // Goes in as the capacity and comes back as the plug-in's size. On an error, or a size above
    // the capacity, the vector keeps its full length.
    uint32_t replySize = replyCapacity;
    int32_t rc = command(EFFECT_CMD_GET_PARAM, sizeof(cmd), cmd, &replySize, reply->data());
    if (rc == 0 && replySize <= replyCapacity) reply->resize(replySize);
    return rc;
}

}  // namespace effect_host
