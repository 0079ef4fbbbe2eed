// The service program as a process of a simulated device: it registers with the device's
// service manager and answers calls from this process; a refused registration ends it.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/Processes.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "Rpmh.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::rpmh::V1_0::IRpmh;

constexpr const char* kProgram = "vendor.nuvex.hardware.rpmh@1.0-service";

TEST(RpmhProgram, RegistersWithTheDeviceAndAnswersRemoteCalls) {
    device::TestRoot root(/*withTree=*/true);
    pid_t manager = startManager(root.host("/manager.err"));
    ASSERT_GT(manager, 0);
    pid_t service = spawn({kProgram}, root.host("/service.err"));
    ASSERT_GT(service, 0);
    ASSERT_TRUE(eventually([&] { return listed(IRpmh::descriptor, "default", service); }))
        << root.read("/service.err");
    sp<IRpmh> rpmh = IRpmh::tryGetService("default");
    EXPECT_NE(rpmh, nullptr);
    if (rpmh != nullptr) {
        EXPECT_TRUE(rpmh->isRemote());
        int32_t count = 0;
        std::string text;
        auto cb = [&](int32_t c, const hidl_string& t) {
            count = c;
            text = t;
        };
        EXPECT_TRUE(rpmh->getModemInfo(cb).isOk());
        EXPECT_EQ(count, 27);
        EXPECT_EQ(text, "QMI_WDS 21,QMI_NAS 8,IMS 3,");
        // A FIFO named by a caller does not hold the only pool thread.
        std::string fifo = root.host("/fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        EXPECT_TRUE(rpmh->getProcInfo(fifo, cb).isOk());
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(rpmh->getProcInfo(root.host("/proc/rpmh_modem/sleepinfo"), cb).isOk());
        EXPECT_EQ(text,
                  "mpss_sleep_count:6919,mpss_sleep_duration_ms:1814211,"
                  "mpss_last_entered_ms:126934112,mpss_last_exited_ms:126934180,");
    }
    rpmh = nullptr;
    killAndReap(service);
    killAndReap(manager);
}

TEST(RpmhProgram, RefusedRegistrationEndsWithAFailure) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    ASSERT_TRUE(root.write("/dev/hwbinder/hwservicemanager", ""));
    pid_t service = spawn({kProgram}, root.host("/service.err"));
    ASSERT_GT(service, 0);
    int status = 0;
    ASSERT_EQ(waitpid(service, &status, 0), service);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string err = root.read("/service.err");
    EXPECT_NE(err.find(std::string(" E ") + kProgram + ": Could not register service."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("exit Rpmh here"), std::string::npos) << err;
}

}  // namespace
