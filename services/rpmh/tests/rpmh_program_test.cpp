// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Rpmh.h"

namespace {

using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::rpmh::V1_0::IRpmh;

struct RpmhProgram : service_testing::ProgramTest<IRpmh> {
    RpmhProgram() : ProgramTest({"vendor.nuvex.hardware.rpmh@1.0-service", IRpmh::descriptor}) {}
};

TEST_F(RpmhProgram, AnswersRemoteCallsFromTheDevicesNodes) {
    int32_t count = 0;
    std::string text;
    auto cb = [&](int32_t c, const hidl_string& t) {
        count = c;
        text = t;
    };
    EXPECT_TRUE(remote->getModemInfo(cb).isOk());
    EXPECT_EQ(count, 27);
    EXPECT_EQ(text, "QMI_WDS 21,QMI_NAS 8,IMS 3,");
    // A FIFO named by a caller does not hold the only pool thread.
    std::string fifo = root.host("/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(remote->getProcInfo("/fifo", cb).isOk());
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(remote->getProcInfo("/proc/rpmh_modem/sleepinfo", cb).isOk());
    EXPECT_EQ(text,
              "mpss_sleep_count:6919,mpss_sleep_duration_ms:1814211,"
              "mpss_last_entered_ms:126934112,mpss_last_exited_ms:126934180,");
}

TEST_F(RpmhProgram, CallersPathsNeverLeadOutOfTheDeviceRoot) {
    service_testing::HostFolder host;
    std::vector<std::string> links = host.linkFrom(root);
    ASSERT_FALSE(links.empty());
    ASSERT_TRUE(root.link("/data/in", "/proc/rpmh_modem"));
    int32_t count = 0;
    std::string text;
    auto cb = [&](int32_t c, const hidl_string& t) {
        count = c;
        text = t;
    };
    for (const std::string& link : links) {
        EXPECT_TRUE(remote->getProcInfo(link + "/secret", cb).isOk());
        EXPECT_EQ(count, static_cast<int32_t>(0x80000000u)) << link;
        EXPECT_EQ(text, "") << link;
    }
    // A link inside the root names a path of the device.
    EXPECT_TRUE(remote->getProcInfo("/data/in/sleepinfo", cb).isOk());
    EXPECT_EQ(text.rfind("mpss_sleep_count:6919,", 0), 0u) << text;
}

}  // namespace
