/*
 * Maps each call of the charger interface to one fixed sysfs or proc node. Numeric getters return
 * what readNodeNumber gives, setters turn the hidl_string into a std::string for writeNodeValue,
 * and the two text getters hand the result of readNodeText to the caller's callback before
 * returning. Nothing is cached, so each call opens its node afresh. Failures travel in the same
 * int32 as values, using the constants of ChargerNodes.h.
 */
#include "Charger.h"

#include "ChargerNodes.h"

namespace vendor {
namespace nuvex {
namespace hardware {
namespace charger {
namespace V1_0 {
namespace implementation {

using ::android::sp;
using ::android::hardware::Void;

namespace {

constexpr const char* kBatteryStatusNode = "/sys/class/power_supply/battery/status";
// This node and the cool-down node are each shared by a getter and a setter, so the path is kept
// in one place.
constexpr const char* kChargerCriticalLogNode = "/proc/charger_critical_log";
constexpr const char* kCoolDownNode = "/sys/class/power_supply/battery/cool_down";

// Copies by explicit size, so a zero byte inside the value survives until writeNodeValue cuts the
// value there.
std::string text(const hidl_string& value) { return std::string(value.c_str(), value.size()); }

}  // namespace

Return<int32_t> Charger::getPsyUsbOnline() {
    return readNodeNumber("/sys/class/power_supply/usb/online");
}

Return<int32_t> Charger::getPsyUsbStatus() {
    return readNodeNumber("/sys/class/power_supply/usb/usb_status");
}

Return<int32_t> Charger::getPsyAcOnline() {
    return readNodeNumber("/sys/class/power_supply/ac/online");
}

Return<int32_t> Charger::getPsyPcPortOnline() {
    return readNodeNumber("/sys/class/power_supply/pc_port/online");
}

Return<void> Charger::getPsyBatteryStatus(getPsyBatteryStatus_cb _hidl_cb) {
    // The text is passed on untrimmed: a node holding "Full" and a newline gives a count of 5 and
    // text that includes the newline. On failure the count carries the failure value and the text
    // is empty.
    NodeText status = readNodeText(kBatteryStatusNode);
    _hidl_cb(status.count, status.text);
    return Void();
}

Return<int32_t> Charger::getPsyBatteryTemp() {
    return readNodeNumber("/sys/class/power_supply/battery/temp");
}

Return<int32_t> Charger::getPsyBatteryCurrentNow() {
    return readNodeNumber("/sys/class/power_supply/battery/current_now");
}

Return<int32_t> Charger::getPsyBatteryShortStatus() {
    return readNodeNumber("/sys/class/power_supply/battery/short_c_hw_status");
}

Return<int32_t> Charger::getPsyBatteryShortFeature() {
    return readNodeNumber("/sys/class/power_supply/battery/short_c_hw_feature");
}

Return<int32_t> Charger::getPsyBatteryRm() {
    return readNodeNumber("/sys/class/power_supply/battery/batt_rm");
}

Return<int32_t> Charger::getPsyBatteryFcc() {
    return readNodeNumber("/sys/class/power_supply/battery/batt_fcc");
}

Return<int32_t> Charger::setChargerCycle(const hidl_string& value) {
    // Success is the number of bytes written, not 0: writing "1" returns 1. An empty value or one
    // of 17 characters returns -1 and leaves the node unopened.
    return writeNodeValue("/proc/charger_cycle", text(value));
}

Return<int32_t> Charger::getChargerCriticalLog() { return readNodeNumber(kChargerCriticalLogNode); }

Return<int32_t> Charger::setChargerCriticalLog(const hidl_string& value) {
    return writeNodeValue(kChargerCriticalLogNode, text(value));
}

Return<int32_t> Charger::getChargerCoolDown() { return readNodeNumber(kCoolDownNode); }

Return<int32_t> Charger::setChargerCoolDown(const hidl_string& value) {
    return writeNodeValue(kCoolDownNode, text(value));
}

Return<int32_t> Charger::VolDividerIcWorkModeSet(const hidl_string& mode) {
    return writeNodeValue("/proc/da9313/work_mode", text(mode));
}

Return<void> Charger::healthd_update_ui_soc_decimal(healthd_update_ui_soc_decimal_cb _hidl_cb) {
    // The count is dropped here, so a caller sees a failed open or read as an empty string, the
    // same as an empty node.
    _hidl_cb(readNodeText("/proc/ui_soc_decimal").text);
    return Void();
}

::android::status_t registerChargerService() {
    sp<ICharger> service = new Charger();
    return service->registerAsService("default");
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace charger
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
