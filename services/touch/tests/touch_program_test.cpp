// The service program as a process of a simulated device: it registers with the device's
// service manager and answers calls from this process; a refused registration ends it.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/Processes.h>
#include <service_common/exit_status.h>
#include <sys/wait.h>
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
    pid_t manager = startManager(root.host("/manager.err"));
    ASSERT_GT(manager, 0);
    pid_t service = spawn({kProgram}, root.host("/service.err"));
    ASSERT_GT(service, 0);
    ASSERT_TRUE(eventually([&] { return listed(INuvexTouch::descriptor, "default", service); }))
        << root.read("/service.err");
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
    touch = nullptr;
    killAndReap(service);
    killAndReap(manager);
}

TEST(TouchProgram, RefusedRegistrationEndsWithItsStatus) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    ASSERT_TRUE(root.write("/dev/hwbinder/hwservicemanager", ""));
    pid_t service = spawn({kProgram}, root.host("/service.err"));
    ASSERT_GT(service, 0);
    int status = reap(service);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(WEXITSTATUS(status), serviceExitStatus(::android::DEAD_OBJECT));
    std::string err = root.read("/service.err");
    EXPECT_NE(err.find(std::string(" E ") + kProgram + ": nuvex touch service fail\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("nuvex touch service start"), std::string::npos) << err;
}

}  // namespace
