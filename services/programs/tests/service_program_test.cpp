// Every service program of the device, as a process of a simulated device: registered with the
// device's manager it answers a remote call, and a refused registration leaves it as it should
// (ended with its status, or serving on without the manager) with its failure line, or silently
// where it has none. A program joins with one line of the table below.

#include <android/hidl/base/1.0/IBase.h>
#include <binder/IServiceManager.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/ServiceManagement.h>
#include <hwtransport/testing/DeviceService.h>
#include <service_common/exit_status.h>
#include <service_common/testing/DeviceProgram.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utils/Errors.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace hwtransport_testing;
using namespace service_testing;
using ::android::sp;
using ::android::hidl::base::V1_0::IBase;

// How a refused registration leaves a program.
struct Ending {
    enum How { Exits, Aborts, GoesOn } how;
    int status = 0;  // the exit status, for one that exits
};
Ending exits(int status) { return {Ending::Exits, status}; }
const Ending kAborts{Ending::Aborts};
const Ending kGoesOn{Ending::GoesOn};

// The exit status of a program that ends with the refused registration's own status.
const Ending kRegistrationStatus = exits(serviceExitStatus(::android::DEAD_OBJECT));

struct Program {
    DeviceProgram device;
    Ending refused;
    std::vector<std::string> says;  // lines of its own it writes then; none: it is silent
    std::string never = {};         // a line it must not write then
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.device.program; }

// The line a program logs as an error under its own name.
std::string error(const std::string& program, const std::string& text) {
    return " E " + program + ": " + text;
}

#define NUVEX(name) "vendor.nuvex.hardware." name
const Server kDataCollection{"commondcs_server", NUVEX("commondcs@1.0::ICommonDcsHalService"),
                             "commondcsservice"};
const Server kVendorBinderManager{"vndservicemanager", ::android::vndbinder::kManagerDescriptor,
                                  ::android::vndbinder::kManagerInstance};
const Server kPostproc{"vendor.display.postproc@1.0-service",
                       "vendor.display.postproc@1.0::IDisplayPostproc"};

const Program kPrograms[] = {
    {{NUVEX("performance@1.0-service"), NUVEX("performance@1.0::IPerformance")},
     kRegistrationStatus,
     {}},
    {{NUVEX("nrms.nrmsHalService@1.0-service"), NUVEX("nrms.nrmsHalService@1.0::INrmsHalService")},
     exits(1),
     {error(NUVEX("nrms.nrmsHalService@1.0-service"), "Could not register service.")}},
    {{NUVEX("rpmh@1.0-service"), NUVEX("rpmh@1.0::IRpmh")},
     exits(1),
     {error(NUVEX("rpmh@1.0-service"), "Could not register service."), "exit Rpmh here"}},
    {{NUVEX("thermalmntcfg@1.0-service"), NUVEX("thermalmntcfg@1.0::IThermalMntCfg")},
     kRegistrationStatus,
     {error(NUVEX("thermalmntcfg@1.0-service"), "nuvex ThermalMntCfg service fail")}},
    {{NUVEX("charger@1.0-service"), NUVEX("charger@1.0::ICharger")},
     kRegistrationStatus,
     {error(NUVEX("charger@1.0-service"), "nuvex charger service fail\n")}},
    {{NUVEX("touch@1.0-service"), NUVEX("touch@1.0::INuvexTouch")},
     kRegistrationStatus,
     {error(NUVEX("touch@1.0-service"), "nuvex touch service fail\n")},
     "nuvex touch service start"},
    {{NUVEX("stability.nuvex_project@1.0-service"),
      NUVEX("stability.nuvex_project@1.0::INuvexProject")},
     kRegistrationStatus,
     {}},
    // Registered by passthrough from the implementation in the device's library folder.
    {{NUVEX("eid@1.0-service"),
      NUVEX("eid@1.0::IEidDevice"),
      "default",
      {},
      {{NUVEX("eid@1.0-impl.so"), vendorHwPath(NUVEX("eid@1.0-impl.so"))}}},
     kRegistrationStatus,
     {"start eid hal service"}},
    {{"vendor.vosk.hardware.storagedevice", NUVEX("felica@1.0::IFelicaDevice"), "voskStor1"},
     kAborts,
     {"Error while registering eSE power manager service: "}},
    {{NUVEX("transmessage@1.0-service"), NUVEX("transmessage@1.0::ITransmessge")},
     exits(1),
     {error(NUVEX("transmessage@1.0-service"), "Could not register transmessge service.")}},
    {{NUVEX("earprotection@1.0-service"), NUVEX("earprotection@1.0::IEarProtection")},
     kRegistrationStatus,
     {error(NUVEX("earprotection@1.0-service"), "Cannot register IEarProtection HAL service")}},
    {{NUVEX("cryptoeng@1.0-service"),
      NUVEX("cryptoeng@1.0::ICryptoeng"),
      "default",
      {kDataCollection}},
     exits(255),
     {"cryptoeng service starting", "Cannot register cryptoeng HAL service error="}},
    // Its socket server serves on unregistered.
    {{NUVEX("transfer@1.0-service"), NUVEX("transfer@1.0::ITransfer"), "ATMWiFiHidlServer"},
     kGoesOn,
     {"transfer() registerAsService() for name=[ATMWiFiHidlServer] failed status=["}},
    {{NUVEX("displaypanelfeature@1.0-service"),
      NUVEX("displaypanelfeature@1.0::IDisplayPanelFeature"),
      "default",
      {kVendorBinderManager}},
     kRegistrationStatus,
     {"registerDisplayPanelFeature Service failed !!", "get dpservice error"}},
    // It registers only once the post-processing service answers, and waits for that on end.
    {{NUVEX("mmdisplay@1.0-service"),
      NUVEX("mmdisplayfeature@1.0::IMMDisplayFeature"),
      "default",
      {kPostproc},
      {},
      {"libmmdisplay_fast_sleep.so"}},
     kGoesOn,
     {"Query mClientPostproc service returned null"},
     "IMMDisplayFeature HAL service Ready."},
};
#undef NUVEX

class ServiceProgram : public ::testing::TestWithParam<Program> {
  protected:
    void SetUp() override {
        if (access((outDir() + "/" + GetParam().device.program).c_str(), X_OK) != 0) {
            GTEST_SKIP() << GetParam().device.program << " is not built";
        }
    }
};

TEST_P(ServiceProgram, RegisteredWithTheDevicesManagerItAnswersARemoteCall) {
    const DeviceProgram& p = GetParam().device;
    device::TestRoot root(/*withTree=*/true);
    RunningProgram running(p, root.dir());
    ASSERT_TRUE(running.ready()) << running.err();
    sp<IBase> service = ::android::hardware::details::getRawServiceInternal(
        p.descriptor, p.instance, /*retry=*/false, /*getStub=*/false);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->isRemote());
    std::string descriptor;
    ASSERT_TRUE(service->interfaceDescriptor([&](const auto& d) { descriptor = d; }).isOk());
    EXPECT_EQ(descriptor, p.descriptor);
    EXPECT_TRUE(service->ping().isOk());
}

TEST_P(ServiceProgram, ARefusedRegistrationLeavesItAsItShouldWithItsFailureLine) {
    const Program& p = GetParam();
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    std::error_code ec;
    std::filesystem::create_directories(hwtransport::endpointDir(), ec);
    ASSERT_TRUE(static_cast<bool>(std::ofstream(hwtransport::managerEndpoint())));
    const std::string errPath = root.host("/service.err");
    pid_t pid = start(p.device, errPath);
    ASSERT_GT(pid, 0);
    auto said = [&] {
        std::string err = readFile(errPath);
        for (const std::string& line : p.says) {
            if (err.find(line) == std::string::npos) return false;
        }
        return true;
    };
    if (p.refused.how == Ending::GoesOn) {
        EXPECT_TRUE(eventually(said)) << readFile(errPath);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << readFile(errPath);
        killAndReap(pid);
    } else {
        int status = reap(pid);
        if (p.refused.how == Ending::Aborts) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << readFile(errPath);
            EXPECT_NE(WEXITSTATUS(status), 0);
            EXPECT_EQ(WEXITSTATUS(status), p.refused.status);
        }
        EXPECT_TRUE(said()) << readFile(errPath);
    }
    std::string err = readFile(errPath);
    if (p.says.empty()) {
        EXPECT_EQ(programLines(err), "");
    }
    if (!p.never.empty()) {
        EXPECT_EQ(err.find(p.never), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(, ServiceProgram, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             return testNameOf(info.param.device);
                         });

}  // namespace
