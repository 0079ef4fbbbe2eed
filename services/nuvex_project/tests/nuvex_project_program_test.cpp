// The service program as a process of a simulated device: it registers with the device's
// service manager and answers calls from this process; a refused registration ends it silently.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/Processes.h>
#include <service_common/exit_status.h>
#include <sys/wait.h>
#include <utils/Errors.h>

#include <string>

#include "NuvexProject.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::stability::nuvex_project::V1_0::INuvexProject;

constexpr const char* kProgram = "vendor.nuvex.hardware.stability.nuvex_project@1.0-service";

// What the program itself logged: the lines of err other than the runtime's own.
std::string programLines(const std::string& err) {
    std::string own;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end == std::string::npos ? end : end + 1 - at);
        if (line.find(" HidlServiceManagement: ") == std::string::npos) own += line;
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return own;
}

TEST(NuvexProjectProgram, RegistersWithTheDeviceAndAnswersRemoteCalls) {
    device::TestRoot root(/*withTree=*/true);
    pid_t manager = startManager(root.host("/manager.err"));
    ASSERT_GT(manager, 0);
    pid_t service = spawn({kProgram}, root.host("/service.err"));
    ASSERT_GT(service, 0);
    ASSERT_TRUE(eventually([&] { return listed(INuvexProject::descriptor, "default", service); }))
        << root.read("/service.err");
    sp<INuvexProject> project = INuvexProject::tryGetService("default");
    EXPECT_NE(project, nullptr);
    if (project != nullptr) {
        EXPECT_TRUE(project->isRemote());
        ASSERT_TRUE(root.write("/proc/nuvexVersion/pcbVersion", "11\n"));
        EXPECT_EQ(static_cast<uint32_t>(project->get_pcb_version()), 11u);
        ASSERT_TRUE(root.remove("/proc/nuvexVersion/engVersion"));
        EXPECT_EQ(static_cast<uint32_t>(project->get_eng_version()), 4294967295u);
        ASSERT_TRUE(root.write("/proc/nuvexVersion/serialID", " 5e0a77c1 x\n"));
        int answers = 0;
        std::string serial;
        EXPECT_TRUE(project
                        ->get_serial_ID([&](const hidl_string& s) {
                            ++answers;
                            serial = s;
                        })
                        .isOk());
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(serial, "5e0a77c1");
    }
    project = nullptr;
    killAndReap(service);
    killAndReap(manager);
}

TEST(NuvexProjectProgram, RefusedRegistrationEndsWithItsStatus) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    ASSERT_TRUE(root.write("/dev/hwbinder/hwservicemanager", ""));
    pid_t service = spawn({kProgram}, root.host("/service.err"));
    ASSERT_GT(service, 0);
    int status = reap(service);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(WEXITSTATUS(status), serviceExitStatus(::android::DEAD_OBJECT));
    EXPECT_EQ(programLines(root.read("/service.err")), "");
}

}  // namespace
