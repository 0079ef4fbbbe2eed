#pragma once
#include <vendor/nuvex/hardware/displaypanelfeature/1.0/IDisplayPanelFeature.h>

#include "DisplayPanelSession.h"

namespace vendor {
namespace nuvex {
namespace hardware {
namespace displaypanelfeature {
namespace V1_0 {
namespace implementation {

using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

class DisplayPanelFeature : public IDisplayPanelFeature {
public:
    DisplayPanelFeature();
    ~DisplayPanelFeature() override;

    Return<void> getDisplayPanelFeatureValue(uint32_t id,
                                             getDisplayPanelFeatureValue_cb _hidl_cb) override;
    Return<int32_t> setDisplayPanelFeatureValue(uint32_t id,
                                                const hidl_vec<uint32_t>& values) override;
    Return<void> getDisplayPanelInfo(uint32_t id, getDisplayPanelInfo_cb _hidl_cb) override;

private:
    // The process's session; it lives until the process ends.
    DisplayPanelSession* mSession;
};

}  // namespace implementation
}  // namespace V1_0
}  // namespace displaypanelfeature
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
