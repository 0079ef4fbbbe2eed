// The FeliCa program as a process of a simulated device: remote calls reach it under its
// instance, and the lock status outlives the process. What every program does (registering, a
// refused registration) is tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>

#include <string>

#include "FelicaDevice.h"

namespace {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::felica::V1_0::FelicaStatus;
using ::vendor::nuvex::hardware::felica::V1_0::IFelicaDevice;

struct FelicaProgram : service_testing::ProgramTest<IFelicaDevice> {
    FelicaProgram()
        : ProgramTest(
              {"vendor.vosk.hardware.storagedevice", IFelicaDevice::descriptor, "voskStor1"}) {}
};

TEST_F(FelicaProgram, LockStatusSurvivesARestart) {
    EXPECT_EQ(FelicaStatus::SUCCESS, FelicaStatus(remote->setFelicaLockStatus(true)));
    hidl_vec<uint8_t> sw;
    ASSERT_TRUE(
        remote->voskEngineer_NxpPnscrSpc([&](const hidl_vec<uint8_t>& b, FelicaStatus) { sw = b; })
            .isOk());
    EXPECT_EQ(sw, (hidl_vec<uint8_t>{0x90, 0x00}));
    remote = nullptr;
    running.stop();

    service_testing::RunningProgram again(running.program(), root.dir());
    ASSERT_TRUE(again.ready()) << again.err();
    sp<IFelicaDevice> felica = IFelicaDevice::tryGetService("voskStor1");
    ASSERT_NE(felica, nullptr);
    std::pair<bool, FelicaStatus> got{false, FelicaStatus::FAILED};
    ASSERT_TRUE(felica->getFelicaLockStatus([&](bool l, FelicaStatus s) { got = {l, s}; }).isOk());
    EXPECT_EQ(got, std::make_pair(true, FelicaStatus::SUCCESS));
}

}  // namespace
