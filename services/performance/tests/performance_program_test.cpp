// The service program as a process of a simulated device: nothing planted at its nodes leads it
// out of the device or holds its only pool thread.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <sys/stat.h>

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
