/*
 * Tests the node functions directly, without the service object, against files under a temporary
 * device root. A typical test prepares nodes in a TestRoot, starts a LogCapture, calls one
 * function, and compares the node's content and the log lines. Both matter, because the writers
 * return nothing and the log is the one place where a failure shows. The paths are spelled out
 * again in most tables instead of being taken from the code under test, so a swapped or edited
 * entry is noticed. Hysteresis parsing is tested first on its own and then together with its
 * writes.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <log/log.h>
#include <log/log_capture.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "NrmsNodes.h"

using namespace vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation;
using nuvex::log::LogCapture;

namespace {

// Matches priority, tag and the complete message, so a changed full stop or space in a log text
// fails the test. Tests that need just a fragment use cap.contains() instead.
bool logged(const LogCapture& cap, int priority, const std::string& message) {
    for (const auto& e : cap.entries()) {
        if (e.priority == priority && e.tag == "NRMS_HAL" && e.message == message) return true;
    }
    return false;
}

// One row of a reader table. The out-of-range test reuses the type with name holding the expected
// log message and node left null, since no node is to be reached.
struct ReaderCase {
    const char* name;
    std::function<std::string(int32_t)> read;
    int32_t index;
    const char* node;
};

// Covers the full rows, two clusters and four positions. Each text carries its case's name, so
// reading a neighbouring node would give a different answer.
TEST(NrmsReaders, EachIndexReadsItsNode) {
    const std::vector<ReaderCase> cases = {
        {"ddr 0", readDdrAvailFreq, 0,
         "/sys/class/devfreq/soc:qcom,cpu0-llcc-ddr-lat/available_frequencies"},
        {"ddr 1", readDdrAvailFreq, 1,
         "/sys/class/devfreq/soc:qcom,cpu4-llcc-ddr-lat/available_frequencies"},
        {"gpu 0", readGpuFreq, 0, "/sys/class/kgsl/kgsl-3d0/devfreq/available_frequencies"},
        {"gpu 1", readGpuFreq, 1, "/sys/class/kgsl/kgsl-3d0/devfreq/min_freq"},
        {"gpu 2", readGpuFreq, 2, "/sys/class/kgsl/kgsl-3d0/devfreq/max_freq"},
        {"gpu 3", readGpuFreq, 3, "/sys/class/kgsl/kgsl-3d0/devfreq/cur_freq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case holds the one node under test, so a reader that picks another
        // path finds no file there.
        device::TestRoot root;
        ASSERT_TRUE(root.write(c.node, std::string("text of ") + c.name + "\n"));
        LogCapture cap(false);
        EXPECT_EQ(c.read(c.index), std::string("text of ") + c.name + "\n");
        // The node's own line end is part of the text, which is why the expected message has a
        // line break before its final full stop.
        EXPECT_TRUE(logged(
            cap, ANDROID_LOG_DEBUG,
            std::string("NrmsHalService read file ") + c.node + " - text of " + c.name + "\n."));
    }
}

// The first index past the end and negative ones are tried for both readers. INT32_MIN is included
// as the extreme negative value, which must be caught by the sign test and not by the comparison
// with the size.
TEST(NrmsReaders, IndexOutsideRowIsLoggedAndAnswersEmpty) {
    const std::vector<ReaderCase> cases = {
        {"invalid cluster 2 .", readDdrAvailFreq, 2, nullptr},
        {"invalid cluster -1 .", readDdrAvailFreq, -1, nullptr},
        {"invalid cluster -2147483648 .", readDdrAvailFreq, INT32_MIN, nullptr},
        {"invalid pos 4 .", readGpuFreq, 4, nullptr},
        {"invalid pos -1 .", readGpuFreq, -1, nullptr},
    };
    // The tree is populated so that an empty answer comes from the refused index and not from
    // missing nodes.
    device::TestRoot root(/*withTree=*/true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture cap(false);
        EXPECT_EQ(c.read(c.index), "");
        EXPECT_TRUE(logged(cap, ANDROID_LOG_ERROR, c.name));
        EXPECT_FALSE(cap.contains("read file"));
    }
}

// Two different failures give the same empty text but different logs. A missing node fails in
// open, at error priority; a directory in its place can be opened for reading but fails in read,
// which is logged at debug priority with size -1.
TEST(NrmsReaders, NodeThatCannotBeOpenedOrReadAnswersEmpty) {
    const std::string node = "/sys/class/kgsl/kgsl-3d0/devfreq/cur_freq";
    device::TestRoot root;
    {
        LogCapture cap(false);
        EXPECT_EQ(readGpuFreq(3), "");
        EXPECT_TRUE(
            logged(cap, ANDROID_LOG_ERROR, "open " + node + " failed(No such file or directory)"));
    }
    ASSERT_TRUE(root.mkdirs(node));
    {
        LogCapture cap(false);
        EXPECT_EQ(readGpuFreq(3), "");
        EXPECT_TRUE(logged(cap, ANDROID_LOG_DEBUG, "read no content! size:-1"));
    }
}

TEST(NrmsReaders, TextIsBoundedByTheReadAndTheFirstZeroByte) {
    const char* node = "/sys/class/kgsl/kgsl-3d0/devfreq/available_frequencies";
    // The limit is tested at 200 bytes exactly, where the buffer has no terminator, and at 204,
    // where the last four are dropped. The zero-byte case passes its length, 3 + 1 + 3 = 7,
    // because the plain string constructor would stop at the zero. Its literal is split in two so
    // that the digits after the zero are not read as part of an octal escape.
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"short", "585000000 499200000", "585000000 499200000"},
        {"exactly the limit", std::string(200, 'a'), std::string(200, 'a')},
        {"past the limit", std::string(200, 'b') + "tail", std::string(200, 'b')},
        {"zero byte inside",
         std::string("123\0"
                     "456",
                     7),
         "123"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device::TestRoot root;
        ASSERT_TRUE(root.write(node, c.content));
        EXPECT_EQ(readGpuFreq(0), c.expected);
    }
}

// logsValue tells whether a successful write must also name the value in the debug log.
struct WriterCase {
    const char* name;
    std::function<void(const std::string&)> write;
    const char* node;
    bool logsValue;
};

// Pairs each writer of a single fixed node with the path it must reach. writeFpsgo() is the one
// entry that keeps the value out of the log.
std::vector<WriterCase> plainWriters() {
    // Wraps writeNode() so that it has the same one-argument form as writeFpsgo(). The node
    // pointer is captured by value and refers to static text, so the returned functions stay valid
    // after this function ends.
    auto plain = [](const char* node) {
        return [node](const std::string& v) { writeNode(node, v, true); };
    };
    return {
        {"slide boost", plain(kSlideBoostNode), "/proc/sys/kernel/slide_boost_enabled", true},
        {"input boost", plain(kInputBoostFreqNode),
         "/sys/devices/system/cpu/cpu_boost/input_boost_freq", true},
        {"prefer idle", plain(kSchedtunePreferIdleNode),
         "/dev/stune/foreground/schedtune.prefer_idle", true},
        {"low power", plain(kLowPowerModeNode), "/proc/mcdi/state", true},
        {"colocate", plain(kSchedtuneColocateNode), "/dev/stune/top-app/schedtune.colocate", true},
        {"fpsgo", writeFpsgo, "/sys/kernel/fpsgo/common/fpsgo_enable", false},
    };
}

// Also shows that no terminator or line end is added: writing "1" leaves exactly one character.
TEST(NrmsWriters, WriteExactlyTheValueToTheirNode) {
    for (const auto& c : plainWriters()) {
        SCOPED_TRACE(c.name);
        device::TestRoot root;
        // The node has to exist beforehand, since the writers open without creating.
        ASSERT_TRUE(root.write(c.node, ""));
        LogCapture cap(false);
        c.write("1");
        EXPECT_EQ(root.read(c.node), "1");
        // Comparing with logsValue checks both directions: the line must be there for the plain
        // writers and must be absent for fpsgo.
        EXPECT_EQ(logged(cap, ANDROID_LOG_DEBUG,
                         std::string("NrmsHalService write file ") + c.node + " - 1."),
                  c.logsValue);
        EXPECT_FALSE(cap.contains("failed"));
    }
}

// Takes one path through three failures in turn: nothing there, a directory there, and a file that
// opens but refuses the data. The first two end at the open, the third reaches the write.
TEST(NrmsWriters, FailuresAreLoggedAndNothingIsCreated) {
    for (const auto& c : plainWriters()) {
        SCOPED_TRACE(c.name);
        device::TestRoot root;
        {
            LogCapture cap(false);
            c.write("1");
            EXPECT_TRUE(
                logged(cap, ANDROID_LOG_ERROR,
                       std::string("open ") + c.node + " failed(No such file or directory)"));
            // A misspelt or absent node must not leave a new file behind.
            EXPECT_FALSE(root.exists(c.node));
        }
        ASSERT_TRUE(root.mkdirs(c.node));
        {
            LogCapture cap(false);
            c.write("1");
            EXPECT_TRUE(logged(cap, ANDROID_LOG_ERROR,
                               std::string("open ") + c.node + " failed(Is a directory)"));
        }
        // The directory has to go before a regular file can take its path for the last step.
        ASSERT_TRUE(root.remove(c.node));
        ASSERT_TRUE(root.write(c.node, ""));
        {
            LogCapture cap(false);
            // Lives until the end of this block, so the limit covers the write under test and not
            // the setup of the next case.
            device::FileSizeLimit full;
            c.write("1");
            EXPECT_TRUE(logged(cap, ANDROID_LOG_ERROR,
                               std::string("write file ") + c.node + " failed.(File too large)"));
        }
    }
}

// The two kinds of writer treat an empty value differently: writeNode() opens the node and reports
// the zero-byte write, while writeFpsgo() stops before the open.
TEST(NrmsWriters, EmptyValue) {
    device::TestRoot root(/*withTree=*/true);
    {
        // Opened and written with zero bytes, which the write check reports.
        LogCapture cap(false);
        writeNode(kSlideBoostNode, "", true);
        EXPECT_TRUE(cap.contains("write file /proc/sys/kernel/slide_boost_enabled failed.("));
    }
    {
        // With the node gone, an attempt to open it would leave an "open" line in the log, so the
        // absence of that line proves that the refusal came first.
        root.remove("/sys/kernel/fpsgo/common/fpsgo_enable");
        LogCapture cap(false);
        writeFpsgo("");
        EXPECT_TRUE(logged(cap, ANDROID_LOG_ERROR, "stingValue is empty"));
        EXPECT_FALSE(cap.contains("open"));
    }
}

// The row is held by reference, which is fine for the global rows used here but would dangle for a
// temporary one. nodes repeats the expected paths in index order.
struct IndexedCase {
    const char* name;
    const NodeRow& row;
    std::vector<const char*> nodes;
};

TEST(NrmsIndexedWriters, EachClusterWritesItsNodeAndOthersAreRefused) {
    const std::vector<IndexedCase> cases = {
        {"cpu llcc lat max",
         kCpuLlccLatMaxRow,
         {"/sys/class/devfreq/soc:qcom,cpu0-cpu-llcc-lat/max_freq",
          "/sys/class/devfreq/soc:qcom,cpu6-cpu-llcc-lat/max_freq"}},
        {"llcc ddr lat max",
         kLlccDdrLatMaxRow,
         {"/sys/class/devfreq/soc:qcom,cpu0-llcc-ddr-lat/max_freq",
          "/sys/class/devfreq/soc:qcom,cpu6-llcc-ddr-lat/max_freq"}},
        {"cpu l3 lat max",
         kCpuL3LatMaxRow,
         {"/sys/class/devfreq/18321000.qcom,devfreq-l3:qcom,cpu0-cpu-l3-lat/max_freq",
          "/sys/class/devfreq/18321000.qcom,devfreq-l3:qcom,cpu6-cpu-l3-lat/max_freq",
          "/sys/class/devfreq/18321000.qcom,devfreq-l3:qcom,cpu7-cpu-l3-lat/max_freq"}},
        {"latfloor min",
         kCpuDdrLatfloorMinRow,
         {"/sys/class/devfreq/soc:qcom,cpu0-cpu-ddr-latfloor/min_freq",
          "/sys/class/devfreq/soc:qcom,cpu6-cpu-ddr-latfloor/min_freq",
          "/sys/class/devfreq/soc:qcom,cpu7-cpu-ddr-latfloor/min_freq"}},
        {"latfloor max",
         kCpuDdrLatfloorMaxRow,
         {"/sys/class/devfreq/soc:qcom,cpu0-cpu-ddr-latfloor/max_freq",
          "/sys/class/devfreq/soc:qcom,cpu6-cpu-ddr-latfloor/max_freq",
          "/sys/class/devfreq/soc:qcom,cpu7-cpu-ddr-latfloor/max_freq"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All nodes of the row start empty again for each index, so a write that lands on a
        // neighbour shows up in the inner loop.
        for (size_t i = 0; i < c.nodes.size(); ++i) {
            device::TestRoot root;
            for (const char* node : c.nodes) ASSERT_TRUE(root.write(node, ""));
            LogCapture cap(false);
            writeIndexedNode(c.row, static_cast<int32_t>(i), "1200000");
            for (size_t j = 0; j < c.nodes.size(); ++j) {
                // The indices are added to the failure message because the trace names just the
                // row: "1 0" means that writing cluster 1 went wrong at node 0.
                EXPECT_EQ(root.read(c.nodes[j]), i == j ? "1200000" : "") << i << " " << j;
            }
            // The indexed writers pass logValue as false, so a successful write is silent.
            EXPECT_FALSE(cap.contains("NrmsHalService write file"));
        }
        const int32_t size = static_cast<int32_t>(c.nodes.size());
        // The row's own size is the first index past the end: 2 for the two-node rows and 3 for
        // the three-node ones. INT32_MAX and -1 cover the far ends.
        for (int32_t bad : {-1, size, INT32_MAX}) {
            device::TestRoot root;
            for (const char* node : c.nodes) ASSERT_TRUE(root.write(node, ""));
            LogCapture cap(false);
            writeIndexedNode(c.row, bad, "1200000");
            EXPECT_TRUE(
                logged(cap, ANDROID_LOG_ERROR, "invalid cluster " + std::to_string(bad) + " ."));
            // A refused index must leave the whole row alone, not fall back to some other cluster.
            for (const char* node : c.nodes) EXPECT_EQ(root.read(node), "");
        }
    }
}

// Unlike fpsgo, the indexed writers do not refuse an empty value. It goes through the open to a
// zero-byte write, which is reported as failed.
TEST(NrmsIndexedWriters, EmptyValueIsWrittenAsZeroBytes) {
    device::TestRoot root;
    const char* node = "/sys/class/devfreq/soc:qcom,cpu0-cpu-llcc-lat/max_freq";
    ASSERT_TRUE(root.write(node, ""));
    LogCapture cap(false);
    writeIndexedNode(kCpuLlccLatMaxRow, 0, "");
    EXPECT_EQ(root.read(node), "");
    EXPECT_TRUE(cap.contains(std::string("write file ") + node + " failed.("));
}

TEST(NrmsHyst, ParsesLikeDecimalScanfAndStopsAtTheFirstNonNumber) {
    using V = std::array<int32_t, 6>;
    // count is the number of converted items, negative ones included, so "10 -1 3" counts 3
    // although its -1 equals the filler. The cases also cover a seventh number being ignored,
    // signs that serve as separators, and both ends of the int32 range with the first value beyond
    // them.
    struct Case {
        const char* text;
        int count;
        V values;
    } cases[] = {
        {"10 -1 3", 3, {10, -1, 3, -1, -1, -1}},
        {"0 0 0 0 0 0", 6, {0, 0, 0, 0, 0, 0}},
        {"1 2 3 4 5 6 7", 6, {1, 2, 3, 4, 5, 6}},
        {"abc", 0, {-1, -1, -1, -1, -1, -1}},
        {"7 x 9", 1, {7, -1, -1, -1, -1, -1}},
        {" \t\n+12\n", 1, {12, -1, -1, -1, -1, -1}},
        {"10-1+2", 3, {10, -1, 2, -1, -1, -1}},
        {"- 5", 0, {-1, -1, -1, -1, -1, -1}},
        {"2147483647 -2147483648", 2, {INT32_MAX, INT32_MIN, -1, -1, -1, -1}},
        // Out of int32 range: refused, not wrapped into some other number.
        {"4 2147483648 5", 1, {4, -1, -1, -1, -1, -1}},
        {"-2147483649 5", 0, {-1, -1, -1, -1, -1, -1}},
        {"99999999999999999999999 1", 0, {-1, -1, -1, -1, -1, -1}},
        {"4294967306", 0, {-1, -1, -1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        V out;
        // A value that the parser never uses as filler shows that all six positions are set on
        // each call, even when nothing is converted.
        out.fill(77);
        EXPECT_EQ(parseHystValues(c.text, out), c.count);
        EXPECT_EQ(out, c.values);
    }
}

// Gives each test the six hysteresis nodes with the content "keep", so an untouched node can be
// told from a written one.
class NrmsHystWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        for (size_t i = 0; i < kHwmonHystRow.size; ++i) {
            ASSERT_TRUE(root.write(kHwmonHystRow.paths[i], "keep"));
        }
    }
    // Reads the nodes back in row order, so the result can be compared with a list by position.
    std::vector<std::string> contents() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < kHwmonHystRow.size; ++i) {
            out.push_back(root.read(kHwmonHystRow.paths[i]));
        }
        return out;
    }
    device::TestRoot root;
};

// A skipped number must not shift the later ones: in "10 -1 3" the 3 goes to the third node, not
// the second.
TEST_F(NrmsHystWrite, WritesEachNonNegativeNumberToItsPosition) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"10 -1 3", {"10", "keep", "3", "keep", "keep", "keep"}},
        {"7 x 9", {"7", "keep", "keep", "keep", "keep", "keep"}},
        {"1 2 3 4 5 6", {"1", "2", "3", "4", "5", "6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Called again by hand because the fixture runs it once per test, while each case needs
        // the nodes back at "keep".
        SetUp();
        writeHwmonHystOpt(c.text);
        // Without truncation a shorter number overwrites only the start of "keep".
        std::vector<std::string> expected;
        for (const auto& e : c.expected) {
            // Adds what is left of the old content after an overwrite: "10" becomes "10ep" and "7"
            // becomes "7eep". Untouched nodes stay "keep".
            expected.push_back(e == "keep" ? e : e + std::string("keep").substr(e.size()));
        }
        EXPECT_EQ(contents(), expected);
    }
}

TEST_F(NrmsHystWrite, SixZerosAreWrittenInRowOrder) {
    // Emptied first, so that the content afterwards is the written "0" alone without a rest of
    // "keep".
    for (size_t i = 0; i < kHwmonHystRow.size; ++i) root.write(kHwmonHystRow.paths[i], "");
    LogCapture cap(false);
    writeHwmonHystOpt("0 0 0 0 0 0");
    EXPECT_EQ(contents(), std::vector<std::string>(6, "0"));
    std::vector<std::string> order;
    for (const auto& e : cap.entries()) order.push_back(e.message);
    std::vector<std::string> expected;
    for (size_t i = 0; i < kHwmonHystRow.size; ++i) {
        expected.push_back(std::string("NrmsHalService write file ") + kHwmonHystRow.paths[i] +
                           " - 0.");
    }
    // Comparing the full list of messages fixes the order of the writes and also rules out any
    // extra log line, such as a failure.
    EXPECT_EQ(order, expected);
}

// The three texts end without a usable number for different reasons: not a number, negative, and
// beyond int32. All are silent, while the empty text is refused with an error.
TEST_F(NrmsHystWrite, NothingToWrite) {
    for (const char* text : {"abc", "-1 -1", "99999999999"}) {
        SCOPED_TRACE(text);
        LogCapture cap(false);
        writeHwmonHystOpt(text);
        EXPECT_EQ(contents(), std::vector<std::string>(6, "keep"));
        EXPECT_TRUE(cap.entries().empty());
    }
    LogCapture cap(false);
    writeHwmonHystOpt("");
    EXPECT_TRUE(logged(cap, ANDROID_LOG_ERROR, "stingValue is empty"));
    EXPECT_EQ(contents(), std::vector<std::string>(6, "keep"));
}

// Positions 1 and 2 fail in different ways, and position 3 must still receive the fourth number,
// so a failure neither ends the loop nor moves the numbers up.
TEST_F(NrmsHystWrite, AFailingNodeDoesNotStopTheOthers) {
    root.remove(kHwmonHystRow.paths[1]);
    // A FIFO is no node: refused at once.
    root.remove(kHwmonHystRow.paths[2]);
    // The FIFO has no reader, so a plain blocking open for writing would wait here. The test
    // expects an immediate error instead.
    ASSERT_EQ(0, mkfifo(root.host(kHwmonHystRow.paths[2]).c_str(), 0600));
    LogCapture cap(false);
    writeHwmonHystOpt("1 2 3 4");
    EXPECT_TRUE(logged(
        cap, ANDROID_LOG_ERROR,
        std::string("open ") + kHwmonHystRow.paths[1] + " failed(No such file or directory)"));
    EXPECT_TRUE(logged(
        cap, ANDROID_LOG_ERROR,
        std::string("open ") + kHwmonHystRow.paths[2] + " failed(No such device or address)"));
    EXPECT_EQ(root.read(kHwmonHystRow.paths[0]), "1eep");
    // The removed node must not come back as a new file.
    EXPECT_FALSE(root.exists(kHwmonHystRow.paths[1]));
    EXPECT_EQ(root.read(kHwmonHystRow.paths[3]), "4eep");
}

}  // namespace
