#include <cutils/properties.h>
#include <device/test_root.h>
#include <gtest/gtest.h>

#include <string>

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
