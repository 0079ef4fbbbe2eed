// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>

#include <string>
#include <vector>

#include "ThermalMntCfg.h"

namespace {

using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::IThermalMntCfg;

struct ThermalProgram : service_testing::ProgramTest<IThermalMntCfg> {
    ThermalProgram()
        : ProgramTest(
              {"vendor.nuvex.hardware.thermalmntcfg@1.0-service", IThermalMntCfg::descriptor}) {}
};

TEST_F(ThermalProgram, AnswersRemoteCallsFromTheDevicesNodes) {
    std::vector<std::string> zones;
    EXPECT_TRUE(remote
                    ->getThermalCfg([&](const auto& cfg) {
                        for (const auto& c : cfg) zones.emplace_back(c.zoneName);
                    })
                    .isOk());
    EXPECT_EQ(zones,
              (std::vector<std::string>{"ddr-usr", "gpuss-0-usr", "cpu-0-0-usr", "cpu-1-0-usr"}));
    EXPECT_EQ(static_cast<int32_t>(remote->getCameraStatus()), 0);
    ASSERT_TRUE(root.write("/proc/qcom_flash", "5\n"));
    EXPECT_EQ(static_cast<int32_t>(remote->getCameraStatus()), 1);
}

// The flash node linked out of the device or taken by a FIFO does not open: the host's file is not
// read, and no call waits.
TEST_F(ThermalProgram, ANodeOutOfTheDeviceOrNotAFileDoesNotOpen) {
    // What the service would answer as the camera's flash in use, were it read.
    service_testing::HostFolder host("secret", "5");
    nodesOutOfReach({"/proc/qcom_flash"}, host,
                    [&] { EXPECT_EQ(0, remote->getCameraStatus().withDefault(-1)); });
}

}  // namespace
