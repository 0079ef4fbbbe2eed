// The service program as a process of a simulated device: it registers with the device's
// service manager and answers calls from this process; a refused registration ends it.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/Processes.h>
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
    pid_t manager = startManager(root.host("/manager.err"));
    ASSERT_GT(manager, 0);
    pid_t service = spawn({kProgram}, root.host("/service.err"));
    ASSERT_GT(service, 0);
    ASSERT_TRUE(eventually([&] { return listed(IThermalMntCfg::descriptor, "default", service); }))
        << root.read("/service.err");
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
    thermal = nullptr;
    killAndReap(service);
    killAndReap(manager);
}

TEST(ThermalProgram, RefusedRegistrationEndsWithItsStatus) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    ASSERT_TRUE(root.write("/dev/hwbinder/hwservicemanager", ""));
    pid_t service = spawn({kProgram}, root.host("/service.err"));
    ASSERT_GT(service, 0);
    int status = 0;
    ASSERT_EQ(waitpid(service, &status, 0), service);
    ASSERT_TRUE(WIFEXITED(status));
    // The registration's status code, kept non-zero in the low byte a process can report.
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(WEXITSTATUS(status), serviceExitStatus(::android::DEAD_OBJECT));
    std::string err = root.read("/service.err");
    EXPECT_NE(err.find(std::string(" E ") + kProgram + ": nuvex ThermalMntCfg service fail"),
              std::string::npos)
        << err;
}

}  // namespace
