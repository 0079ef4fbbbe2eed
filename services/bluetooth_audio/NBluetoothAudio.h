#pragma once

#include <btaudio_offload_if.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <vendor/nuvex/hardware/bluetooth_audio/1.0/INBluetoothAudio.h>
#include <vendor/nuvex/hardware/bluetooth_audio/1.0/INBluetoothAudioCallbacks.h>

#include <atomic>
#include <functional>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace bluetooth_audio {
namespace V1_0 {
namespace implementation {

using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::Return;

class NBluetoothAudio;

// Ends the session of the client whose process died.
struct NBluetoothDeathRecipient : hidl_death_recipient {
    explicit NBluetoothDeathRecipient(std::function<void()> cleanup)
        : mCleanup(std::move(cleanup)) {}
    void serviceDied(uint64_t cookie, const wp<::android::hidl::base::V1_0::IBase>& who) override;

    std::function<void()> mCleanup;
    std::atomic<bool> mServiceDied{false};
};

// Relays low-latency requests between the offload library and the client's callbacks. The
// object handed out by HIDL_FETCH_INBluetoothAudio is the service; each initialize_callback
// makes another one as the session.
class NBluetoothAudio : public INBluetoothAudio {
  public:
    NBluetoothAudio();
    ~NBluetoothAudio() override;

    Return<int32_t> initialize_callback(const sp<INBluetoothAudioCallbacks>& callbacks) override;
    Return<int32_t> a2dp_on_low_latency_done(uint8_t state) override;
    Return<int32_t> a2dp_on_codec_adapter_done(uint8_t state) override;
    Return<int32_t> deinitialize_callbacks() override;

    // What the offload library calls, from a thread of its own.
    static int low_latency_request_callback(uint8_t flag);

  private:
    int initialize_btlib(bt_lib_stream_control_t* control);
    void deinitialize_btlib();
    static void release_resource();
    static void cleanup(const wp<NBluetoothAudio>& session);

    bt_a2dp_on_low_latency_set_t mLowLatencySet = nullptr;
    sp<INBluetoothAudioCallbacks> mCallbacks;
    sp<NBluetoothDeathRecipient> mDeathRecipient;
    void* mOffloadLib = nullptr;
    bt_lib_stream_control_t mControl{};
    bt_session_started_t mSessionStarted = nullptr;
};

extern "C" INBluetoothAudio* HIDL_FETCH_INBluetoothAudio(const char* name);

}  // namespace implementation
}  // namespace V1_0
}  // namespace bluetooth_audio
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
