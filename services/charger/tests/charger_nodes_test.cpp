/*
 * Pins down how node files become numbers and text and how values are written back, by running the
 * free functions against files under a test device root. Each test builds its own root, and the
 * table tests rewrite one node before each call. Bytes that were read give a number, or a text
 * with its count, while a path that cannot be opened, read or written gives a failure code.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>

#include <string>

#include "ChargerNodes.h"

using namespace vendor::nuvex::hardware::charger::V1_0::implementation;

namespace {

constexpr const char* kNode = "/sys/class/power_supply/battery/temp";

// Leading blanks and a sign are accepted and the number ends at the first byte that is no digit,
// so "12abc" gives 12 and "0x10" gives 0.
TEST(ChargerNodesTest, NumberFromTheBytesRead) {
    struct Case {
        std::string content;
        int32_t expected;
    } cases[] = {
        {"-123\n", -123},
        {"", 0},
        {"  \t+42\n", 42},
        {"12abc", 12},
        {"abc", 0},
        {"-", 0},
        {"0x10", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        // Only 16 bytes are read: the digits past them are not seen.
        {"1234567890123456789", INT32_MAX},
        {std::string(16, ' ') + "7", 0},
        {"000000000000004299", 42},
        // Out of the int32 range: clamped, never wrapped.
        {"2147483648", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {std::string("5\0"
                     "9",
                     3),
         5},
    };
    device::TestRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE("content \"" + c.content + "\"");
        root.write(kNode, c.content);
        EXPECT_EQ(c.expected, readNodeNumber(kNode));
    }
}

TEST(ChargerNodesTest, NumberFailures) {
    device::TestRoot root;
    // Written as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(-2147483647 - 1, readNodeNumber(kNode));
    // A directory opens for reading but fails at the read, which gives the second code.
    root.mkdirs(kNode);
    EXPECT_EQ(-2147483646, readNodeNumber(kNode));
}

// The count is of bytes read, while the text stops at the first zero byte: "ab\0cd" counts 5 but
// gives "ab".
TEST(ChargerNodesTest, TextFromTheBytesRead) {
    struct Case {
        std::string content;
        int32_t count;
        std::string text;
    } cases[] = {
        {"Charging\n", 9, "Charging\n"},
        {"", 0, ""},
        {std::string("ab\0cd", 5), 5, "ab"},
        // Twenty bytes fill the buffer: the text ends with them.
        {"Not charging, cable attached\n", 20, "Not charging, cable "},
        {std::string(20, 'z'), 20, std::string(20, 'z')},
    };
    device::TestRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE("content \"" + c.content + "\"");
        root.write(kNode, c.content);
        NodeText got = readNodeText(kNode);
        EXPECT_EQ(c.count, got.count);
        EXPECT_EQ(c.text, got.text);
    }
}

TEST(ChargerNodesTest, TextFailures) {
    device::TestRoot root;
    NodeText missing = readNodeText(kNode);
    EXPECT_EQ(kNodeOpenFailed, missing.count);
    EXPECT_EQ("", missing.text);
    root.mkdirs(kNode);
    NodeText directory = readNodeText(kNode);
    EXPECT_EQ(kNodeReadFailed, directory.count);
    EXPECT_EQ("", directory.text);
}

// The node is overwritten from its start and not truncated, so "1" leaves the letters from b on. A
// value with no bytes, or more than 16, before its first zero byte returns -1 and leaves the node
// alone.
TEST(ChargerNodesTest, SetterWritesTheValueOnceWithoutTerminator) {
    struct Case {
        std::string value;
        int32_t expected;
        std::string node;  // content afterwards, the node holding "abcdefghijklmnopqrstuvwxyz"
    } cases[] = {
        {"", -1, "abcdefghijklmnopqrstuvwxyz"},
        {std::string(17, '9'), -1, "abcdefghijklmnopqrstuvwxyz"},
        {std::string("\0"
                     "1",
                     2),
         -1, "abcdefghijklmnopqrstuvwxyz"},
        {std::string(16, '9'), 16, "9999999999999999qrstuvwxyz"},
        {"1", 1, "1bcdefghijklmnopqrstuvwxyz"},
        {std::string("42\0"
                     "77",
                     5),
         2, "42cdefghijklmnopqrstuvwxyz"},
        // Length is counted up to the first zero byte, so a long tail after it is fine.
        {std::string("3\0", 2) + std::string(30, 'x'), 1, "3bcdefghijklmnopqrstuvwxyz"},
    };
    device::TestRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE("value of " + std::to_string(c.value.size()) + " bytes");
        root.write("/proc/charger_cycle", "abcdefghijklmnopqrstuvwxyz");
        EXPECT_EQ(c.expected, writeNodeValue("/proc/charger_cycle", c.value));
        EXPECT_EQ(c.node, root.read("/proc/charger_cycle"));
    }
}

TEST(ChargerNodesTest, SetterFailures) {
    device::TestRoot root;
    EXPECT_EQ(kNodeOpenFailed, writeNodeValue("/proc/charger_cycle", "1"));
    // The setter must not create a missing node.
    EXPECT_FALSE(root.exists("/proc/charger_cycle"));
    root.mkdirs("/proc/charger_cycle");
    // Unlike for reading, a directory already fails to open for writing.
    EXPECT_EQ(kNodeOpenFailed, writeNodeValue("/proc/charger_cycle", "1"));
    ASSERT_TRUE(root.write("/proc/da9313/work_mode", "0"));
    // Comes after the write that fills the node, so that only the setter's write meets the limit.
    device::FileSizeLimit full;
    EXPECT_EQ(kNodeWriteFailed, writeNodeValue("/proc/da9313/work_mode", "1"));
}

}  // namespace
