/*
 * Checks the charger object method by method against node files under a test device root: which
 * path a method reads or writes, and what it answers when the node is missing, unreadable or
 * refuses the write. Tables pair a method with its node, so that one loop body covers them all.
 * Two helpers turn the callback answers of the text getters into plain values. The last test
 * registers the service, looks it up and calls it through a loopback proxy.
 */
#include "Charger.h"

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/Loopback.h>

#include <functional>
#include <string>

#include "ChargerNodes.h"

using namespace vendor::nuvex::hardware::charger::V1_0;
using namespace vendor::nuvex::hardware::charger::V1_0::implementation;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;

namespace {

// What one getPsyBatteryStatus call delivered; calls shows whether the callback ran exactly once.
struct BatteryStatus {
    int calls = 0;
    int32_t count = 0;
    std::string text;
};

// The callback can fill a local by reference because it runs before the call returns. The number
// of calls is left for the test to check.
BatteryStatus batteryStatus(ICharger& service) {
    BatteryStatus got;
    Return<void> ret = service.getPsyBatteryStatus([&](int32_t count, const hidl_string& text) {
        ++got.calls;
        got.count = count;
        got.text = text;
    });
    EXPECT_TRUE(ret.isOk());
    return got;
}

// Checks for a single callback here, as the text alone cannot tell an empty answer from no answer.
std::string uiSocDecimal(ICharger& service) {
    int calls = 0;
    std::string text;
    Return<void> ret = service.healthd_update_ui_soc_decimal([&](const hidl_string& t) {
        ++calls;
        text = t;
    });
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(1, calls);
    return text;
}

// Each getter meets three states of its node in turn: missing, holding a number, and replaced by a
// directory, which opens but cannot be read.
TEST(ChargerTest, GettersReadTheirNodes) {
    struct Case {
        const char* name;
        std::function<Return<int32_t>(ICharger&)> method;
        const char* node;
    } cases[] = {
        {"getPsyUsbOnline", [](ICharger& s) { return s.getPsyUsbOnline(); },
         "/sys/class/power_supply/usb/online"},
        {"getPsyUsbStatus", [](ICharger& s) { return s.getPsyUsbStatus(); },
         "/sys/class/power_supply/usb/usb_status"},
        {"getPsyAcOnline", [](ICharger& s) { return s.getPsyAcOnline(); },
         "/sys/class/power_supply/ac/online"},
        {"getPsyPcPortOnline", [](ICharger& s) { return s.getPsyPcPortOnline(); },
         "/sys/class/power_supply/pc_port/online"},
        {"getPsyBatteryTemp", [](ICharger& s) { return s.getPsyBatteryTemp(); },
         "/sys/class/power_supply/battery/temp"},
        {"getPsyBatteryCurrentNow", [](ICharger& s) { return s.getPsyBatteryCurrentNow(); },
         "/sys/class/power_supply/battery/current_now"},
        {"getPsyBatteryShortStatus", [](ICharger& s) { return s.getPsyBatteryShortStatus(); },
         "/sys/class/power_supply/battery/short_c_hw_status"},
        {"getPsyBatteryShortFeature", [](ICharger& s) { return s.getPsyBatteryShortFeature(); },
         "/sys/class/power_supply/battery/short_c_hw_feature"},
        {"getPsyBatteryRm", [](ICharger& s) { return s.getPsyBatteryRm(); },
         "/sys/class/power_supply/battery/batt_rm"},
        {"getPsyBatteryFcc", [](ICharger& s) { return s.getPsyBatteryFcc(); },
         "/sys/class/power_supply/battery/batt_fcc"},
        {"getChargerCriticalLog", [](ICharger& s) { return s.getChargerCriticalLog(); },
         "/proc/charger_critical_log"},
        {"getChargerCoolDown", [](ICharger& s) { return s.getChargerCoolDown(); },
         "/sys/class/power_supply/battery/cool_down"},
    };
    // One object serves every case while the root changes with each, so it must look its nodes up
    // at call time.
    sp<ICharger> service = new Charger();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root starts without the node, which the first expectation relies on.
        device::TestRoot root;
        EXPECT_EQ(kNodeOpenFailed, static_cast<int32_t>(c.method(*service)));
        root.write(c.node, "-123\n");
        EXPECT_EQ(-123, static_cast<int32_t>(c.method(*service)));
        root.remove(c.node);
        root.mkdirs(c.node);
        EXPECT_EQ(kNodeReadFailed, static_cast<int32_t>(c.method(*service)));
    }
}

// Each setter meets a missing node, refused values, a good value and a failing write, in this
// order; the refused values must leave "0\n" as it was.
TEST(ChargerTest, SettersWriteTheirNodes) {
    struct Case {
        const char* name;
        std::function<Return<int32_t>(ICharger&, const hidl_string&)> method;
        const char* node;
    } cases[] = {
        {"setChargerCycle", [](ICharger& s, const hidl_string& v) { return s.setChargerCycle(v); },
         "/proc/charger_cycle"},
        {"setChargerCriticalLog",
         [](ICharger& s, const hidl_string& v) { return s.setChargerCriticalLog(v); },
         "/proc/charger_critical_log"},
        {"setChargerCoolDown",
         [](ICharger& s, const hidl_string& v) { return s.setChargerCoolDown(v); },
         "/sys/class/power_supply/battery/cool_down"},
        {"VolDividerIcWorkModeSet",
         [](ICharger& s, const hidl_string& v) { return s.VolDividerIcWorkModeSet(v); },
         "/proc/da9313/work_mode"},
    };
    sp<ICharger> service = new Charger();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device::TestRoot root;
        EXPECT_EQ(kNodeOpenFailed, static_cast<int32_t>(c.method(*service, "1")));
        EXPECT_FALSE(root.exists(c.node));
        root.write(c.node, "0\n");
        EXPECT_EQ(-1, static_cast<int32_t>(c.method(*service, "")));
        EXPECT_EQ(-1, static_cast<int32_t>(c.method(*service, std::string(17, '1'))));
        EXPECT_EQ("0\n", root.read(c.node));
        EXPECT_EQ(2, static_cast<int32_t>(c.method(*service, "15")));
        // "15" covers both bytes of "0\n"; a one-byte value would leave the line break.
        EXPECT_EQ("15", root.read(c.node));
        // Lives until the end of this pass, so the next case can fill its node again.
        device::FileSizeLimit full;
        EXPECT_EQ(kNodeWriteFailed, static_cast<int32_t>(c.method(*service, "1")));
    }
}

// A missing or unreadable node must still reach the callback, with an empty text; only the battery
// status carries a code that tells the two apart.
TEST(ChargerTest, TextGettersAnswerOnceOnEveryPath) {
    sp<ICharger> service = new Charger();
    device::TestRoot root;

    BatteryStatus missing = batteryStatus(*service);
    EXPECT_EQ(1, missing.calls);
    EXPECT_EQ(kNodeOpenFailed, missing.count);
    EXPECT_EQ("", missing.text);
    EXPECT_EQ("", uiSocDecimal(*service));

    root.write("/sys/class/power_supply/battery/status", "Charging\n");
    root.write("/proc/ui_soc_decimal", "68.42\n");
    BatteryStatus charging = batteryStatus(*service);
    EXPECT_EQ(1, charging.calls);
    EXPECT_EQ(9, charging.count);
    EXPECT_EQ("Charging\n", charging.text);
    EXPECT_EQ("68.42\n", uiSocDecimal(*service));

    root.remove("/sys/class/power_supply/battery/status");
    root.mkdirs("/sys/class/power_supply/battery/status");
    root.remove("/proc/ui_soc_decimal");
    root.mkdirs("/proc/ui_soc_decimal");
    BatteryStatus unreadable = batteryStatus(*service);
    EXPECT_EQ(1, unreadable.calls);
    EXPECT_EQ(kNodeReadFailed, unreadable.count);
    EXPECT_EQ("", unreadable.text);
    EXPECT_EQ("", uiSocDecimal(*service));
}

TEST(ChargerTest, RegistersAndAnswersThroughTheWire) {
    // The simulated tree supplies nodes that this test reads without writing them first, such as
    // the battery status.
    device::TestRoot root(/*withTree=*/true);
    ASSERT_EQ(::android::OK, registerChargerService());
    sp<ICharger> registered = ICharger::getService("default");
    ASSERT_NE(nullptr, registered.get());

    // The proxy makes each call cross parcels and the stub, where the tests above call the object
    // directly.
    sp<ICharger> proxy = ::android::hardware::details::loopbackProxy<ICharger>(registered);
    ASSERT_NE(nullptr, proxy.get());
    root.write("/sys/class/power_supply/battery/temp", "312\n");
    EXPECT_EQ(312, static_cast<int32_t>(proxy->getPsyBatteryTemp()));
    BatteryStatus status = batteryStatus(*proxy);
    EXPECT_EQ(1, status.calls);
    EXPECT_EQ("Charging\n", status.text);
    EXPECT_EQ(1, static_cast<int32_t>(proxy->setChargerCycle("7")));
    // One byte was written over the tree's content, whose second byte, a line break, stays.
    EXPECT_EQ("7\n", root.read("/proc/charger_cycle"));
}

}  // namespace
