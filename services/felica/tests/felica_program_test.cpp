// The FeliCa program as a process of a simulated device: remote calls reach it under its
// instance, the lock status outlives the process, and nothing planted at the lock files leads it
// out of the device or holds it. What every program does (registering, a refused registration)
// is tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FelicaDevice.h"

namespace {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::vendor::nuvex::hardware::felica::V1_0::FelicaStatus;
using ::vendor::nuvex::hardware::felica::V1_0::IFelicaDevice;

std::string named(FelicaStatus s) { return s == FelicaStatus::SUCCESS ? "SUCCESS" : "FAILED"; }

const std::string kLockDir = "/mnt/vendor/voskreserve/connectivity/felicalock";
const std::string kLockFiles[] = {kLockDir + "/lockstatus.cfg", kLockDir + "/lockKey.cfg"};

struct FelicaProgram : service_testing::ProgramTest<IFelicaDevice> {
    FelicaProgram()
        : ProgramTest(
              {"vendor.vosk.hardware.storagedevice", IFelicaDevice::descriptor, "voskStor1"}) {}

    // Every lock method once, each as it answers where no lock file can be opened.
    void everyLockMethodFails() {
        const hidl_vec<uint8_t> key = {1, 2, 3};
        std::vector<std::string> answered;
        auto status = [&](const char* name, const Return<FelicaStatus>& r) {
            if (r.isOk()) answered.push_back(name + std::string(":") + named(FelicaStatus(r)));
        };
        status("setFelicaLockStatus", remote->setFelicaLockStatus(true));
        status("setFelicaLockKey", remote->setFelicaLockKey(key));
        auto callback = [&](const char* name) {
            return [&answered, name](auto, FelicaStatus s) {
                answered.push_back(name + std::string(":") + named(s));
            };
        };
        (void)remote->getFelicaLockStatus(callback("getFelicaLockStatus")).isOk();
        hidl_vec<uint8_t> got = key;
        (void)remote
            ->getFelicaLockKey([&](const hidl_vec<uint8_t>& k, FelicaStatus s) {
                got = k;
                callback("getFelicaLockKey")(k, s);
            })
            .isOk();
        EXPECT_EQ(got.size(), 0u);
        status("eraseFelicaLockData", remote->eraseFelicaLockData());
        EXPECT_EQ(answered,
                  (std::vector<std::string>{"setFelicaLockStatus:FAILED", "setFelicaLockKey:FAILED",
                                            "getFelicaLockStatus:FAILED", "getFelicaLockKey:FAILED",
                                            "eraseFelicaLockData:SUCCESS"}));
    }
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

// A lock file, or the lock folder, linked out of the device names nothing: no record is written
// into, read from, given a mode in or erased from the host's folder.
TEST_F(FelicaProgram, LockFilesAndFolderLinkedOutOfTheDeviceNameNothing) {
    // The host's folder holds a lock key the service would answer, were it read.
    service_testing::HostFolder host("lockKey.cfg", std::string("\x80\xF6\x17\x01\x27\x01\x42", 7));
    ASSERT_FALSE(host.dir.empty());
    for (const std::string& target : host.targets()) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(root.remove(kLockDir));
        for (const std::string& file : kLockFiles)
            ASSERT_TRUE(root.link(file, target + "/lockKey.cfg"));
        everyLockMethodFails();
        EXPECT_TRUE(host.untouched());

        ASSERT_TRUE(root.remove(kLockDir));
        ASSERT_TRUE(root.link(kLockDir, target));
        everyLockMethodFails();
        EXPECT_TRUE(host.untouched());
    }
}

// A FIFO at a lock file fails the calls that meet it at once; the only pool thread is free for
// the next call.
TEST_F(FelicaProgram, AFifoAtALockFileHoldsNoCall) {
    ASSERT_TRUE(root.mkdirs(kLockDir));
    for (const std::string& file : kLockFiles) {
        ASSERT_EQ(0, mkfifo(root.host(file).c_str(), 0666)) << file;
    }
    EXPECT_TRUE(answers([&] { everyLockMethodFails(); }));
    EXPECT_TRUE(answers([&] {
        hidl_vec<uint8_t> sw;
        (void)remote
            ->voskEngineer_NxpPnscrSpc([&](const hidl_vec<uint8_t>& b, FelicaStatus) { sw = b; })
            .isOk();
        EXPECT_EQ(sw, (hidl_vec<uint8_t>{0x90, 0x00}));
    }));
}

}  // namespace
