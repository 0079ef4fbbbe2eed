/*
 * Declares the object between the command handlers in MrlEffect.cpp and the processing engine: a
 * handler calls one of the public methods here, and the engine is reached through an IEffectZorp
 * pointer. Two locks guard the state: mLock belongs to one instance, while sParamStatusLock is
 * shared by all instances, and a few values are atomics instead. Two reference-counted callback
 * objects link the tuning service back to the context by raw pointer, so each has a detach step
 * for when the context goes away.
 */
#pragma once
// The state of one DSP effect instance: configuration, device, bypass, offload and pregain, the
// effect's own parameters, the tuning-service connection and the host's buffer path.

#include <hidl/HidlSupport.h>
#include <system/audio_effect.h>
#include <vendor/murel/hardware/tqm/2.0/ITqm.h>
#include <vendor/murel/hardware/tqm/2.0/ITqmCallbacks.h>

#include <atomic>
#include <map>
#include <mutex>

#include "IEffectZorp.h"

namespace murel {

using ::vendor::murel::hardware::tqm::V2_0::ITqm;
using ::vendor::murel::hardware::tqm::V2_0::ITqmCallbacks;

// The host sends these numbers as raw 32-bit identifiers inside the set and get parameter
// commands, so they are a contract with clients: add new values, but do not renumber existing
// ones.
enum EffectParam : int32_t {
    EFFECT_PARAM_SET_VALUES = 0,
    EFFECT_PARAM_TUNING = 1,
    EFFECT_PARAM_TUNING_LEN = 2,
    EFFECT_PARAM_VERSION = 3,
    EFFECT_PARAM_SELECTED_TUNING = 4,
    EFFECT_PARAM_CPDP_VALUES = 5,
    EFFECT_PARAM_PROFILE_NAME = 6,
    EFFECT_PARAM_TUNING_VERSION = 7,
    EFFECT_PARAM_SET_PREGAIN = 16,
    EFFECT_PARAM_SET_BYPASS = 18,
    EFFECT_PARAM_SKIP_HARD_BYPASS = 19,
    EFFECT_PARAM_DUAL_SPEAKER_MODE = 10010,
};

// The host's linear gain (1.0 = 0x1000000) in 1/16 dB.
int32_t transformExternalGain(uint32_t value);

class EffectContext {
  public:
    EffectContext();
    ~EffectContext();
    // Both callback objects store the address of this object and mEngine is a raw pointer, so a
    // copy would share the engine and have callbacks that point at the other context.
    EffectContext(const EffectContext&) = delete;
    EffectContext& operator=(const EffectContext&) = delete;

    int32_t init();
    int32_t setConfig(const effect_config_t& config);
    void reset();
    int32_t getConfig(effect_config_t* config);
    int32_t enable();
    int32_t disable();
    void setDevice(uint32_t device);
    // The array holds count entries and is valid only during the call, as the command handler
    // passes a local vector.
    void setVolume(uint32_t count, const int32_t* volumes);
    void setAudioMode(int32_t mode);
    int32_t offload(bool isOffload, int32_t ioHandle);
    int32_t process(audio_buffer_t* in, audio_buffer_t* out);
    // value points into the host's command bytes right after the identifier. It need not be
    // aligned, may have a size of 0, and must not be kept after the call.
    int32_t setParam(int32_t identifier, uint32_t valueSize, void* value);
    // valueSize: the room in bytes on entry, the reported value size on return.
    int32_t getParam(int32_t identifier, uint32_t* valueSize, void* value);

    // mLock is not mutable, so this const method cannot take it; isActive is not const and can.
    bool isConfigured() const;
    bool isActive();

    // Tuning-service client.
    bool connectMurelService();
    // Control does not come back from this call, so nothing placed after it runs.
    [[noreturn]] void serviceDeathHandle();
    int32_t updateZorpParams();
    int32_t getZorpProfile();

    IEffectZorp* engine() { return mEngine; }

    class MrlEffCallbacks : public ITqmCallbacks {
      public:
        explicit MrlEffCallbacks(EffectContext* context) : mContext(context) {}
        ::android::hardware::Return<void> onZorpParamUpdate(
            const ::android::hardware::hidl_vec<uint8_t>& data) override;
        // The context is going: later announcements find none.
        void detach();

      private:
        std::mutex mLock;  // held while an announcement runs on the context
        EffectContext* mContext;
    };

    class TqmDeathRecipient : public ::android::hardware::hidl_death_recipient {
      public:
        explicit TqmDeathRecipient(EffectContext* context) : mContext(context) {}
        void serviceDied(uint64_t cookie,
                         const ::android::wp<::android::hidl::base::V1_0::IBase>& who) override;
        void detach() { mContext = nullptr; }

      private:
        std::atomic<EffectContext*> mContext;
    };

  private:
    using CacheMap = std::map<uint32_t, ZorpParamCache*>;

    int32_t setPregain(void* value, uint32_t size);
    int32_t setBypass(void* value, uint32_t size);
    int32_t setParamValues(void* value, uint32_t size);
    // Getters that take room by pointer can report a size through it. getTuningListLen and
    // getTuningVersion receive it by value, so they can check the room but not change it.
    int32_t getTuningList(int32_t identifier, void* value, uint32_t* room);
    int32_t getTuningListLen(int32_t identifier, void* value, uint32_t room);
    int32_t getSelectedTuningDevice(int32_t identifier, void* value, uint32_t* room);
    int32_t getZorpParameter(int32_t identifier, void* value, uint32_t* room);
    int32_t getProfileName(int32_t identifier, void* value, uint32_t* room);
    int32_t getTuningVersion(void* value, uint32_t room);
    int32_t setSelectedTuningDevice(void* value, uint32_t size);
    int32_t setZorpParameter(void* value, uint32_t size);
    // Connects when needed; false (after the log line) when no service is reachable.
    bool ensureConnected();
    void getStoredParams(bool flag, int32_t* generation, CacheMap* map,
                         const ::android::sp<ITqm>& tqm);
    // With mLock held.
    int32_t setContentProcEnabled(bool enable);
    void applyStoredParams(CacheMap* map, bool contentProcEnabled);
    void reverseAudioChannel(audio_buffer_t* buffer);
    ::android::sp<ITqm> service();

    std::mutex mLock;
    IEffectZorp* mEngine;
    bool mIsContentProcEnabled = true;  // under mLock
    bool mSystemGainOn = false;         // under mLock
    // Atomic, so that it can be read without taking mLock.
    std::atomic<bool> mOffloaded{false};
    bool mBypassRequested = false;
    bool mDeviceBypass = false;
    effect_config_t mConfig{};
    ::android::sp<MrlEffCallbacks> mCallbacks;
    ::android::sp<ITqm> mTqm;  // written under mLock
    ::android::sp<TqmDeathRecipient> mDeathRecipient;
    bool mServiceConnected = false;
    int32_t mStoredParamsGeneration = 0;
    // Under sParamStatusLock.
    int32_t mCurrentPregain = 0;
    int32_t mOldPregain = 0;
    int32_t mStoredIEA = 0;
    bool mIeaUpdatePending = false;
    // Holds 2 until another device is stored.
    std::atomic<uint32_t> mCurrentDevice{2};
    std::atomic<int32_t> mDualSpeakerMode{0};

    // Static, so a thread holding it for one context also holds off the other contexts in the
    // process. Keep the work done under it short.
    static std::mutex sParamStatusLock;
};

}  // namespace murel
