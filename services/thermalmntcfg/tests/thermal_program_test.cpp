// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <utils/Errors.h>

#include <string>
#include <vector>

#include "ThermalMntCfg.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::IThermalMntCfg;

constexpr const char* kProgram = "vendor.nuvex.hardware.thermalmntcfg@1.0-service";

TEST(ThermalProgram, RegistersWithTheDeviceAndAnswersRemoteCalls) {
    device::TestRoot root(/*withTree=*/true);
    DeviceService running(kProgram, IThermalMntCfg::descriptor, root.dir());
    ASSERT_GT(running.manager(), 0);
    ASSERT_GT(running.service(), 0);
    ASSERT_TRUE(running.ready()) << running.err();
    sp<IThermalMntCfg> thermal = IThermalMntCfg::tryGetService("default");
    EXPECT_NE(thermal, nullptr);
    if (thermal != nullptr) {
        EXPECT_TRUE(thermal->isRemote());
        std::vector<std::string> zones;
        EXPECT_TRUE(thermal
                        ->getThermalCfg([&](const auto& cfg) {
                            for (const auto& c : cfg) zones.emplace_back(c.zoneName);
                        })
                        .isOk());
        EXPECT_EQ(zones, (std::vector<std::string>{"ddr-usr", "gpuss-0-usr", "cpu-0-0-usr",
                                                   "cpu-1-0-usr"}));
        EXPECT_EQ(static_cast<int32_t>(thermal->getCameraStatus()), 0);
        ASSERT_TRUE(root.write("/proc/qcom_flash", "5\n"));
        EXPECT_EQ(static_cast<int32_t>(thermal->getCameraStatus()), 1);
    }
}

}  // namespace
