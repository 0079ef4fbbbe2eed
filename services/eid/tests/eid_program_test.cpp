// The service program on a simulated device: registered by passthrough, it answers another
// process, with the device's eSE power-manager server recording power around each command.

#include <device/test_root.h>
#include <esepowermanager/EsePowerManager.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EidDevice.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::eid::V1_0::EidStatus;
using ::vendor::nuvex::hardware::eid::V1_0::IEidDevice;
using ::vendor::qti::esepowermanager::V1_0::IEsePowerManager;
using ::vendor::qti::esepowermanager::V1_0::implementation::kEventsPath;

constexpr const char* kProgram = "vendor.nuvex.hardware.eid@1.0-service";
constexpr const char* kPowerManager = "vendor.qti.esepowermanager@1.0-service";
constexpr const char* kImpl = "vendor.nuvex.hardware.eid@1.0-impl.so";
constexpr const char* kControl = "/data/vendor/gptee/simulation";

struct Snap {
    bool ok = false;
    int calls = 0;
    std::string bytes;
    EidStatus status = EidStatus::FAILURE;
};

Snap snap(const sp<IEidDevice>& eid) {
    Snap s;
    s.ok = eid->snap([&](const hidl_vec<uint8_t>& b, EidStatus st) {
                  ++s.calls;
                  s.bytes.assign(b.begin(), b.end());
                  s.status = st;
              })
               .isOk();
    return s;
}

// A device running the manager, the eSE power-manager server and the eID program, whose
// implementation library lies in the device's vendor library folder.
class EidProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = root.host(sizeof(void*) == 8 ? "/vendor/lib64/hw" : "/vendor/lib/hw");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(outDir() + "/" + kImpl, folder + "/" + kImpl);
        implPath = folder + "/" + kImpl;
        manager = startManager(root.host("/manager.err"));
        ASSERT_GT(manager, 0);
        power = spawn({kPowerManager}, root.host("/power.err"));
        ASSERT_TRUE(eventually([&] { return listed(IEsePowerManager::descriptor, "default", power); }));
        eid = spawn({kProgram}, root.host("/service.err"));
        ASSERT_TRUE(eventually([&] { return listed(IEidDevice::descriptor, "default", eid); }))
            << readFile(root.host("/service.err"));
        client = IEidDevice::tryGetService("default");
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        client.clear();
        killAndReap(eid);
        killAndReap(power);
        killAndReap(manager);
    }

    device::TestRoot root;
    std::string implPath;
    pid_t manager = -1, power = -1, eid = -1;
    sp<IEidDevice> client;
};

// One device for the whole story: the test process keeps to one service manager.
TEST_F(EidProgram, AnswersAnotherProcessWithTheSecureElementPoweredAroundEachCommand) {
    EXPECT_TRUE(client->isRemote());
    EXPECT_EQ(static_cast<EidStatus>(client->haseIDCertificate()), EidStatus::SUCCESS);
    Snap s = snap(client);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.bytes, "eid snap");
    EXPECT_EQ(s.status, EidStatus::SUCCESS);
    EXPECT_EQ(root.read(kEventsPath),
              "getState 0\npowerOn 1\npowerOff 0\ngetState 0\npowerOn 1\npowerOff 0\n");

    // The implementation came from the device's library folder.
    EXPECT_NE(readFile("/proc/" + std::to_string(eid) + "/maps").find(implPath),
              std::string::npos);
    std::string err = readFile(root.host("/service.err"));
    EXPECT_NE(err.find("HIDL_FETCH_IEidDevice Fetching eid device name default"),
              std::string::npos)
        << err;

    // A dead application once: reopened, and the command answered.
    ASSERT_TRUE(root.write(kControl, "dead 1\n"));
    s = snap(client);
    EXPECT_EQ(s.bytes, "eid snap");
    EXPECT_EQ(s.status, EidStatus::SUCCESS);

    // The power manager gone: commands fail, the service stays; back again, they work.
    killAndReap(power);
    s = snap(client);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.status, EidStatus::FAILURE);
    EXPECT_TRUE(s.bytes.empty());
    EXPECT_EQ(kill(eid, 0), 0);
    power = spawn({kPowerManager}, root.host("/power.err"));
    ASSERT_TRUE(eventually([&] { return listed(IEsePowerManager::descriptor, "default", power); }));
    EXPECT_EQ(snap(client).status, EidStatus::SUCCESS);

    // Dead three times in a row: the service ends with status 0, the call gets no answer.
    ASSERT_TRUE(root.write(kControl, "dead 3\n"));
    s = snap(client);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.calls, 0);
    int status = reap(eid);
    eid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(readFile(root.host("/service.err")).find("taInvokeCmd ,max retry times. exit_0"),
              std::string::npos);
}

TEST(RefusedEidProgram, ARefusedRegistrationEndsWithAFailingStatus) {
    device::TestRoot root;
    RefusedRun run = runRefused(kProgram, root.host("/service.err"));
    ASSERT_TRUE(run.endpointMade);
    ASSERT_TRUE(run.reaped);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_NE(WEXITSTATUS(run.status), 0);
    EXPECT_NE(run.err.find("start eid hal service"), std::string::npos) << run.err;
}

}  // namespace
