#pragma once

#include <hardware/earprotect.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <vendor/nuvex/hardware/earprotection/1.0/IEarProtection.h>

namespace vendor::nuvex::hardware::earprotection::V1_0::implementation {

using ::android::hardware::Return;

// Built by its program with both fields zero; the library holds its virtual table.
struct EarProtection : public IEarProtection {
    ~EarProtection() override;

    Return<int32_t> openDev() override;
    Return<int32_t> closeDev() override;
    Return<int32_t> startStream() override;
    Return<int32_t> stopStream() override;
    Return<int32_t> getBufferSize() override;
    Return<void> readStream(int32_t length, readStream_cb _hidl_cb) override;

    earprotect_device_t* mDevice = nullptr;
    int32_t mBufferSize = 0;
    // mDevice keeps its value after closeDev; this says whether it may still be called.
    bool mDeviceOpen = false;
};

}  // namespace vendor::nuvex::hardware::earprotection::V1_0::implementation
