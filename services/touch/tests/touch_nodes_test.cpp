/*
 * Tests the node table, the lookup and the read, write and existence functions on files under a
 * test root. Results are checked together with the captured log, because several failures share
 * the same return value and differ only in their message. Most tests go through a flag, and the
 * two low-level functions are called directly just for offsets that the flag-based functions do
 * not pass.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <log/log.h>
#include <log/log_capture.h>

#include <set>
#include <string>

#include "TouchNodes.h"

using namespace vendor::nuvex::hardware::touch::V1_0::implementation;

namespace {

// Each test gets its own root and log capture. Tests that loop over cases clear the log in between
// where an older message could satisfy a later check.
class TouchNodesTest : public ::testing::Test {
  protected:
    device::TestRoot root_;
    nuvex::log::LogCapture log_{/*echo=*/false};
};

TEST(TouchNodeTableTest, FlagsAreUniqueAndPathsFit) {
    std::set<int32_t> flags;
    for (const nodeData& node : nodeDataArray) {
        EXPECT_TRUE(flags.insert(node.flag).second) << node.flag;
        // The 12 bytes kept free hold the longest device number, 11 characters with its sign, and
        // the terminator.
        EXPECT_LT(strlen(node.path), sizeof(node.path) - 12) << node.path;
    }
}

TEST_F(TouchNodesTest, LookupResolvesPairs) {
    // For further panels the result is the length of the built path: the 34 characters of the
    // first path and one digit make 35. The flag stays 0 there because only path and size are
    // filled in.
    struct Case {
        int32_t deviceId;
        int32_t nodeFlag;
        int result;
        int32_t flag;
        const char* path;
        int32_t size;
    } cases[] = {
        {0, 1, 0, 1, "/proc/touchpanel/double_tap_enable", 256},
        {0, 20, 0, 20, "/proc/touchpanel/debug_info/health_monitor", 20480},
        {0, 41, 0, 41, "/proc/colorctrl/temperature", 256},
        // Further panels: the number appended directly, the flag left as the caller set it.
        {1, 1, 35, 0, "/proc/touchpanel/double_tap_enable1", 256},
        {2, 40, 27, 0, "/proc/colorctrl/color_ctrl2", 256},
        {-1, 2, 29, 0, "/proc/touchpanel/coordinate-1", 256},
        {12, 14, 34, 0, "/proc/touchpanel/baseline_result12", 20480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        nodeData node = {};
        EXPECT_EQ(c.result, getNodeFilePath(c.deviceId, c.nodeFlag, &node));
        EXPECT_EQ(c.flag, node.flag);
        EXPECT_STREQ(c.path, node.path);
        EXPECT_EQ(c.size, node.size);
    }
    EXPECT_TRUE(log_.entries().empty());
}

TEST_F(TouchNodesTest, LookupRefusesFlagsOutsideTheTable) {
    // These are the neighbours of the flags in use, 0 and 21 around 1 to 20 and 39 and 42 around
    // 40 and 41, and then the extremes.
    for (int32_t flag : {0, 21, 39, 42, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(flag);
        log_.clear();
        nodeData node = {};
        EXPECT_EQ(-1, getNodeFilePath(0, flag, &node));
        EXPECT_EQ(-1, getNodeFilePath(3, flag, &node));
        EXPECT_STREQ("", node.path);
        // One entry for each of the two lookups, so the device number makes no difference to a
        // refused flag.
        ASSERT_EQ(2u, log_.entries().size());
        EXPECT_EQ(ANDROID_LOG_ERROR, log_.entries()[0].priority);
        EXPECT_EQ("", log_.entries()[0].tag);
        EXPECT_EQ("nodeFlag is not support", log_.entries()[0].message);
    }
    log_.clear();
    EXPECT_EQ(-1, getNodeFilePath(0, 1, nullptr));
    EXPECT_TRUE(log_.contains("Para NodePath is null"));
}

TEST_F(TouchNodesTest, WriteGoesToOffsetZeroWithoutTruncating) {
    // The nodes start with six bytes, so the rest shows where the write landed: XYZ leaves XYZdef.
    // For ab\0cd the text looks the same afterwards, and it is the result 2 that proves the cut at
    // the zero byte.
    struct Case {
        int32_t deviceId;
        int32_t nodeFlag;
        std::string data;
        const char* node;
        int32_t result;
        std::string after;
    } cases[] = {
        {1, 40, "5", "/proc/colorctrl/color_ctrl1", 1, "5bcdef"},
        {0, 1, "1", "/proc/touchpanel/double_tap_enable", 1, "1bcdef"},
        {0, 7, "", "/proc/touchpanel/nuvex_tp_limit_enable", 0, "abcdef"},
        {0, 9, std::string("ab\0cd", 5), "/proc/touchpanel/report_rate_white_list", 2, "abcdef"},
        {-2, 10, "XYZ", "/proc/touchpanel/charge_detect-2", 3, "XYZdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        root_.write(c.node, "abcdef");
        EXPECT_EQ(c.result, writeTouchNode(c.deviceId, c.nodeFlag, c.data));
        EXPECT_EQ(c.after, root_.read(c.node));
    }
    log_.clear();
    writeTouchNode(1, 40, "5");
    // A successful write logs twice, first the request and then the byte count.
    ASSERT_EQ(2u, log_.entries().size());
    EXPECT_EQ("deviceId = 1,nodeFlag = 40,data = 5,len = 1", log_.entries()[0].message);
    EXPECT_EQ(ANDROID_LOG_DEBUG, log_.entries()[0].priority);
    EXPECT_EQ("write 1 bytes", log_.entries()[1].message);
}

TEST_F(TouchNodesTest, WriteFailures) {
    // A directory stands in for a node that exists but cannot be opened for writing.
    root_.mkdirs("/proc/touchpanel/coordinate");
    root_.write("/proc/touchpanel/headset_detect", "0");
    struct Case {
        int32_t deviceId;
        int32_t nodeFlag;
        const char* message;
    } cases[] = {
        {1, 40, "open /proc/colorctrl/color_ctrl1 failed! err:No such file or directory"},
        {0, 2, "open /proc/touchpanel/coordinate failed! err:Is a directory"},
        {0, 12, "write failed! size:-1"},
        {0, 21, "nodeFlag is not support"},
    };
    {
        // Every write is refused: the node at flag 12 opens, and takes nothing.
        device::FileSizeLimit full;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            log_.clear();
            EXPECT_EQ(-1, writeTouchNode(c.deviceId, c.nodeFlag, "1"));
            EXPECT_TRUE(log_.contains(c.message));
        }
    }
    // The failed write to the missing node must not have created it.
    EXPECT_FALSE(root_.exists("/proc/colorctrl/color_ctrl1"));

    // This setup needs a write of its own, so it comes after the block that holds the size limit.
    root_.write("/proc/touchpanel/calibration", "x");
    log_.clear();
    // The offset is passed directly because writeTouchNode uses 0, with which the seek would not
    // fail.
    EXPECT_EQ(-1, writeInterface("/proc/touchpanel/calibration", -1, "1", 1));
    EXPECT_TRUE(log_.contains("lseek failed! size:-1"));
}

TEST_F(TouchNodesTest, ReadKeepsToTheNodeSize) {
    // Flag 40 has a size of 256, so a node of 300 bytes is cut to its first 256. The node of 20480
    // bytes fills its buffer exactly and must come back whole although no terminator follows.
    struct Case {
        const char* name;
        int32_t nodeFlag;
        const char* node;
        std::string content;
        std::string expected;
    } cases[] = {
        {"plain", 1, "/proc/touchpanel/double_tap_enable", "1\n", "1\n"},
        {"empty", 1, "/proc/touchpanel/double_tap_enable", "", ""},
        {"zero byte inside", 14, "/proc/touchpanel/baseline_result", std::string("ok\0junk", 7),
         "ok"},
        {"exactly the size", 14, "/proc/touchpanel/baseline_result", std::string(20480, 'b'),
         std::string(20480, 'b')},
        {"longer than the size", 40, "/proc/colorctrl/color_ctrl", std::string(300, 'c'),
         std::string(256, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root_.write(c.node, c.content);
        EXPECT_EQ(c.expected, readTouchNode(0, c.nodeFlag));
    }
}

TEST_F(TouchNodesTest, ReadFailuresAnswerEmptyText) {
    // Unlike the missing node, a directory can be opened for reading and fails only at the read,
    // which gives a different message.
    root_.mkdirs("/proc/touchpanel/calibration");
    struct Case {
        int32_t deviceId;
        int32_t nodeFlag;
        const char* message;
    } cases[] = {
        {0, 3, "open /proc/touchpanel/baseline_test failed! err:No such file or directory"},
        {0, 4, "read no content! size:-1"},
        {0, 0, "nodeFlag is not support"},
        {0, 42, "nodeFlag is not support"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        log_.clear();
        EXPECT_EQ("", readTouchNode(c.deviceId, c.nodeFlag));
        // The empty answer is the same for every case, so the message is what shows which step
        // failed.
        EXPECT_TRUE(log_.contains(c.message));
    }
    root_.write("/proc/touchpanel/coordinate", "12 34");
    log_.clear();
    char buffer[8] = {};
    EXPECT_EQ(-1, readInterface("/proc/touchpanel/coordinate", -5, buffer, sizeof(buffer)));
    EXPECT_TRUE(log_.contains("read failed! size:-1"));
}

TEST_F(TouchNodesTest, ExistenceProbe) {
    root_.write("/proc/touchpanel/double_tap_enable", "0");
    // A directory counts as present, since the probe asks whether the path exists and not whether
    // it can be read.
    root_.mkdirs("/proc/touchpanel/debug_info/delta");
    EXPECT_EQ(1, touchNodeExists(0, 1));
    EXPECT_EQ(1, touchNodeExists(0, 17));
    // Device 1 looks for double_tap_enable1, which was not created, although the first panel's
    // node exists.
    EXPECT_EQ(-1, touchNodeExists(1, 1));
    EXPECT_EQ(-1, touchNodeExists(0, 2));
    // An absent node is a normal answer and logs nothing. Only the unknown flags below leave a
    // message.
    EXPECT_TRUE(log_.entries().empty());
    EXPECT_EQ(-1, touchNodeExists(0, 0));
    EXPECT_EQ(-1, touchNodeExists(0, 21));
    EXPECT_TRUE(log_.contains("nodeFlag is not support"));
}

}  // namespace
