// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>

#include <string>

#include "NrmsHalService.h"

namespace {

using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::INrmsHalService;

struct NrmsProgram : service_testing::ProgramTest<INrmsHalService> {
    NrmsProgram()
        : ProgramTest({"vendor.nuvex.hardware.nrms.nrmsHalService@1.0-service",
                       INrmsHalService::descriptor}) {}
};

TEST_F(NrmsProgram, CarriesItsImplementationAndAnswersRemoteCalls) {
    // The program carries the implementation itself: it loads the package, never the library
    // that delivers the implementation to other programs.
    std::string mapped =
        hwtransport_testing::readFile("/proc/" + std::to_string(running.pid()) + "/maps");
    EXPECT_NE(mapped.find("vendor.nuvex.hardware.nrms.nrmsHalService@1.0.so"), std::string::npos);
    EXPECT_EQ(mapped.find("vendor.nuvex.hardware.nrms.nrmsHalService@1.0-impl"), std::string::npos);
    std::string text;
    EXPECT_TRUE(remote->nrmsReadGpuFreq(3, [&](const hidl_string& t) { text = t; }).isOk());
    EXPECT_EQ(text, "315000000\n");
    EXPECT_TRUE(remote->nrmsWriteSlideBoost("1").isOk());
    EXPECT_EQ(root.read("/proc/sys/kernel/slide_boost_enabled"), "1\n");
    // The service lives on after a refused index.
    EXPECT_TRUE(remote->nrmsReadDdrAvailFreq(9, [&](const hidl_string& t) { text = t; }).isOk());
    EXPECT_EQ(text, "");
    EXPECT_TRUE(remote->ping().isOk());
}

// Nodes linked out of the device or taken by a FIFO do not open: the host's file is neither read
// nor written, and no call waits.
TEST_F(NrmsProgram, NodesOutOfTheDeviceOrNotFilesDoNotOpen) {
    service_testing::HostFolder host("secret", "7");
    nodesOutOfReach(
        {"/sys/class/kgsl/kgsl-3d0/devfreq/cur_freq", "/proc/sys/kernel/slide_boost_enabled"}, host,
        [&] {
            std::string text = "?";
            EXPECT_TRUE(remote->nrmsReadGpuFreq(3, [&](const hidl_string& t) { text = t; }).isOk());
            EXPECT_EQ(text, "");
            EXPECT_TRUE(remote->nrmsWriteSlideBoost("1").isOk());
        });
}

}  // namespace
