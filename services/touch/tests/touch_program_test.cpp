// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <utils/Errors.h>

#include <string>

#include "NuvexTouch.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::touch::V1_0::INuvexTouch;

constexpr const char* kProgram = "vendor.nuvex.hardware.touch@1.0-service";

TEST(TouchProgram, RegistersWithTheDeviceAndAnswersRemoteCalls) {
    device::TestRoot root(/*withTree=*/true);
    DeviceService running(kProgram, INuvexTouch::descriptor, root.dir());
    ASSERT_GT(running.manager(), 0);
    ASSERT_GT(running.service(), 0);
    ASSERT_TRUE(running.ready()) << running.err();
    sp<INuvexTouch> touch = INuvexTouch::tryGetService("default");
    EXPECT_NE(touch, nullptr);
    if (touch != nullptr) {
        EXPECT_TRUE(touch->isRemote());
        EXPECT_EQ(static_cast<int32_t>(touch->isTouchNodeSupport(0, 41)), 1);
        EXPECT_EQ(static_cast<int32_t>(touch->touchWriteNodeFile(0, 41, "5000")), 4);
        int answers = 0;
        std::string text;
        EXPECT_TRUE(touch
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
}

}  // namespace
