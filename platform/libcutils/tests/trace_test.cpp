/*
 * Drives sections by hand through the recorder and checks the tag switch, begin order and balance;
 * the begin and end calls record whatever the tags are.
 */
#include <cutils/trace.h>
#include <cutils/trace_recorder.h>
#include <gtest/gtest.h>

using nuvex::trace::TraceRecorder;

TEST(Trace, RecordsSectionsAndBalance) {
    nuvex::trace::setEnabledTags(ATRACE_TAG_HAL);
    EXPECT_TRUE(atrace_is_tag_enabled(ATRACE_TAG_HAL));
    TraceRecorder rec;
    atrace_begin_body("a");
    atrace_begin_body("b");
    atrace_end_body();
    EXPECT_FALSE(rec.balanced());
    atrace_end_body();
    EXPECT_TRUE(rec.balanced());
    EXPECT_EQ(rec.begun(), (std::vector<std::string>{"a", "b"}));
    // This end has no open begin, so the depth drops to -1.
    atrace_end_body();
    EXPECT_FALSE(rec.balanced());
    nuvex::trace::setEnabledTags(0);
    EXPECT_FALSE(atrace_is_tag_enabled(ATRACE_TAG_HAL));
}
