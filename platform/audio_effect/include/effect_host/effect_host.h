#pragma once
// Loads an effect plug-in the way the platform's effect factory does (dlopen, the "AELI" record,
// tag and version checks) and drives its instances. For tests and tools.

#include <hardware/audio_effect.h>

#include <memory>
#include <string>
#include <vector>

namespace effect_host {

class Effect;

class EffectLibrary {
  public:
    // Null on failure, with the reason in *error.
    static std::unique_ptr<EffectLibrary> load(const std::string& path, std::string* error);
    ~EffectLibrary();
    EffectLibrary(const EffectLibrary&) = delete;
    EffectLibrary& operator=(const EffectLibrary&) = delete;

    const audio_effect_library_t& record() const { return *record_; }
    int32_t getDescriptor(const effect_uuid_t& uuid, effect_descriptor_t* out) const;
    // Null when create_effect fails; its result goes to *status when given.
    std::unique_ptr<Effect> create(const effect_uuid_t& uuid, int32_t sessionId = 0,
                                   int32_t ioId = 0, int32_t* status = nullptr);

  private:
    EffectLibrary(void* dl, const audio_effect_library_t* record) : dl_(dl), record_(record) {}
    void* dl_;
    const audio_effect_library_t* record_;
};

// One instance; released through the library when destroyed unless release() was called.
class Effect {
  public:
    Effect(const audio_effect_library_t* record, effect_handle_t handle)
        : record_(record), handle_(handle) {}
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    effect_handle_t handle() const { return handle_; }
    int32_t command(uint32_t code, uint32_t size, void* data, uint32_t* replySize, void* reply);
    // A command whose reply is one int32 status; the status goes to *replyStatus.
    int32_t command(uint32_t code, uint32_t size, void* data, int32_t* replyStatus);
    int32_t process(audio_buffer_t* in, audio_buffer_t* out);
    int32_t getDescriptor(effect_descriptor_t* out);
    int32_t release();

    // SET_PARAM with a 4-byte parameter id; *replyStatus receives the effect's answer.
    int32_t setParam(int32_t id, const void* value, uint32_t valueSize, int32_t* replyStatus);
    // GET_PARAM with a 4-byte parameter id; the whole reply record lands in *reply.
    int32_t getParam(int32_t id, uint32_t replyCapacity, std::vector<uint8_t>* reply);

  private:
    const audio_effect_library_t* record_;
    effect_handle_t handle_;
};

}  // namespace effect_host
