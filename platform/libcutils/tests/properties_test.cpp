#include <cutils/properties.h>
#include <device/test_root.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

TEST(Properties, SetGetAndDefaults) {
    device::TestRoot root;
    char v[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("ro.boot.mode", v, "unknown"), 7);
    EXPECT_STREQ(v, "unknown");
    EXPECT_EQ(property_get("ro.boot.mode", v, nullptr), 0);
    EXPECT_STREQ(v, "");
    ASSERT_EQ(property_set("ro.boot.mode", "normal"), 0);
    EXPECT_EQ(property_get("ro.boot.mode", v, "x"), 6);
    EXPECT_STREQ(v, "normal");
    // Read-only properties are set once.
    EXPECT_EQ(property_set("ro.boot.mode", "charger"), -1);
    ASSERT_EQ(property_set("persist.sys.usage.debug", "true"), 0);
    ASSERT_EQ(property_set("persist.sys.usage.debug", "false"), 0);
    property_get("persist.sys.usage.debug", v, "");
    EXPECT_STREQ(v, "false");
}

TEST(Properties, RefusesBadKeysAndLongValues) {
    device::TestRoot root;
    EXPECT_EQ(property_set("", "x"), -1);
    EXPECT_EQ(property_set("../escape", "x"), -1);
    EXPECT_EQ(property_set("a/b", "x"), -1);
    EXPECT_EQ(property_set("a.b", std::string(PROPERTY_VALUE_MAX, 'v').c_str()), -1);
    EXPECT_EQ(property_set("a.b", std::string(PROPERTY_VALUE_MAX - 1, 'v').c_str()), 0);
}

// A process keeps what it read until any process of the device sets a property; then it reads
// again, so changes made elsewhere are seen at once.
TEST(Properties, ReadsFollowSetsOfOtherProcesses) {
    device::TestRoot root;
    char v[PROPERTY_VALUE_MAX];
    ASSERT_EQ(property_set("persist.vendor.level", "2"), 0);
    EXPECT_EQ(property_get("persist.vendor.level", v, "0"), 1);
    EXPECT_STREQ(v, "2");
    // Unannounced file edits are not seen: reads are served from what was read last.
    ASSERT_TRUE(root.write("/dev/__properties__/persist.vendor.level", "9"));
    property_get("persist.vendor.level", v, "0");
    EXPECT_STREQ(v, "2");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(property_set("persist.vendor.other", "x") == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    property_get("persist.vendor.level", v, "0");
    EXPECT_STREQ(v, "9");
    property_get("persist.vendor.other", v, "");
    EXPECT_STREQ(v, "x");
    EXPECT_EQ(property_get("persist.vendor.missing", v, "d"), 1);
    EXPECT_STREQ(v, "d");

    // A new device root starts from its own store.
    device::TestRoot other;
    EXPECT_EQ(property_get("persist.vendor.level", v, "0"), 1);
    EXPECT_STREQ(v, "0");
}

// A link out of the device, or a FIFO, in the place of the store or its files is met as a missing
// file: nothing is read or written through it, and nothing waits on it.
TEST(Properties, StoreStaysBeneathTheRoot) {
    device::HostFolder host;
    ASSERT_FALSE(host.dir.empty());
    const struct {
        const char* path;
        bool folder;
        int setAnswer;
        const char* after;  // the value read after the set
    } cases[] = {
        {"/dev/__properties__/persist.vendor.level", false, 0, "2"},
        {"/dev/__properties__/.serial", false, -1, "d"},
        {"/dev/__properties__", true, -1, "d"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ways = host.targets();
        ways.push_back("FIFO");
        for (const std::string& way : ways) {
            SCOPED_TRACE(std::string(c.path) + " " + way);
            device::TestRoot root;
            std::vector<std::string> fifos;
            if (way == "FIFO") {
                fifos.push_back(root.host(c.path));
                ASSERT_TRUE(root.mkdirs("/dev/__properties__"));
                ASSERT_TRUE(root.remove(c.path));
                ASSERT_EQ(0, mkfifo(fifos.back().c_str(), 0666));
            } else {
                ASSERT_TRUE(root.link(c.path, c.folder ? way : way + "/" + host.name));
            }
            char v[PROPERTY_VALUE_MAX] = {};
            EXPECT_TRUE(device::returnsPromptly(
                [&] { property_get("persist.vendor.level", v, "d"); }, fifos));
            EXPECT_STREQ(v, "d");
            EXPECT_EQ(property_set("persist.vendor.level", "2"), c.setAnswer);
            property_get("persist.vendor.level", v, "d");
            EXPECT_STREQ(v, c.after);
            EXPECT_TRUE(host.untouched());
        }
    }
}
