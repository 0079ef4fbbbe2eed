// The FeliCa program as a process of a simulated device: remote calls reach it under its
// instance, the lock status outlives the process, and a refused registration is fatal.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "FelicaDevice.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::felica::V1_0::FelicaStatus;
using ::vendor::nuvex::hardware::felica::V1_0::IFelicaDevice;

constexpr const char* kProgram = "vendor.vosk.hardware.storagedevice";

TEST(FelicaProgram, LockStatusSurvivesARestart) {
    device::TestRoot root(/*withTree=*/true);
    {
        DeviceService running(kProgram, IFelicaDevice::descriptor, root.dir(), "voskStor1");
        ASSERT_TRUE(running.ready()) << running.err();
        sp<IFelicaDevice> felica = IFelicaDevice::tryGetService("voskStor1");
        ASSERT_NE(felica, nullptr);
        EXPECT_TRUE(felica->isRemote());
        EXPECT_EQ(FelicaStatus::SUCCESS, FelicaStatus(felica->setFelicaLockStatus(true)));
        hidl_vec<uint8_t> sw;
        ASSERT_TRUE(felica
                        ->voskEngineer_NxpPnscrSpc(
                            [&](const hidl_vec<uint8_t>& b, FelicaStatus) { sw = b; })
                        .isOk());
        EXPECT_EQ(sw, (hidl_vec<uint8_t>{0x90, 0x00}));
    }
    DeviceService again(kProgram, IFelicaDevice::descriptor, root.dir(), "voskStor1");
    ASSERT_TRUE(again.ready()) << again.err();
    sp<IFelicaDevice> felica = IFelicaDevice::tryGetService("voskStor1");
    ASSERT_NE(felica, nullptr);
    std::pair<bool, FelicaStatus> got{false, FelicaStatus::FAILED};
    ASSERT_TRUE(felica->getFelicaLockStatus([&](bool l, FelicaStatus s) { got = {l, s}; }).isOk());
    EXPECT_EQ(got, std::make_pair(true, FelicaStatus::SUCCESS));
}

TEST(FelicaProgram, RefusedRegistrationIsFatal) {
    device::TestRoot root;
    RefusedRun run = runRefused(kProgram, root.host("/service.err"));
    ASSERT_TRUE(run.reaped);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.status;
    EXPECT_NE(run.err.find("Error while registering eSE power manager service: "),
              std::string::npos)
        << run.err;
}

}  // namespace
