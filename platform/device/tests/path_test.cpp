#include <device/path.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

TEST(DevicePath, FailsClosedWithoutRoot) {
    unsetenv("NUVEX_ROOT");
    std::string p = device::path("/proc/meminfo");
    EXPECT_NE(p, "/proc/meminfo");
    EXPECT_EQ(p.compare(p.size() - 13, 13, "/proc/meminfo"), 0);
    EXPECT_NE(access(device::root().c_str(), F_OK), 0);
}

TEST(DevicePath, PrefixesAbsolutePathsOnly) {
    device::TestRoot root;
    EXPECT_EQ(device::path("/sys/x"), root.dir() + "/sys/x");
    EXPECT_EQ(device::path("odm/firmware/a.bin"), "odm/firmware/a.bin");
    ASSERT_TRUE(root.write("/proc/a/b", "hello"));
    EXPECT_EQ(root.read("/proc/a/b"), "hello");
    EXPECT_EQ(root.read("/proc/none"), "<missing>");
}

TEST(DevicePath, ParentStepsStayUnderTheRoot) {
    device::TestRoot root;
    const struct {
        const char* given;
        const char* placed;
    } cases[] = {
        {"/../../etc/passwd", "/etc/passwd"},
        {"/data/../../proc/x", "/proc/x"},
        {"/data/a/../b/", "/data/b/"},
        {"/..", "/"},
        {"/data/..file", "/data/..file"},
    };
    for (const auto& c : cases) EXPECT_EQ(device::path(c.given), root.dir() + c.placed) << c.given;
}

TEST(DevicePath, TestRootRestoresPreviousRoot) {
    setenv("NUVEX_ROOT", "/tmp/outer", 1);
    {
        device::TestRoot inner;
        EXPECT_NE(device::root(), "/tmp/outer");
    }
    EXPECT_EQ(device::root(), "/tmp/outer");
    unsetenv("NUVEX_ROOT");
}

TEST(DevicePath, CallerPathsStayUnderTheRoot) {
    device::TestRoot root;
    const struct {
        const char* given;
        const char* device;
    } cases[] = {
        {"/data/a.txt", "/data/a.txt"},
        {"data/a.txt", "/data/a.txt"},
        {"/data/../../../etc/passwd", "/etc/passwd"},
        {"../../x", "/x"},
        {"/a/./b//c/", "/a/b/c/"},
        {"/..", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device::callerPath(c.given), root.dir() + c.device) << c.given;
    }
    EXPECT_EQ(device::callerPath(""), "");
}
