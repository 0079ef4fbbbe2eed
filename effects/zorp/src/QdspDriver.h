#pragma once
// Drives the effect's processing module in the audio DSP through the generic effect framework
// library: one session, the module switch, per-device parameter caches sent as packed lists, and
// the active output device with its calibration identifier and rate.

#include <gef/gef.h>

#include <atomic>
#include <map>
#include <mutex>

#include "ZorpParameterIds.h"

namespace murel {

enum VyxOffType : int32_t {
    OFF_TYPE_HARD_BYPASS = 0,
    OFF_TYPE_PARAMETERIZED = 1,
    OFF_TYPE_SKIP_TRANSIENT = 2,
};

// Cache keys besides device masks.
constexpr uint32_t kDeviceOffSet = 0;
constexpr uint32_t kDeviceGlobal = 0x40000000;

// One of the six device classes a platform output device mask belongs to; 0 for none.
uint32_t foldDevice(uint32_t mask);

// The 'iea' value that belongs to a pregain in 1/16 dB.
int32_t ieaForPregain(int32_t pregain);

void eventCallback(void* cookie, uint32_t type, void* value);

class QdspDriver {
  public:
    // The library is the framework's; tests name variants of it.
    explicit QdspDriver(const char* library = "libqtigef.so");
    ~QdspDriver();
    QdspDriver(const QdspDriver&) = delete;
    QdspDriver& operator=(const QdspDriver&) = delete;

    int32_t init();
    int32_t setEnabled(bool enable);
    int32_t setDevice(uint32_t device);
    int32_t setParam(uint32_t device, QdspParameterId id, const int32_t* values, int32_t count);
    int32_t getParam(uint32_t device, QdspParameterId id, int32_t* values, int32_t length);
    int32_t commitChangedParams(uint32_t device);
    int32_t commitAllParams(uint32_t device);
    int32_t setPreferredOffType(VyxOffType type);
    int32_t setPregainAndProfile(int32_t pregain, int32_t profile, int32_t device);
    void setMonoSpeaker(bool mono);
    static int32_t getProcessingMode(const int32_t* values, int32_t count);

    uint32_t activeDevice();
    bool isEnabled();

  private:
    friend void eventCallback(void* cookie, uint32_t type, void* value);

    // All of the following run with mLock held.
    int32_t commit(uint32_t device, bool changedOnly);
    int32_t doCommit(ZorpParamCache* cache, bool changedOnly);
    int32_t send(const void* data, uint32_t size, uint32_t moduleId, uint32_t paramId);
    int32_t setZorpModuleEnabled(bool on);
    int32_t store(ZorpParamCache* cache, ZorpParameterId code, const int32_t* values,
                  int32_t count);
    int32_t acdbIdOf(uint32_t device) const;
    int32_t sampleRateOf(uint32_t device) const;
    void onDeviceEvent(const gef_device_event& event);

    const char* mLibraryName;
    gef_handle_t mSession = nullptr;
    bool mEnabled = false;
    uint32_t mActiveDevice = 2;
    void* mLibrary = nullptr;
    gef_register_session_t mRegisterSession = nullptr;
    gef_deregister_session_t mDeregisterSession = nullptr;
    gef_enable_effect_t mEnableEffect = nullptr;
    gef_disable_effect_t mDisableEffect = nullptr;
    gef_query_version_t mQueryVersion = nullptr;
    gef_register_callback_t mRegisterCallback = nullptr;
    gef_set_param_v1_t mSetParam = nullptr;
    gef_get_param_v1_t mGetParam = nullptr;
    gef_store_cacheparam_v1_t mStoreCacheParam = nullptr;
    std::atomic<bool> mDeviceSynced{true};
    std::atomic<int32_t> mAppType{0x11130};
    // Guards everything below and above that is not atomic: the caches are reached from the
    // command, audio and event threads, each time under this lock only.
    std::mutex mLock;
    std::map<uint32_t, int32_t> mAcdbIds;
    std::map<uint32_t, int32_t> mSampleRates;
    std::map<uint32_t, ZorpParamCache*> mParamCaches;
    int32_t mOffMode = 0;
    bool mMonoSpeaker = false;
    int32_t mCurrentPregain = -80;
    int32_t mProfile = 0;
    int32_t mStoredIEA = 0;
    int32_t mCurrentDevice = 2;
    bool mSkipTransientDisable = false;

    // The most recent driver; events reach a driver only through it, under sInstanceLock, so a
    // driver being destroyed is never reached.
    static QdspDriver* sInstance;
    static std::mutex sInstanceLock;
};

}  // namespace murel
