// Every service program of the device, as a process of a simulated device: registered with the
// device's manager it answers a remote call, and a refused registration ends it with its status
// and its failure line (or silently, where it has none). A program joins with one line of the
// table below.

#include <android/hidl/base/1.0/IBase.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/ServiceManagement.h>
#include <hwtransport/testing/DeviceService.h>
#include <service_common/exit_status.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utils/Errors.h>

#include <string>
#include <vector>

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hidl::base::V1_0::IBase;

// The exit status of a program that ends with the refused registration's own status.
const int kRegistrationStatus = serviceExitStatus(::android::DEAD_OBJECT);

struct Program {
    const char* program;
    const char* descriptor;
    const char* instance;
    int refusedStatus;              // how a refused registration ends it
    std::vector<std::string> says;  // lines of its own it writes then; none: it ends silently
    std::string never = {};         // a line it must not write then
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.program; }

// The line a program logs as an error under its own name.
std::string error(const char* program, const std::string& text) {
    return std::string(" E ") + program + ": " + text;
}

#define PROGRAM(name) "vendor.nuvex.hardware." name
const Program kPrograms[] = {
    {PROGRAM("performance@1.0-service"),
     PROGRAM("performance@1.0::IPerformance"),
     "default",
     kRegistrationStatus,
     {}},
    {PROGRAM("nrms.nrmsHalService@1.0-service"),
     PROGRAM("nrms.nrmsHalService@1.0::INrmsHalService"),
     "default",
     1,
     {error(PROGRAM("nrms.nrmsHalService@1.0-service"), "Could not register service.")}},
    {PROGRAM("rpmh@1.0-service"),
     PROGRAM("rpmh@1.0::IRpmh"),
     "default",
     1,
     {error(PROGRAM("rpmh@1.0-service"), "Could not register service."), "exit Rpmh here"}},
    {PROGRAM("thermalmntcfg@1.0-service"),
     PROGRAM("thermalmntcfg@1.0::IThermalMntCfg"),
     "default",
     kRegistrationStatus,
     {error(PROGRAM("thermalmntcfg@1.0-service"), "nuvex ThermalMntCfg service fail")}},
    {PROGRAM("charger@1.0-service"),
     PROGRAM("charger@1.0::ICharger"),
     "default",
     kRegistrationStatus,
     {error(PROGRAM("charger@1.0-service"), "nuvex charger service fail\n")}},
    {PROGRAM("touch@1.0-service"),
     PROGRAM("touch@1.0::INuvexTouch"),
     "default",
     kRegistrationStatus,
     {error(PROGRAM("touch@1.0-service"), "nuvex touch service fail\n")},
     "nuvex touch service start"},
    {PROGRAM("stability.nuvex_project@1.0-service"),
     PROGRAM("stability.nuvex_project@1.0::INuvexProject"),
     "default",
     kRegistrationStatus,
     {}},
};
#undef PROGRAM

class ServiceProgram : public ::testing::TestWithParam<Program> {
  protected:
    void SetUp() override {
        if (access((outDir() + "/" + GetParam().program).c_str(), X_OK) != 0) {
            GTEST_SKIP() << GetParam().program << " is not built";
        }
    }
};

TEST_P(ServiceProgram, RegisteredWithTheDevicesManagerItAnswersARemoteCall) {
    const Program& p = GetParam();
    device::TestRoot root(/*withTree=*/true);
    DeviceService running(p.program, p.descriptor, root.dir(), p.instance);
    ASSERT_GT(running.manager(), 0);
    ASSERT_GT(running.service(), 0);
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

TEST_P(ServiceProgram, ARefusedRegistrationEndsItWithItsStatusAndItsFailureLine) {
    const Program& p = GetParam();
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    RefusedRun run = runRefused(p.program, root.host("/service.err"));
    ASSERT_TRUE(run.endpointMade);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.reaped);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_NE(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(WEXITSTATUS(run.status), p.refusedStatus);
    if (p.says.empty()) {
        EXPECT_EQ(programLines(run.err), "");
    }
    for (const std::string& line : p.says) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
    if (!p.never.empty()) {
        EXPECT_EQ(run.err.find(p.never), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(, ServiceProgram, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             std::string name = info.param.program;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
