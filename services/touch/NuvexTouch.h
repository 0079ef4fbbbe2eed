#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/Errors.h>
#include <vendor/nuvex/hardware/touch/1.0/INuvexTouch.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace touch {
namespace V1_0 {
namespace implementation {

using ::android::hardware::hidl_string;
using ::android::hardware::Return;

struct NuvexTouch : public INuvexTouch {
    Return<uint32_t> initialize() override;
    Return<int32_t> touchWriteNodeFile(int32_t deviceId, int32_t nodeFlag,
                                       const hidl_string& data) override;
    Return<void> touchReadNodeFile(int32_t deviceId, int32_t nodeFlag,
                                   touchReadNodeFile_cb _hidl_cb) override;
    Return<int32_t> isTouchNodeSupport(int32_t deviceId, int32_t nodeFlag) override;
};

// Registers one NuvexTouch as "default"; the registration status.
::android::status_t registerNuvexTouchService();

}  // namespace implementation
}  // namespace V1_0
}  // namespace touch
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
