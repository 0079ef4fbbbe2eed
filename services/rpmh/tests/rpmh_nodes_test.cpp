/*
 * Checks the node readers directly, without the service object, against files, directories and
 * FIFOs placed under a temporary device root. The RpmhNodes tests cover readDeviceNode with the
 * fixed node paths, the RpmhCallerPath tests cover readCallerPath and getStringFromFile with paths
 * a caller might send. A test makes its root before it reads, because the readers resolve their
 * paths under it.
 */
#include <device/test_root.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <log/log.h>
#include <log/log_capture.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "RpmhNodes.h"

using namespace vendor::nuvex::hardware::rpmh::V1_0::implementation;
using nuvex::log::LogCapture;

namespace {

// True if some entry matches in full: debug priority, empty tag and exactly this message.
bool loggedUntagged(const LogCapture& cap, const std::string& message) {
    for (const auto& e : cap.entries()) {
        if (e.priority == ANDROID_LOG_DEBUG && e.tag.empty() && e.message == message) return true;
    }
    return false;
}

TEST(RpmhNodes, TextIsTheReadWithLineFeedsAsCommas) {
    // Five bytes a line up to 1500, so the cut at 1024 falls inside a line: 204 whole lines make
    // 1020 bytes and the text ends in "line" with no comma.
    std::string big;
    while (big.size() < 1500) big += "line\n";
    // Count and text are checked apart because they differ once a zero byte occurs: the count
    // covers the whole read, the text stops at the zero byte. Those rows pass an explicit length,
    // since a plain literal would end at its first zero byte.
    struct Case {
        const char* name;
        std::string content;
        int32_t count;
        std::string text;
    } cases[] = {
        {"two lines", "a\nb\n", 4, "a,b,"},
        {"no line feed", "APSS", 4, "APSS"},
        {"past the buffer", big, 1024,
         [&] {
             std::string t = big.substr(0, 1024);
             for (char& ch : t) ch = ch == '\n' ? ',' : ch;
             return t;
         }()},
        {"exactly the buffer", std::string(1024, 'x'), 1024, std::string(1024, 'x')},
        {"zero byte inside", std::string("ab\ncd\0e\nf", 9), 9, "ab,cd"},
        {"zero byte first", std::string("\0\n", 2), 2, ""},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device::TestRoot root;
        ASSERT_TRUE(root.write(kMpssSleepInfoNode, c.content));
        LogCapture cap(false);
        StatsText got = readDeviceNode(kMpssSleepInfoNode);
        EXPECT_EQ(got.count, c.count);
        EXPECT_EQ(got.text, c.text);
        // A read that succeeds logs nothing, and neither does an empty file, whose count of 0 is
        // no failure.
        EXPECT_TRUE(cap.entries().empty());
    }
}

TEST(RpmhNodes, FailuresGiveTheirSentinelsAndEmptyText) {
    device::TestRoot root;
    {
        LogCapture cap(false);
        StatsText got = readDeviceNode(kWcnInfoNode);
        EXPECT_EQ(got.count, static_cast<int32_t>(0x80000000u));
        EXPECT_EQ(got.text, "");
        EXPECT_TRUE(loggedUntagged(
            cap, std::string("open ") + kWcnInfoNode + " failed! err:No such file or directory"));
    }
    // A directory in the node's place opens but cannot be read, which reaches the second sentinel
    // instead of the first.
    ASSERT_TRUE(root.mkdirs(kWcnInfoNode));
    {
        LogCapture cap(false);
        StatsText got = readDeviceNode(kWcnInfoNode);
        EXPECT_EQ(got.count, static_cast<int32_t>(0x80000002u));
        EXPECT_EQ(got.text, "");
        EXPECT_TRUE(loggedUntagged(cap, "read no content! size:-1"));
    }
}

// The device's own nodes are opened without waiting, as regular files: a FIFO in a node's place
// answers as a node that does not open, at once, whether a writer comes or not.
TEST(RpmhNodes, AFifoAtADeviceNodeIsNoNode) {
    device::TestRoot root;
    // mkfifo creates no parent folders, so the node's folder must exist first.
    ASSERT_TRUE(root.mkdirs("/proc/rpmh_modem"));
    const std::string fifo = root.host(kMpssSleepInfoNode);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    StatsText got;
    EXPECT_TRUE(
        device::returnsPromptly([&] { got = readDeviceNode(kMpssSleepInfoNode); }, {fifo}));
    EXPECT_EQ(got.count, kOpenFailed);
    EXPECT_EQ(got.text, "");
}

TEST(RpmhNodes, SimulatedDeviceAnswersEveryNode) {
    device::TestRoot root(/*withTree=*/true);
    for (const char* node : {kRpmMasterStatsNode, kMpssSleepInfoNode, kKernelWakelockTimeNode,
                             kKernelWakelockSourceNode, kApWakelockSourceNode,
                             kWakeStasticsResetNode, kModemInfoNode, kWcnInfoNode}) {
        SCOPED_TRACE(node);
        StatsText got = readDeviceNode(node);
        // Any positive count will do here; the test depends on the simulated tree having content
        // for each node, not on what it says.
        EXPECT_GT(got.count, 0);
        EXPECT_EQ(got.text.find('\n'), std::string::npos);
    }
}

TEST(RpmhCallerPath, ResolvesUnderTheDeviceRoot) {
    device::TestRoot root;
    // The file has 2001 bytes and one read takes 1024, so the closing line feed is never reached
    // and no comma appears in the text.
    ASSERT_TRUE(root.write("/data/vendor/stats.txt", std::string(2000, 'q') + "\n"));
    StatsText got = readCallerPath("/data/vendor/stats.txt");
    EXPECT_EQ(got.count, 1024);
    EXPECT_EQ(got.text, std::string(1024, 'q'));
    // A relative path and one that climbs above the root both land on the same file: ".." at the
    // device root stays there.
    EXPECT_EQ(readCallerPath("data/vendor/stats.txt").count, 1024);
    EXPECT_EQ(readCallerPath("/data/../../../data/vendor/stats.txt").count, 1024);

    // A host path means nothing on the device, and no path leaves it.
    EXPECT_EQ(readCallerPath(root.host("/data/vendor/stats.txt").c_str()).count, kOpenFailed);
    // The climb stops at the device root, and this root has no /etc/hostname, so the open fails
    // even where the host has such a file.
    EXPECT_EQ(readCallerPath("/../../../../../../../../etc/hostname").count, kOpenFailed);
    EXPECT_EQ(readCallerPath("").count, kOpenFailed);
    EXPECT_EQ(readCallerPath("/data").count, kReadFailed);
}

TEST(RpmhCallerPath, FifoNeverBlocks) {
    device::TestRoot root;
    std::string fifo = root.host("/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Nobody writes: an ordinary open would wait for a writer forever.
    StatsText none = readCallerPath("/fifo");
    // With no writer, a non-blocking open for reading succeeds and the read reports end of file at
    // once: 0 bytes, not a failure.
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.text, "");

    // A writer that sends nothing: the read would wait for data.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The reader must be open first: a non-blocking open for writing fails on a FIFO that nobody
    // reads.
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // With a writer connected but no data, the non-blocking read fails instead of reporting end of
    // file, so the answer is kReadFailed and not 0.
    EXPECT_EQ(readCallerPath("/fifo").count, static_cast<int32_t>(0x80000002u));

    // The test's own reader never reads, so these four bytes wait in the FIFO for the descriptor
    // that readCallerPath opens.
    ASSERT_EQ(write(writer, "x\ny\n", 4), 4);
    StatsText data = readCallerPath("/fifo");
    EXPECT_EQ(data.count, 4);
    EXPECT_EQ(data.text, "x,y,");
    close(writer);
    close(reader);
}

TEST(RpmhCallerPath, GetStringFromFileFillsTheCallersBuffer) {
    device::TestRoot root;
    ASSERT_TRUE(root.write("/f", "1\n2"));
    char buf[kStatsBufferSize] = {};
    EXPECT_EQ(getStringFromFile("/f", buf), 3);
    // The line feed is still there, since only the StatsText readers turn it into a comma. The
    // function adds no terminator either: the string ends because the buffer was zeroed
    // beforehand.
    EXPECT_EQ(std::string(buf), "1\n2");
}

}  // namespace
