// The service program as a process of a simulated device: nothing planted at its nodes leads it
// out of the device or holds its only pool thread.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <service_common/testing/Memory.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A node far longer than an answer (here sparse, 200 MB of zero bytes) is answered by its first
// part, read as far as the answer reaches: the program's peak memory stays where it was.
TEST_F(PerformanceProgram, AnIomonitorNodeOfAnyLengthAnswersItsFirstPart) {
    ASSERT_TRUE(root.write("/proc/IoMonitor/flow", "first\nsecond\n"));
    EXPECT_EQ(iomonitor("flow"), "first\nsecond\n");
    const long before = device::processUsage(running.pid()).hwmKb;
    ASSERT_GT(before, 0);
    ASSERT_TRUE(root.write("/proc/IoMonitor/flow", ""));
    ASSERT_EQ(0, truncate(root.host("/proc/IoMonitor/flow").c_str(), 200L << 20));
    std::string answer = iomonitor("flow");
    EXPECT_EQ(answer.size(), (size_t(1) << 20) + 1);
    EXPECT_EQ(answer.find_first_not_of('\0'), answer.size() - 1);
    EXPECT_LT(device::processUsage(running.pid()).hwmKb - before, 64 * 1024);
    EXPECT_TRUE(answers([&] { EXPECT_TRUE(remote->ping().isOk()); }));
}

// The nodes the service opens, linked out of the device or taken by a FIFO, do not open: the
// host's file is neither read nor written, and no call waits. (The I/O monitor node is opened for
// reading and writing: a FIFO there would be its own writer, and its read would never end.)
TEST_F(PerformanceProgram, NodesOutOfTheDeviceOrNotFilesDoNotOpen) {
    service_testing::HostFolder host;
    nodesOutOfReach({"/proc/IoMonitor/flow", "/proc/sgeinfo", "/proc/sys/kernel/cpu_multi_thread"},
                    host, [&] {
                        EXPECT_EQ("NULL, OPEN FILE ERROR...", iomonitor("flow"));
                        EXPECT_EQ("", sgeInfo());
                        EXPECT_EQ(-1, remote->enableMultiThreadOptimize().withDefault(0));
                    });
    EXPECT_EQ(root.read("/proc/IoMonitor/daily"), iomonitor("daily"));
}

}  // namespace
