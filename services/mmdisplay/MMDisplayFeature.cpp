// Handles a feature request in two independent ways: the full value is queued for the message
// thread, and its upper 16 bits are folded into a mask right away. Queries read the mask alone.
// They therefore report what was last requested, even when the thread has not yet acted or its
// command failed.
#define LOG_TAG "MMDisplayFeature"

#include "MMDisplayFeature.h"

#include <log/log.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace mmdisplayfeature {
namespace V1_0 {
namespace implementation {

using ::android::hardware::Void;

MMDisplayFeature::MMDisplayFeature() : mFeatures(0) {
    // Storing the handler takes its first reference, which starts the message thread.
    mHandler = new ::android::NDisplayMessageHandler();
}

MMDisplayFeature::~MMDisplayFeature() { mHandler.clear(); }

Return<uint32_t> MMDisplayFeature::getFeatureOn(uint32_t featureValue) {
    ALOGD("%s, mFeatures=%d, featureValue=%d", "getFeatureOn", mFeatures, featureValue);
    return (mFeatures & featureValue & 0xffff0000u) != 0 ? 1u : 0u;
}

Return<void> MMDisplayFeature::setFeatureValue(uint32_t featureValue, int32_t pid,
                                               bool foreground) {
    ALOGD("%s, featureValue=%d, pid=%d, forground=%d", "setFeatureValue", featureValue, pid,
          foreground ? 1 : 0);
    mHandler->removeMessage(mHandler, -1);
    mHandler->postMessage(mHandler, 0, static_cast<int>(featureValue));
    uint32_t bits = featureValue & 0xffff0000u;
    // The low 16 bits choose set or clear: 0x40001 sets 0x40000, 0x40000 clears it, and 0x5 has no
    // upper bits and so changes nothing.
    if ((featureValue & 0xffffu) != 0) {
        mFeatures |= bits;
    } else {
        mFeatures &= ~bits;
    }
    ALOGD("%s, mFeatures=%d, featureValue=%d", "setFeatureValue", mFeatures, featureValue);
    return Void();
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace mmdisplayfeature
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
