/*
 * Tests the touch service by calling it directly and through a loopback proxy, with a TestRoot
 * standing in for the device's files. Each test sets up its own root, lays out the nodes it needs,
 * and checks return codes, node contents or log entries. Results are cast to plain integers, so
 * the tests pin the numbers a caller receives.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <log/log.h>
#include <log/log_capture.h>

#include <string>

#include "NuvexTouch.h"

using namespace vendor::nuvex::hardware::touch::V1_0;
using namespace vendor::nuvex::hardware::touch::V1_0::implementation;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;

namespace {

// Counts the callback's runs as well as keeping its text: an answer given twice, or not at all,
// would otherwise pass wherever the expected text is empty.
std::string readNode(INuvexTouch& service, int32_t deviceId, int32_t nodeFlag) {
    int calls = 0;
    std::string text;
    Return<void> ret = service.touchReadNodeFile(deviceId, nodeFlag, [&](const hidl_string& t) {
        ++calls;
        text = t;
    });
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(1, calls);
    return text;
}

TEST(NuvexTouchTest, InitializeTouchesNothing) {
    sp<INuvexTouch> service = new NuvexTouch();
    device::TestRoot root;
    nuvex::log::LogCapture log(false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, static_cast<uint32_t>(service->initialize()));
    // Fatal, because entry 0 is read next; three calls must add up to exactly three entries.
    ASSERT_EQ(3u, log.entries().size());
    EXPECT_EQ(ANDROID_LOG_ERROR, log.entries()[0].priority);
    EXPECT_EQ("", log.entries()[0].tag);
    EXPECT_EQ("nuvex touch initialize enter", log.entries()[0].message);
}

TEST(NuvexTouchTest, ReadAnswersOnceOnEveryPath) {
    sp<INuvexTouch> service = new NuvexTouch();
    device::TestRoot root;
    nuvex::log::LogCapture log(false);
    root.write("/proc/touchpanel/double_tap_enable", "1\n");
    root.mkdirs("/proc/touchpanel/calibration");
    struct Case {
        int32_t deviceId;
        int32_t nodeFlag;
        std::string expected;
    } cases[] = {
        {0, 1, "1\n"}, {1, 1, ""}, {0, 4, ""}, {0, 21, ""}, {0, -7, ""},
    };
    // Only device 0 with flag 1 yields text, its newline kept; the same flag on device 1 gives an
    // empty string, and so does the negative flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceId) + "/" + std::to_string(c.nodeFlag));
        EXPECT_EQ(c.expected, readNode(*service, c.deviceId, c.nodeFlag));
    }
}

TEST(NuvexTouchTest, WriteAndProbe) {
    sp<INuvexTouch> service = new NuvexTouch();
    device::TestRoot root;
    nuvex::log::LogCapture log(false);
    EXPECT_EQ(-1, static_cast<int32_t>(service->isTouchNodeSupport(1, 40)));
    EXPECT_EQ(-1, static_cast<int32_t>(service->touchWriteNodeFile(1, 40, "3")));
    // The failed write must not have created the node; the probe below succeeds only once the file
    // is laid out.
    EXPECT_FALSE(root.exists("/proc/colorctrl/color_ctrl1"));
    root.write("/proc/colorctrl/color_ctrl1", "0\n");
    EXPECT_EQ(1, static_cast<int32_t>(service->isTouchNodeSupport(1, 40)));
    // The result is 1 for the one character of "3", although the node then reads back with a
    // newline.
    EXPECT_EQ(1, static_cast<int32_t>(service->touchWriteNodeFile(1, 40, "3")));
    EXPECT_EQ("3\n", root.read("/proc/colorctrl/color_ctrl1"));
    EXPECT_EQ(-1, static_cast<int32_t>(service->touchWriteNodeFile(0, 0, "3")));
    EXPECT_EQ(-1, static_cast<int32_t>(service->isTouchNodeSupport(0, 0)));
}

TEST(NuvexTouchTest, RegistersAndAnswersThroughTheWire) {
    device::TestRoot root(/*withTree=*/true);
    nuvex::log::LogCapture log(false);
    ASSERT_EQ(::android::OK, registerNuvexTouchService());
    sp<INuvexTouch> registered = INuvexTouch::getService("default");
    ASSERT_NE(nullptr, registered.get());

    sp<INuvexTouch> proxy = ::android::hardware::details::loopbackProxy<INuvexTouch>(registered);
    ASSERT_NE(nullptr, proxy.get());
    EXPECT_EQ(0u, static_cast<uint32_t>(proxy->initialize()));
    EXPECT_EQ(1, static_cast<int32_t>(proxy->isTouchNodeSupport(0, 41)));
    EXPECT_EQ(4, static_cast<int32_t>(proxy->touchWriteNodeFile(0, 41, "5000")));
    // Compares four characters only, so whatever the node holds after the written text is left
    // open.
    EXPECT_EQ("5000", readNode(*proxy, 0, 41).substr(0, 4));
    // An empty answer still travels as one string.
    EXPECT_EQ("", readNode(*proxy, 0, 21));
}

}  // namespace
