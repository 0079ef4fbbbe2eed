// The service program as a process of a simulated device: a refused registration ends it at
// once, with the registration's status and without a word. Remote calls to the running program
// are covered by the transport's process tests.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <service_common/exit_status.h>
#include <sys/wait.h>
#include <utils/Errors.h>

#include <string>

namespace {

using namespace hwtransport_testing;

TEST(PerformanceProgram, RefusedRegistrationEndsSilentlyWithItsStatus) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    RefusedRun run =
        runRefused("vendor.nuvex.hardware.performance@1.0-service", root.host("/service.err"));
    ASSERT_TRUE(run.endpointMade);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_NE(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(WEXITSTATUS(run.status), serviceExitStatus(::android::DEAD_OBJECT));
    EXPECT_EQ(programLines(run.err), "");
}

}  // namespace
