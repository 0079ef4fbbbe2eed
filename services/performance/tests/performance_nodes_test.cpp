/*
 * Checks the node helpers against a simulated device tree: a test plants files or directories
 * under /proc with TestRoot, calls one helper, and compares the answer and, where it matters, the
 * log. Loops that count log entries clear the shared capture before each case, and cases that must
 * not see each other's nodes build a TestRoot of their own. The health-instruction tests stand
 * outside the fixture, because they look only into in-memory tables and need neither a tree nor a
 * log.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <log/log.h>
#include <log/log_capture.h>

#include <string>

#include "PerformanceNodes.h"

using namespace vendor::nuvex::hardware::performance::V1_0::implementation;

namespace {

class PerformanceNodesTest : public ::testing::Test {
  protected:
    device::TestRoot root_;
    // Lives for the whole test, so entries from successive cases pile up unless a loop clears
    // them.
    nuvex::log::LogCapture log_{/*echo=*/false};
};

// Walks the helper's steps in order. A missing path fails at the open, offset -1 at the seek, and
// a directory opens but fails at the read; each step has its own message. From "abcdef", offset 2
// leaves "cdef", hence 4. Offset 100 lies past the end, which is no error: the answer is 0 and
// nothing is logged.
TEST_F(PerformanceNodesTest, ReadInterfaceReportsEachFailingStep) {
    root_.write("/proc/node", "abcdef");
    root_.mkdirs("/proc/dir");
    struct Case {
        const char* path;
        int32_t offset;
        int32_t expected;
        const char* message;
    } cases[] = {
        {"/proc/missing", 0, -1, "open /proc/missing failed! err:No such file or directory"},
        {"/proc/node", -1, -1, "read failed! size:-1"},
        {"/proc/dir", 0, -1, "read no content! size:-1"},
        {"/proc/node", 2, 4, nullptr},
        {"/proc/node", 100, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " @" + std::to_string(c.offset));
        log_.clear();
        char buffer[16] = {};
        EXPECT_EQ(c.expected, readInterface(c.path, c.offset, buffer, sizeof(buffer)));
        if (c.message != nullptr) {
            // Asserted rather than expected, because the next lines index entry 0. Exactly one
            // entry also shows that a failing step ends the call without later steps logging too.
            ASSERT_EQ(1u, log_.entries().size());
            EXPECT_EQ(ANDROID_LOG_DEBUG, log_.entries()[0].priority);
            EXPECT_EQ("PerformanceService", log_.entries()[0].tag);
            EXPECT_EQ(c.message, log_.entries()[0].message);
        } else {
            EXPECT_TRUE(log_.entries().empty());
        }
    }
    // The size argument limits the read to 3 bytes at offset 3, which gives "def". The zero fill
    // supplies the terminator that the string comparison needs.
    char buffer[8] = {};
    ASSERT_EQ(3, readInterface("/proc/node", 3, buffer, 3));
    EXPECT_STREQ("def", buffer);
}

// Pins where the text ends. The five bytes "ab", zero, "cd" are built with an explicit length, as
// a plain literal would stop at the zero, and come back as "ab". A node of exactly 4096 bytes
// fills one read and must come back whole, with no byte given up for a terminator. One of 4100
// bytes loses its last four, "tail", because there is no second read.
TEST_F(PerformanceNodesTest, NodeTextKeepsOnlyTheBytesRead) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"plain", "user 12 sys 3\n", "user 12 sys 3\n"},
        {"empty", "", ""},
        {"zero byte inside", std::string("ab\0cd", 5), "ab"},
        {"exactly the buffer", std::string(4096, 'x'), std::string(4096, 'x')},
        {"longer than the buffer", std::string(4096, 'y') + "tail", std::string(4096, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root_.write(kSgeInfoNode, c.content);
        EXPECT_EQ(c.expected, readNodeText(kSgeInfoNode));
    }
}

TEST_F(PerformanceNodesTest, NodeTextIsEmptyWhenTheNodeCannotBeRead) {
    EXPECT_EQ("", readNodeText(kSgeInfoNode));
    EXPECT_TRUE(log_.contains("open /proc/sgeinfo failed! err:No such file or directory"));
    // A directory gets past the open and fails at the read, so this covers the other way to an
    // empty text. The log needs no clearing, since the two messages differ.
    root_.mkdirs(kTaskCpustatsNode);
    EXPECT_EQ("", readNodeText(kTaskCpustatsNode));
    EXPECT_TRUE(log_.contains("read no content! size:-1"));
}

TEST_F(PerformanceNodesTest, SwitchWritesExactlyOneCharacter) {
    struct Case {
        const char* node;
        char value;
        const char* message;
    } cases[] = {
        {kMultiThreadNode, '1', "enable multi thread optimize"},
        {kMultiThreadNode, '0', "disable multi thread optimize"},
        {kTaskCpustatsEnableNode, '1', "enable task cpustats"},
        {kTaskCpustatsEnableNode, '0', "disable task cpustats`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Longer than the single character written, so a write without truncation would show: '1'
        // over this text would leave "1revious content" instead of "1".
        root_.write(c.node, "previous content\n");
        log_.clear();
        EXPECT_EQ(0, writeKernelSwitch(c.node, c.value, c.message));
        EXPECT_EQ(std::string(1, c.value), root_.read(c.node));
        ASSERT_EQ(1u, log_.entries().size());
        EXPECT_EQ(ANDROID_LOG_DEBUG, log_.entries()[0].priority);
        EXPECT_EQ(c.message, log_.entries()[0].message);
    }
}

// Each way to fail must answer -1 and log one error naming the step, the node and the errno in
// brackets: 2 for a missing path, 21 for a directory, 27 for a file over the size limit.
TEST_F(PerformanceNodesTest, SwitchFailuresAnswerMinusOne) {
    struct Case {
        const char* name;
        // A plain function pointer is enough here, because the lambdas in the table capture
        // nothing and get the tree as an argument.
        void (*prepare)(const device::TestRoot&);
        const char* message;
    } cases[] = {
        {"missing directory", [](const device::TestRoot&) {},
         "Failed to open /proc/sys/kernel/task_cpustats_enable (2): No such file or directory"},
        {"directory in place", [](const device::TestRoot& r) { r.mkdirs(kTaskCpustatsEnableNode); },
         "Failed to open /proc/sys/kernel/task_cpustats_enable (21): Is a directory"},
        // The open succeeds; the kernel refusing the byte must not read as success.
        {"write refused", [](const device::TestRoot& r) { r.write(kTaskCpustatsEnableNode, "0"); },
         "Failed to write /proc/sys/kernel/task_cpustats_enable (27): File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case: the directory planted by the second case would otherwise
        // stand in the way of the file the third one needs.
        device::TestRoot root;
        c.prepare(root);
        log_.clear();
        // No write is taken: only an opened node gets as far as writing.
        device::FileSizeLimit full;
        EXPECT_EQ(-1, writeKernelSwitch(kTaskCpustatsEnableNode, '1', "enable task cpustats"));
        ASSERT_EQ(1u, log_.entries().size());
        EXPECT_EQ(ANDROID_LOG_ERROR, log_.entries()[0].priority);
        EXPECT_EQ(c.message, log_.entries()[0].message);
    }
}

// A missing final newline is added, blank lines stay, and an empty node stays empty rather than
// becoming one newline. Names match exactly, including case. "../daily" is refused although
// /proc/daily is planted, which is where that path would lead. A refused name and a node that does
// not open give different texts, and a refused name gives its text even when a node is there.
TEST_F(PerformanceNodesTest, IomonitorReports) {
    struct Case {
        const char* name;
        const char* node;  // null: leave the node missing
        std::string content;
        std::string expected;
    } cases[] = {
        {"daily", "/proc/IoMonitor/daily", "first\nsecond", "first\nsecond\n"},
        {"flow", "/proc/IoMonitor/flow", "a\n\nb\n", "a\n\nb\n"},
        {"uid_io_show", "/proc/IoMonitor/uid_io_show", "", ""},
        {"Flow", "/proc/IoMonitor/Flow", "x\n", "NULL, NO SUCH PROC..."},
        {"", "/proc/IoMonitor/daily", "x\n", "NULL, NO SUCH PROC..."},
        {"../daily", "/proc/daily", "x\n", "NULL, NO SUCH PROC..."},
        {"flow", nullptr, "", "NULL, OPEN FILE ERROR..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a tree of its own, the last case, which needs "flow" to be missing, would find
        // the node left by the second.
        device::TestRoot root;
        if (c.node != nullptr) root.write(c.node, c.content);
        EXPECT_EQ(c.expected, readIomonitorReport(c.name));
    }
    // The node is opened for writing as well as reading, which a directory does not allow, so this
    // fails at the open.
    root_.mkdirs("/proc/IoMonitor/flow");
    EXPECT_EQ("NULL, OPEN FILE ERROR...", readIomonitorReport("flow"));
    // Five characters, the last one zero. Cut at that zero the name would read "flow" and reach
    // the directory above, giving the open error instead.
    EXPECT_EQ("NULL, NO SUCH PROC...", readIomonitorReport(std::string("flow\0", 5)));
    // Covers every call in this test: unlike readNodeText, the report tells of failures only in
    // its answer and logs nothing.
    EXPECT_TRUE(log_.entries().empty());
}

// A report fits one answer: a node within the bound is answered whole, a longer one by its whole
// lines within the bound, or by the bound's worth of a first line longer than that.
TEST_F(PerformanceNodesTest, IomonitorReportsKeepWithinOneAnswer) {
    // With its newline a line takes 1001 bytes, so 1047 of them (1048047 bytes) fit into the bound
    // of 1048576 and leave 529 bytes, too few for another.
    const std::string line(1000, 'l');
    std::string lines;
    while (lines.size() + line.size() + 1 <= kMaxReportSize) lines += line + "\n";
    const std::string cut = lines;
    lines += line + "\n" + line + "\n";
    const std::string exact = std::string(kMaxReportSize - 1, 'e') + "\n";
    // In the last case no line ends within the bound, so the answer is kMaxReportSize bytes of
    // that line plus the added newline, one byte more than the bound.
    const struct {
        const char* what;
        std::string content;
        std::string expected;
    } cases[] = {
        {"exactly the bound", exact, exact},
        {"lines past the bound", lines, cut},
        {"one long line", std::string(kMaxReportSize + 10, 'x'),
         std::string(kMaxReportSize, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(root_.write("/proc/IoMonitor/flow", c.content));
        std::string report = readIomonitorReport("flow");
        EXPECT_EQ(report.size(), c.expected.size());
        // Compared as a boolean, so a mismatch does not print two strings of a megabyte; the size
        // check before it gives a readable figure.
        EXPECT_TRUE(report == c.expected);
    }
}

TEST(HealthInstructionTest, TablesHoldTheirItemsInOrder) {
    struct Case {
        HealthNode which;
        const char* node;
        size_t count;
        const char* first;
        const char* last;
    } cases[] = {
        {HealthNode::kEmcdrvIowait, "/proc/vosk_healthinfo/emcdrv_iowait", 40,
         "emcdrv_iowait_low_thresh_ms", "iosize_4k_write_ms"},
        {HealthNode::kIowaitHung, "/proc/vosk_healthinfo/iowait_hung", 2, "iowait_hung_cnt",
         "iowait_panic_cnt"},
        {HealthNode::kSchedLatency, "/proc/vosk_healthinfo/sched_latency", 11,
         "sched_low_thresh_ms", "sched_fg_max_ms"},
        {HealthNode::kFsyncWait, "/proc/vosk_healthinfo/fsync_wait", 11, "fsync_low_thresh_ms",
         "fsync_fg_max_ms"},
        {HealthNode::kIowait, "/proc/vosk_healthinfo/iowait", 11, "iowait_low_thresh_ms",
         "iowait_fg_max_ms"},
        {HealthNode::kUfsFeature, "/proc/vosk_healthinfo/ufs_feature", 25, "hit", "buffer_size"},
        {HealthNode::kIonWait, "/proc/vosk_healthinfo/ion_wait", 5, "total_ion_wait_h_cnt",
         "total_ion_wait_max_ms"},
        {HealthNode::kAllocWait, "/proc/vosk_healthinfo/alloc_wait", 8, "total_alloc_wait_h_cnt",
         "fg_alloc_wait_max_order"},
        {HealthNode::kDState, "/proc/vosk_healthinfo/dstate", 11, "dstate_low_thresh_ms",
         "dstate_fg_max_ms"},
        {HealthNode::kKswapdLoading, "/proc/vosk_healthinfo/kswapd_loading", 2, "critical",
         "heavy"},
        {HealthNode::kScmCall, "/proc/vosk_healthinfo/scm_call", 11, "scmcall_low_thresh_ms",
         "scmcall_fg_max_ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        HealthInstruction h = healthInstruction(c.which);
        EXPECT_STREQ(c.node, h.node);
        // Must stop the test on a mismatch, since front() and back() on an empty table would be
        // undefined.
        ASSERT_EQ(c.count, h.items->size());
        EXPECT_EQ(c.first, h.items->front().key);
        EXPECT_EQ(c.last, h.items->back().key);
    }
}

// Checks flags as well as keys. In the 11-item latency pattern the two thresholds and the final
// maximum have flag 0, and the eight counts and totals between them have flag 1.
TEST(HealthInstructionTest, LatencyPatternAndRowFlags) {
    // The returned struct is gone after this statement. The reference stays usable because the
    // struct only points to the table, which must therefore outlive it.
    const std::vector<HealthItem>& sched = *healthInstruction(HealthNode::kSchedLatency).items;
    const int32_t patternFlags[] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    const char* suffixes[] = {"low_thresh_ms", "high_thresh_ms", "low_cnt",    "high_cnt",
                              "total_ms",      "total_cnt",      "fg_low_cnt", "fg_high_cnt",
                              "fg_total_ms",   "fg_total_cnt",   "fg_max_ms"};
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(std::string("sched_") + suffixes[i], sched[i].key);
        EXPECT_EQ(patternFlags[i], sched[i].flag) << sched[i].key;
    }

    // This table is the latency pattern followed by further rows: items 0 to 10 follow the
    // pattern, and items 11 to 39 all have flag 1. Items 10 and 11 mark the seam.
    const std::vector<HealthItem>& emc = *healthInstruction(HealthNode::kEmcdrvIowait).items;
    EXPECT_EQ("emcdrv_iowait_fg_max_ms", emc[10].key);
    EXPECT_EQ(0, emc[10].flag);
    EXPECT_EQ("flashio_total_latency", emc[11].key);
    for (size_t i = 11; i < emc.size(); ++i) EXPECT_EQ(1, emc[i].flag) << emc[i].key;

    const std::vector<HealthItem>& ufs = *healthInstruction(HealthNode::kUfsFeature).items;
    EXPECT_EQ("tw_write_secs(512K)", ufs[15].key);
    EXPECT_EQ("total_write_secs(512K)", ufs[16].key);
    // Gathers the keys with flag 0 in table order, so one comparison checks which items they are,
    // their order, and that the other 19 of the 25 are not zero. Each key adds a space, hence the
    // one at the end.
    std::string zeroFlagged;
    for (const HealthItem& item : ufs) {
        if (item.flag == 0) zeroFlagged += item.key + " ";
    }
    EXPECT_EQ("rgn_act hpb_rgns tw_enable tw_lifetime h8_max_ms buffer_size ", zeroFlagged);
}

}  // namespace
