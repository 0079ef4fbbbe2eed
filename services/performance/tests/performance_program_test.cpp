// The service program as a process of a simulated device: a refused registration ends it at
// once, with the registration's status and without a word. Remote calls to the running program
// are covered by the transport's process tests.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/Processes.h>
#include <service_common/exit_status.h>
#include <sys/wait.h>
#include <utils/Errors.h>

#include <string>

namespace {

using namespace hwtransport_testing;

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

TEST(PerformanceProgram, RefusedRegistrationEndsSilentlyWithItsStatus) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    ASSERT_TRUE(root.write("/dev/hwbinder/hwservicemanager", ""));
    pid_t service =
        spawn({"vendor.nuvex.hardware.performance@1.0-service"}, root.host("/service.err"));
    ASSERT_GT(service, 0);
    int status = reap(service);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(WEXITSTATUS(status), serviceExitStatus(::android::DEAD_OBJECT));
    EXPECT_EQ(programLines(root.read("/service.err")), "");
}

}  // namespace
