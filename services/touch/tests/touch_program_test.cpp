// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>

#include <string>

#include "NuvexTouch.h"

namespace {

using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::touch::V1_0::INuvexTouch;

struct TouchProgram : service_testing::ProgramTest<INuvexTouch> {
    TouchProgram()
        : ProgramTest({"vendor.nuvex.hardware.touch@1.0-service", INuvexTouch::descriptor}) {}
};

TEST_F(TouchProgram, AnswersRemoteCallsFromTheDevicesNodes) {
    EXPECT_EQ(static_cast<int32_t>(remote->isTouchNodeSupport(0, 41)), 1);
    EXPECT_EQ(static_cast<int32_t>(remote->touchWriteNodeFile(0, 41, "5000")), 4);
    int answers = 0;
    std::string text;
    EXPECT_TRUE(remote
                    ->touchReadNodeFile(0, 41,
                                        [&](const hidl_string& t) {
                                            ++answers;
                                            text = t;
                                        })
                    .isOk());
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(text, root.read("/proc/colorctrl/temperature"));
    EXPECT_EQ(text.substr(0, 4), "5000");
}

// A node linked out of the device or taken by a FIFO is no node: the host's file is neither read
// nor written, and no call waits.
TEST_F(TouchProgram, NodesOutOfTheDeviceOrNotFilesDoNotOpen) {
    service_testing::HostFolder host("secret", "7");
    nodesOutOfReach({"/proc/colorctrl/temperature"}, host, [&] {
        EXPECT_EQ(-1, remote->touchWriteNodeFile(0, 41, "5000").withDefault(0));
        std::string text = "?";
        EXPECT_TRUE(
            remote->touchReadNodeFile(0, 41, [&](const hidl_string& t) { text = t; }).isOk());
        EXPECT_EQ(text, "");
    });
    // A link out of the device names no node; a FIFO is there.
    ASSERT_TRUE(root.link("/proc/colorctrl/temperature", host.dir + "/secret"));
    EXPECT_EQ(-1, remote->isTouchNodeSupport(0, 41).withDefault(0));
}

}  // namespace
