/*
 * Declares the charger service object and the function that publishes it. Callers reach the object
 * through ICharger once registerChargerService has registered it; each method then does its own
 * node access and returns the value or a failure code directly.
 */
#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/Errors.h>
#include <vendor/nuvex/hardware/charger/1.0/ICharger.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace charger {
namespace V1_0 {
namespace implementation {

using ::android::hardware::hidl_string;
using ::android::hardware::Return;

// Has no fields, so calls on different binder threads share nothing in this object and need no
// lock. Adding a cached value would change that.
struct Charger : public ICharger {
    Return<int32_t> getPsyUsbOnline() override;
    Return<int32_t> getPsyUsbStatus() override;
    Return<int32_t> getPsyAcOnline() override;
    Return<int32_t> getPsyPcPortOnline() override;
    // Delivers its byte count and text through the callback, which runs before the method returns.
    Return<void> getPsyBatteryStatus(getPsyBatteryStatus_cb _hidl_cb) override;
    Return<int32_t> getPsyBatteryTemp() override;
    Return<int32_t> getPsyBatteryCurrentNow() override;
    Return<int32_t> getPsyBatteryShortStatus() override;
    Return<int32_t> getPsyBatteryShortFeature() override;
    Return<int32_t> getPsyBatteryRm() override;
    Return<int32_t> getPsyBatteryFcc() override;
    Return<int32_t> setChargerCycle(const hidl_string& value) override;
    Return<int32_t> getChargerCriticalLog() override;
    Return<int32_t> setChargerCriticalLog(const hidl_string& value) override;
    Return<int32_t> getChargerCoolDown() override;
    Return<int32_t> setChargerCoolDown(const hidl_string& value) override;
    Return<int32_t> VolDividerIcWorkModeSet(const hidl_string& mode) override;
    Return<void> healthd_update_ui_soc_decimal(healthd_update_ui_soc_decimal_cb _hidl_cb) override;
};

// Registers one Charger as "default"; the registration status.
::android::status_t registerChargerService();

}  // namespace implementation
}  // namespace V1_0
}  // namespace charger
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
