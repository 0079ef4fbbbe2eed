/*
 * Binds the display feature interface to a message thread that the object creates and holds a
 * reference to, next to a plain bit mask that answers queries without involving that thread.
 */
#pragma once
#include <vendor/nuvex/hardware/mmdisplayfeature/1.0/IMMDisplayFeature.h>

#include "NDisplayMessageHandler.h"

namespace vendor {
namespace nuvex {
namespace hardware {
namespace mmdisplayfeature {
namespace V1_0 {
namespace implementation {

using ::android::hardware::Return;

class MMDisplayFeature : public IMMDisplayFeature {
public:
    MMDisplayFeature();
    ~MMDisplayFeature() override;

    Return<uint32_t> getFeatureOn(uint32_t featureValue) override;
    Return<void> setFeatureValue(uint32_t featureValue, int32_t pid, bool foreground) override;

    // Tests only.
    const ::android::sp<::android::NDisplayMessageHandler>& handler() const { return mHandler; }

private:
    ::android::sp<::android::NDisplayMessageHandler> mHandler;
    // Only the upper 16 bits are ever set; it starts at 0, so queries answer 0 until a request
    // turns something on.
    uint32_t mFeatures;
};

}  // namespace implementation
}  // namespace V1_0
}  // namespace mmdisplayfeature
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
