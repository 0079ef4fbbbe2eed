#define LOG_TAG "logtest"
#include <gtest/gtest.h>
#include <log/log.h>
#include <log/log_capture.h>

using nuvex::log::LogCapture;

TEST(Log, CaptureRecordsTagPriorityAndFormattedText) {
    LogCapture cap(false);
    ALOGE("value=%d name=%s", 42, "x");
    __android_log_print(ANDROID_LOG_INFO, nullptr, "untagged");
    auto entries = cap.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(entries[0].tag, "logtest");
    EXPECT_EQ(entries[0].message, "value=42 name=x");
    EXPECT_EQ(entries[1].tag, "");
    EXPECT_TRUE(cap.contains("untagged"));
}

TEST(LogDeathTest, AssertAbortsWithItsMessage) {
    EXPECT_DEATH(__android_log_assert(nullptr, "tag", "boom %d", 7), "boom 7");
    EXPECT_DEATH(LOG_ALWAYS_FATAL_IF(1 + 1 == 2, "fatal %s", "here"), "fatal here");
}
