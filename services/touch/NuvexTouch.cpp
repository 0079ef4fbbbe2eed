/*
 * Puts the touch interface on top of the node functions. The node calls pass their device number
 * and node flag on and return the result unchanged, so a failed read reaches the caller as empty
 * text and not as an error. No state is kept between calls.
 */
#include "NuvexTouch.h"

#include <log/log.h>

#include "TouchNodes.h"

namespace vendor {
namespace nuvex {
namespace hardware {
namespace touch {
namespace V1_0 {
namespace implementation {

using ::android::sp;
using ::android::hardware::Void;

Return<uint32_t> NuvexTouch::initialize() {
    // Nothing is opened or prepared here, so the other calls do not depend on this one.
    ALOGE("nuvex touch initialize enter");
    return 0;
}

Return<int32_t> NuvexTouch::touchWriteNodeFile(int32_t deviceId, int32_t nodeFlag,
                                               const hidl_string& data) {
    return writeTouchNode(deviceId, nodeFlag, std::string(data.c_str(), data.size()));
}

Return<void> NuvexTouch::touchReadNodeFile(int32_t deviceId, int32_t nodeFlag,
                                           touchReadNodeFile_cb _hidl_cb) {
    _hidl_cb(readTouchNode(deviceId, nodeFlag));
    return Void();
}

Return<int32_t> NuvexTouch::isTouchNodeSupport(int32_t deviceId, int32_t nodeFlag) {
    return touchNodeExists(deviceId, nodeFlag);
}

::android::status_t registerNuvexTouchService() {
    sp<INuvexTouch> service = new NuvexTouch();
    return service->registerAsService("default");
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace touch
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
