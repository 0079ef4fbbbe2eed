// The service program as a process of a simulated device: it registers with the device's
// service manager and answers calls from this process; a refused registration ends it.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <service_common/exit_status.h>
#include <sys/wait.h>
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

TEST(ThermalProgram, RefusedRegistrationEndsWithItsStatus) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    RefusedRun run = runRefused(kProgram, root.host("/service.err"));
    ASSERT_TRUE(run.endpointMade);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.reaped);
    ASSERT_TRUE(WIFEXITED(run.status));
    // The registration's status code, kept non-zero in the low byte a process can report.
    EXPECT_NE(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(WEXITSTATUS(run.status), serviceExitStatus(::android::DEAD_OBJECT));
    EXPECT_NE(run.err.find(std::string(" E ") + kProgram + ": nuvex ThermalMntCfg service fail"),
              std::string::npos)
        << run.err;
}

}  // namespace
