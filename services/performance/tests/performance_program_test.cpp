// The service program as a process of a simulated device: nothing planted at its nodes leads it
// out of the device or holds its only pool thread.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "Performance.h"

namespace {

using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::performance::V1_0::IPerformance;

struct PerformanceProgram : service_testing::ProgramTest<IPerformance> {
    PerformanceProgram()
        : ProgramTest({"vendor.nuvex.hardware.performance@1.0-service", IPerformance::descriptor}) {
    }

    std::string iomonitor(const std::string& name) {
        std::string got = "?";
        EXPECT_TRUE(remote->readIomonitorInfo(name, [&](const hidl_string& t) { got = t; }).isOk());
        return got;
    }
    std::string sgeInfo() {
        std::string got = "?";
        EXPECT_TRUE(remote->readSgeInfo([&](const hidl_string& t) { got = t; }).isOk());
        return got;
    }
};

// Each node the service opens, linked out of the device: opened as a missing node, and the
// host's file neither read nor written.
TEST_F(PerformanceProgram, NodesLinkedOutOfTheDeviceAreMissing) {
    service_testing::HostFolder host;
    ASSERT_FALSE(host.dir.empty());
    struct Case {
        const char* node;
        std::function<void()> call;
    } cases[] = {
        {"/proc/IoMonitor/flow", [&] { EXPECT_EQ("NULL, OPEN FILE ERROR...", iomonitor("flow")); }},
        {"/proc/sgeinfo", [&] { EXPECT_EQ("", sgeInfo()); }},
        {"/proc/sys/kernel/cpu_multi_thread",
         [&] { EXPECT_EQ(-1, static_cast<int32_t>(remote->enableMultiThreadOptimize())); }},
    };
    for (const Case& c : cases) {
        for (const std::string& target : host.targets()) {
            SCOPED_TRACE(std::string(c.node) + " -> " + target);
            ASSERT_TRUE(root.link(c.node, target + "/secret"));
            c.call();
            EXPECT_TRUE(host.untouched());
        }
    }
}

// The I/O monitor node is opened for reading and writing: a FIFO there would be its own writer
// and never end. It answers as a node that cannot be opened, and the next call is served.
TEST_F(PerformanceProgram, AFifoAtANodeHoldsNoCall) {
    for (const char* node : {"/proc/IoMonitor/flow", "/proc/sgeinfo"}) {
        ASSERT_TRUE(root.remove(node));
        ASSERT_EQ(0, mkfifo(root.host(node).c_str(), 0666)) << node;
    }
    EXPECT_TRUE(answers([&] { EXPECT_EQ("NULL, OPEN FILE ERROR...", iomonitor("flow")); }));
    EXPECT_TRUE(answers([&] { EXPECT_EQ("", sgeInfo()); }));
    EXPECT_TRUE(
        answers([&] { EXPECT_EQ(root.read("/proc/IoMonitor/daily"), iomonitor("daily")); }));
}

}  // namespace
