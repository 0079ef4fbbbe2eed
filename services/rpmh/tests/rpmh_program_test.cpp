// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>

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
    DeviceService running(kProgram, IRpmh::descriptor, root.dir());
    ASSERT_GT(running.manager(), 0);
    ASSERT_GT(running.service(), 0);
    ASSERT_TRUE(running.ready()) << running.err();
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
        EXPECT_TRUE(rpmh->getProcInfo("/fifo", cb).isOk());
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(rpmh->getProcInfo("/proc/rpmh_modem/sleepinfo", cb).isOk());
        EXPECT_EQ(text,
                  "mpss_sleep_count:6919,mpss_sleep_duration_ms:1814211,"
                  "mpss_last_entered_ms:126934112,mpss_last_exited_ms:126934180,");
    }
}

}  // namespace
