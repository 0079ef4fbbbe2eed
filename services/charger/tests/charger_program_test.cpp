// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <utils/Errors.h>

#include <string>

#include "Charger.h"

namespace {

using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::charger::V1_0::ICharger;

struct ChargerProgram : service_testing::ProgramTest<ICharger> {
    ChargerProgram()
        : ProgramTest({"vendor.nuvex.hardware.charger@1.0-service", ICharger::descriptor}) {}
};

TEST_F(ChargerProgram, AnswersRemoteCallsFromTheDevicesNodes) {
    ASSERT_TRUE(root.write("/sys/class/power_supply/battery/temp", "-57\n"));
    EXPECT_EQ(static_cast<int32_t>(remote->getPsyBatteryTemp()), -57);
    ASSERT_TRUE(root.write("/sys/class/power_supply/battery/status", "Charging\n"));
    int answers = 0;
    int32_t count = 0;
    std::string text;
    EXPECT_TRUE(remote
                    ->getPsyBatteryStatus([&](int32_t c, const hidl_string& t) {
                        ++answers;
                        count = c;
                        text = t;
                    })
                    .isOk());
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(text, "Charging\n");
    EXPECT_EQ(static_cast<int32_t>(remote->setChargerCoolDown("2")), 1);
    EXPECT_EQ(root.read("/sys/class/power_supply/battery/cool_down").substr(0, 1), "2");
    remote = nullptr;
    running.stop();
    // Only a failed registration or a returning join speaks.
    EXPECT_EQ(running.err(), "");
}

// Nodes linked out of the device or taken by a FIFO do not open: the host's file is neither read
// nor written, and no call waits.
TEST_F(ChargerProgram, NodesOutOfTheDeviceOrNotFilesDoNotOpen) {
    const int32_t kOpenFailed = static_cast<int32_t>(0x80000000u);
    service_testing::HostFolder host("secret", "7");
    nodesOutOfReach(
        {"/sys/class/power_supply/battery/temp", "/sys/class/power_supply/battery/cool_down"}, host,
        [&] {
            EXPECT_EQ(kOpenFailed, remote->getPsyBatteryTemp().withDefault(0));
            EXPECT_EQ(kOpenFailed, remote->setChargerCoolDown("2").withDefault(0));
        });
}

}  // namespace
