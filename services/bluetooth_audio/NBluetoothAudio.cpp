#include "NBluetoothAudio.h"

#include <dlfcn.h>
#include <log/log.h>
#include <string.h>

#include <mutex>
#include <string>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace bluetooth_audio {
namespace V1_0 {
namespace implementation {

namespace {

constexpr const char* kOffloadLibrary = "btaudio_offload_if.so";
constexpr const char* kInitializeBtlib =
    "int vendor::nuvex::hardware::bluetooth_audio::V1_0::implementation::NBluetoothAudio::"
    "initialize_btlib(bt_lib_stream_control_t *)";

// The current session. Every reader and writer holds mMutex: the offload library's thread and
// the client's calls use the session while other threads end it and unload the library.
sp<NBluetoothAudio> btaudio;
std::mutex mMutex;

// Opens a library of the device by name. The device's loader takes flags 0 as "resolve now,
// keep local", and finds the library in the device's library folders; on the host glibc wants
// the mode named, and the device's libraries lie beside this one.
void* openLibrary(const char* name, int flags) {
    int mode = flags == 0 ? RTLD_NOW | RTLD_LOCAL : flags;
    void* handle = dlopen(name, mode);
    Dl_info self;
    if (handle != nullptr || strchr(name, '/') != nullptr ||
        dladdr(reinterpret_cast<void*>(&openLibrary), &self) == 0 || self.dli_fname == nullptr) {
        return handle;
    }
    std::string beside(self.dli_fname);
    beside = beside.substr(0, beside.rfind('/') + 1) + name;
    return dlopen(beside.c_str(), mode);
}

}  // namespace

void NBluetoothDeathRecipient::serviceDied(uint64_t /*cookie*/,
                                           const wp<::android::hidl::base::V1_0::IBase>& /*who*/) {
    mCleanup();
    mServiceDied = true;
}

NBluetoothAudio::NBluetoothAudio() {
    // Bound to this session by a weak reference: a late notice finds it gone, or no longer
    // current, and leaves any newer session alone.
    wp<NBluetoothAudio> self(this);
    mDeathRecipient = new NBluetoothDeathRecipient([self] { cleanup(self); });
}

NBluetoothAudio::~NBluetoothAudio() = default;

Return<int32_t> NBluetoothAudio::initialize_callback(
    const sp<INBluetoothAudioCallbacks>& callbacks) {
    ALOGI("BALL,initialize_callback......");
    std::lock_guard<std::mutex> lock(mMutex);
    release_resource();
    btaudio = new NBluetoothAudio();
    btaudio->mCallbacks = callbacks;
    btaudio->mOffloadLib = nullptr;
    btaudio->mDeathRecipient->mServiceDied = false;
    if (callbacks != nullptr) {
        Return<bool> linked = callbacks->linkToDeath(btaudio->mDeathRecipient, 0);
        (void)linked.isOk();
    }
    btaudio->mControl.low_latency_request = low_latency_request_callback;
    if (btaudio->initialize_btlib(&btaudio->mControl) == 1) return 0;
    ALOGE("BALL,initialize_callback failed......");
    return -1;
}

int NBluetoothAudio::initialize_btlib(bt_lib_stream_control_t* control) {
    ALOGE("BALL,initialize_btlib......");
    mOffloadLib = openLibrary(kOffloadLibrary, 0);
    if (mOffloadLib == nullptr) {
        ALOGE("BALL,%s: failed to load btaudio_offload_if.so: %s", kInitializeBtlib, dlerror());
        return 0;
    }
    mSessionStarted = reinterpret_cast<bt_session_started_t>(dlsym(mOffloadLib, "SessionStarted"));
    // Taken at once: the next lookup replaces the loader's error text.
    const char* error = mSessionStarted == nullptr ? dlerror() : nullptr;
    std::string sessionError = error != nullptr ? error : "";
    mLowLatencySet = reinterpret_cast<bt_a2dp_on_low_latency_set_t>(
        dlsym(mOffloadLib, "a2dp_on_low_latency_set"));
    if (mSessionStarted == nullptr) {
        ALOGE("BALL,%s: failed to load session_started: %s", kInitializeBtlib,
              sessionError.c_str());
        return 0;
    }
    mSessionStarted(control);
    ALOGE("session_started successfully.");
    return 1;
}

void NBluetoothAudio::deinitialize_btlib() {
    ALOGI("BALL,BluetoothAudio::deinitialize_btlib");
    if (mOffloadLib != nullptr) {
        dlclose(mOffloadLib);
        mOffloadLib = nullptr;
        mSessionStarted = nullptr;
        mLowLatencySet = nullptr;
        ALOGI("BALL,BluetoothAudio::deinitialize_btlib closed !!!");
    }
}

// With mMutex held.
void NBluetoothAudio::release_resource() {
    if (btaudio == nullptr) {
        ALOGI("BALL, btaudio is nullptr, it has been deinitialize.");
        return;
    }
    ALOGI("BALL,unlink_cb_ called ...");
    if (btaudio->mDeathRecipient->mServiceDied) {
        ALOGI("BALL,Skipping unlink call, service died.");
    } else if (btaudio->mCallbacks != nullptr) {
        Return<bool> unlinked = btaudio->mCallbacks->unlinkToDeath(btaudio->mDeathRecipient);
        (void)unlinked.isOk();
    }
    btaudio->deinitialize_btlib();
    btaudio.clear();
}

void NBluetoothAudio::cleanup(const wp<NBluetoothAudio>& session) {
    ALOGI("BALL,BluetoothAudio::cleanup");
    sp<NBluetoothAudio> ended;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        sp<NBluetoothAudio> dying = session.promote();
        if (btaudio == nullptr || dying != btaudio) {
            ALOGI("BALL,BluetoothAudio::cleanup already done");
            return;
        }
        btaudio->mDeathRecipient->mServiceDied = true;
        btaudio->deinitialize_btlib();
        // Let go outside the lock: the session's last reference may go with it.
        ended = std::move(btaudio);
    }
}

Return<int32_t> NBluetoothAudio::a2dp_on_low_latency_done(uint8_t state) {
    ALOGE("BALL,a2dp_on_low_latency_done........,HIDL Response state = %d", state);
    {
        // Held across the library call, so the library stays loaded while it runs.
        std::lock_guard<std::mutex> lock(mMutex);
        if (btaudio != nullptr && btaudio->mLowLatencySet != nullptr) {
            btaudio->mLowLatencySet(state);
            return 0;
        }
    }
    ALOGE("BALL,a2dp_on_low_latency_set response failed .");
    return -1;
}

Return<int32_t> NBluetoothAudio::a2dp_on_codec_adapter_done(uint8_t /*state*/) { return 0; }

Return<int32_t> NBluetoothAudio::deinitialize_callbacks() {
    ALOGI("BALL,BluetoothAudio:deinitialize_callbacks :Enter");
    {
        std::lock_guard<std::mutex> lock(mMutex);
        release_resource();
    }
    ALOGD("BALL,BluetoothAudio:deinitialize_callbacks: Exit");
    return 0;
}

int NBluetoothAudio::low_latency_request_callback(uint8_t flag) {
    ALOGI("BALL ,low_latency_request ....................................... flag = %d ", flag);
    sp<INBluetoothAudioCallbacks> callbacks;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (btaudio != nullptr) callbacks = btaudio->mCallbacks;
    }
    // The client is called without the lock: it may end the session from its callback.
    if (callbacks == nullptr) return -1;
    Return<int32_t> answer = callbacks->requestLowLatency(flag);
    return answer.isOk() && answer == 0 ? 0 : -1;
}

extern "C" INBluetoothAudio* HIDL_FETCH_INBluetoothAudio(const char* /*name*/) {
    return new NBluetoothAudio();
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace bluetooth_audio
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
