/*
 * Tests the two readers directly, below the service. Cases write content to a node, call a reader
 * and compare both the answer and the captured log, because some answers look alike and only the
 * log tells them apart. For example, a blank serial may mean an empty node or a missing one.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <log/log.h>
#include <log/log_capture.h>

#include <string>

#include "ProjectNodes.h"

using namespace vendor::nuvex::hardware::stability::nuvex_project::V1_0::implementation;

namespace {

class ProjectNodesTest : public ::testing::Test {
  protected:
    // Root and log capture are built anew for every test, so no node or entry carries over.
    device::TestRoot root_;
    nuvex::log::LogCapture log_{/*echo=*/false};
};

// Leading whitespace is skipped and reading stops at the first non-digit, so "19065abc" gives
// 19065. 4294967295 is the largest value that fits, and equals the answer for missing nodes.
TEST_F(ProjectNodesTest, NumberIsTheLeadingUnsignedValue) {
    struct Case {
        std::string content;
        uint32_t expected;
    } cases[] = {
        {"7\n", 7},          {"  \n 42 trailing", 42},
        {"19065abc", 19065}, {"4294967295", 4294967295u},
        {"letters", 0},      {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("content \"" + c.content + "\"");
        root_.write(kPcbVersionNode, c.content);
        EXPECT_EQ(c.expected, readProjectNumber(kPcbVersionNode, nullptr));
    }
    // Content without a number is not an error: only a node that does not open is logged.
    EXPECT_TRUE(log_.entries().empty());
}

TEST_F(ProjectNodesTest, SecondNodeIsTriedOnlyWhenTheFirstDoesNotOpen) {
    root_.write(kPrjVersionNode, "7\n");
    EXPECT_EQ(7u, readProjectNumber(kPrjNameNode, kPrjVersionNode));
    // A fallback that succeeds leaves no entry for the first node.
    EXPECT_TRUE(log_.entries().empty());
    root_.write(kPrjNameNode, "20801\n");
    EXPECT_EQ(20801u, readProjectNumber(kPrjNameNode, kPrjVersionNode));
}

TEST_F(ProjectNodesTest, MissingNodesAnswerAllOnes) {
    struct Case {
        const char* node;
        const char* second;
        const char* message;
    } cases[] = {
        {kPrjNameNode, kPrjVersionNode,
         "open file /proc/nuvexVersion/prjName and /proc/nuvexVersion/prjVersion failed!"},
        {kRfTypeNode, kModemTypeNode,
         "open file /proc/nuvexVersion/RFType and /proc/nuvexVersion/modemType failed!"},
        {kEngVersionNode, nullptr, "open file /proc/nuvexVersion/engVersion failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared for each case, so the count below covers one call only.
        log_.clear();
        EXPECT_EQ(kNoProjectNode, readProjectNumber(c.node, c.second));
        // Must stop the test on failure, because the lines below index the first entry.
        ASSERT_EQ(1u, log_.entries().size());
        EXPECT_EQ(ANDROID_LOG_ERROR, log_.entries()[0].priority);
        EXPECT_EQ("", log_.entries()[0].tag);
        EXPECT_EQ(c.message, log_.entries()[0].message);
    }
}

TEST_F(ProjectNodesTest, SerialIsTheFirstWord) {
    struct Case {
        std::string content;
        std::string expected;
    } cases[] = {
        {"  3f9a21c7 extra\n", "3f9a21c7"},
        {"A1B2C3\n", "A1B2C3"},
        {"", " "},
        {" \n\t ", " "},
    };
    // For empty or all-whitespace content the extraction finds no word and leaves the initial
    // blank in place.
    for (const Case& c : cases) {
        SCOPED_TRACE("content \"" + c.content + "\"");
        root_.write(kSerialIdNode, c.content);
        EXPECT_EQ(c.expected, readSerialId());
    }
    EXPECT_TRUE(log_.entries().empty());
    root_.remove(kSerialIdNode);
    EXPECT_EQ(" ", readSerialId());
    EXPECT_TRUE(log_.contains("open file /proc/nuvexVersion/serialID failed!"));
}

TEST_F(ProjectNodesTest, EveryCallReadsTheNodeAgain) {
    root_.write(kOperatorNameNode, "1\n");
    EXPECT_EQ(1u, readProjectNumber(kOperatorNameNode, nullptr));
    root_.write(kOperatorNameNode, "2\n");
    EXPECT_EQ(2u, readProjectNumber(kOperatorNameNode, nullptr));
    // Nothing stays open: the node can go away between calls.
    root_.remove(kOperatorNameNode);
    EXPECT_EQ(kNoProjectNode, readProjectNumber(kOperatorNameNode, nullptr));
}

}  // namespace
