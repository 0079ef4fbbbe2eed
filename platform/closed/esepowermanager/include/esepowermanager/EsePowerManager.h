#pragma once
// The eSE power manager of the simulated device. Its state lives in files of the device root,
// so a test sets it before a call and reads what the calls did:
//   /data/vendor/esepowermanager/state   the power state answered by getState (missing: 0, off)
//   /data/vendor/esepowermanager/refuse  while it exists, powerOn answers 0 and powers nothing
//   /data/vendor/esepowermanager/events  one line per call: its name and its answer (the
//                                        latest calls, as many as a stand-in's record file holds)

#include <vendor/qti/esepowermanager/1.0/IEsePowerManager.h>

namespace vendor {
namespace qti {
namespace esepowermanager {
namespace V1_0 {
namespace implementation {

constexpr const char* kStateDir = "/data/vendor/esepowermanager";
constexpr const char* kStatePath = "/data/vendor/esepowermanager/state";
constexpr const char* kRefusePath = "/data/vendor/esepowermanager/refuse";
constexpr const char* kEventsPath = "/data/vendor/esepowermanager/events";

struct EsePowerManager : public IEsePowerManager {
    ::android::hardware::Return<int32_t> powerOn(
        const ::android::sp<::android::hidl::base::V1_0::IBase>& token) override;
    ::android::hardware::Return<int32_t> powerOff() override;
    ::android::hardware::Return<int32_t> getState() override;
};

}  // namespace implementation
}  // namespace V1_0
}  // namespace esepowermanager
}  // namespace qti
}  // namespace vendor
