// The service program as a process of a simulated device: records and files saved through it,
// what a full device or a dying process leaves of them, and what no caller's path reaches. What
// every program does (registering, a refused registration) is tested once for all in
// services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Transmessge.h"

namespace {

using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::transmessage::V1_0::ITransmessge;

using Bytes = std::vector<uint8_t>;

const std::string kUsage = "/mnt/vendor/voskreserve/media/log/usage/";

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

mode_t modeOf(const std::string& hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> namesIn(const std::string& hostDir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(hostDir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct TransmessageProgram : service_testing::ProgramTest<ITransmessge> {
    TransmessageProgram()
        : ProgramTest(
              {"vendor.nuvex.hardware.transmessage@1.0-service", ITransmessge::descriptor}) {}

    // The bytes a call hands its callback ("?" when it hands none).
    template <typename Call>
    static std::string answered(Call call) {
        std::string got = "?";
        EXPECT_TRUE(
            call([&](const hidl_vec<uint8_t>& b) { got.assign(b.begin(), b.end()); }).isOk());
        return got;
    }
    std::string record(const std::string& name) {
        return answered([&](auto cb) { return remote->readVoskUsageRecords(1008, name, cb); });
    }
    std::string readFile(const std::string& path) {
        return answered([&](auto cb) { return remote->readVoskFile(path, 0, 64, cb); });
    }
    std::string list(const std::string& dir) {
        return answered([&](auto cb) { return remote->achieveFileListName(dir, cb); });
    }
    int32_t save(const std::string& path, bool append, const std::string& data) {
        return remote->saveVoskFile(1, path, 0, append, static_cast<int32_t>(data.size()),
                                    bytesOf(data));
    }
    // Limits the size of the files the program writes, as a full device would.
    void limitFileSize(rlim_t bytes) {
        rlimit limit{bytes, RLIM_INFINITY};
        ASSERT_EQ(0, prlimit(running.pid(), RLIMIT_FSIZE, &limit, nullptr));
    }
};

TEST_F(TransmessageProgram, RecordsSavedRemotelyReadBackFromAnotherProcess) {
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "usage.txt", "screen_on 12", true));
    EXPECT_EQ(root.read(kUsage + "usage.txt"), "screen_on 12\n");
    EXPECT_EQ(record("usage.txt"), "screen_on 12\n");
}

TEST_F(TransmessageProgram, AReplacedRecordKeepsItsMode) {
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "m.txt", "first", true));
    EXPECT_EQ(modeOf(root.host(kUsage + "m.txt")), 0600u);
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "m.txt", "second", false));
    EXPECT_EQ(root.read(kUsage + "m.txt"), "second");
    EXPECT_EQ(modeOf(root.host(kUsage + "m.txt")), 0600u);
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "n.txt", "new", false));
    EXPECT_EQ(modeOf(root.host(kUsage + "n.txt")), 0664u);
}

TEST_F(TransmessageProgram, RecordNamesReachIntoFoldersOfTheRecordDirectory) {
    ASSERT_TRUE(root.mkdirs(kUsage + "sub"));
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "sub/x.txt", "x", true));
    EXPECT_EQ(root.read(kUsage + "sub/x.txt"), "x\n");
    EXPECT_EQ(record("sub/x.txt"), "x\n");
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "sub/x.txt", "y", false));
    EXPECT_EQ(record("sub/x.txt"), "y");
    // Steps that stay where they are name the same record.
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "./sub//x.txt", "z", true));
    EXPECT_EQ(record("sub/./x.txt"), "yz\n");
    for (const char* refused : {"../x.txt", "sub/../../x.txt", "sub/../x.txt", "/data/x.txt",
                                "none/x.txt", "sub/", "sub/."}) {
        EXPECT_FALSE(remote->saveVoskUsageRecords(1008, refused, "z", true)) << refused;
    }
    EXPECT_FALSE(root.exists("/mnt/vendor/voskreserve/media/log/x.txt"));
    EXPECT_FALSE(root.exists("/data/x.txt"));
}

TEST_F(TransmessageProgram, FilesWithTheLongestNamesAreReplaced) {
    for (size_t length : {249u, 255u}) {
        std::string path = "/data/long/" + std::string(length, 'n');
        ASSERT_TRUE(root.write(path, "old"));
        EXPECT_EQ(3, save(path, false, "new")) << length;
        EXPECT_EQ(root.read(path), "new") << length;
        EXPECT_EQ(namesIn(root.host("/data/long")).size(), 1u) << length;
        ASSERT_TRUE(root.remove(path));
    }
}

// How the program takes SIGXFSZ, set in this process for its start, which hands it on.
struct FileSizeSignal {
    explicit FileSizeSignal(sighandler_t handler) { previous = signal(SIGXFSZ, handler); }
    ~FileSizeSignal() { signal(SIGXFSZ, previous); }
    sighandler_t previous;
};

// The signal takes its default course: a write past the file-size limit kills the program.
struct DyingTransmessageProgram : FileSizeSignal, TransmessageProgram {
    DyingTransmessageProgram() : FileSizeSignal(SIG_DFL) {}
};

TEST_F(DyingTransmessageProgram, AReplaceCutShortByDeathLeavesNothingBehind) {
    ASSERT_TRUE(root.write("/data/k/f", "old content"));
    rlimit noCore{0, 0};
    ASSERT_EQ(0, prlimit(running.pid(), RLIMIT_CORE, &noCore, nullptr));
    limitFileSize(65536);
    EXPECT_FALSE(remote->saveVoskFile(1, "/data/k/f", 0, false, 65537, Bytes(65537, 'n')).isOk());
    int status = running.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(namesIn(root.host("/data/k")), std::vector<std::string>{"f"});
    EXPECT_EQ(root.read("/data/k/f"), "old content");
}

// The signal is ignored: a write past the file-size limit fails, or stops short, as on a full
// device. Files are made larger than what the program logs, so its log still takes every line.
struct LimitedTransmessageProgram : FileSizeSignal, TransmessageProgram {
    LimitedTransmessageProgram() : FileSizeSignal(SIG_IGN) {}
    static constexpr size_t kFill = 65536;
    const std::string kFilled = std::string(kFill - 1, 'r') + "\n";
};

TEST_F(LimitedTransmessageProgram, AnAppendNotStoredWholeLeavesTheRecordAsItWas) {
    ASSERT_TRUE(root.write(kUsage + "a.txt", kFilled));
    limitFileSize(kFill + 5);
    EXPECT_FALSE(remote->saveVoskUsageRecords(1008, "a.txt", "0123456789", true));
    EXPECT_EQ(root.read(kUsage + "a.txt"), kFilled);
    limitFileSize(RLIM_INFINITY);
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "a.txt", "next", true));
    EXPECT_EQ(root.read(kUsage + "a.txt"), kFilled + "next\n");
}

TEST_F(LimitedTransmessageProgram, AnAppendNotStoredAfterRotationPutsBothGenerationsBack) {
    const std::string full(0xC0000, 'f');
    // Without an older generation, and with one that the rotation would replace.
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "with an older generation" : "alone");
        ASSERT_TRUE(root.write(kUsage + "r.txt", full));
        if (older) {
            ASSERT_TRUE(root.write(kUsage + "pre_r.txt", "older\n"));
        }
        // The new file begun for the record takes only part of it.
        limitFileSize(512);
        EXPECT_FALSE(remote->saveVoskUsageRecords(1008, "r.txt", std::string(1000, 'n'), true));
        limitFileSize(RLIM_INFINITY);
        EXPECT_EQ(root.read(kUsage + "r.txt"), full);
        std::vector<std::string> names{".keep"};
        if (older) names.push_back("pre_r.txt");
        names.push_back("r.txt");
        EXPECT_EQ(namesIn(root.host(kUsage)), names);
        if (older) {
            EXPECT_EQ(root.read(kUsage + "pre_r.txt"), "older\n");
        }
        EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "r.txt", "next", true));
        EXPECT_EQ(root.read(kUsage + "r.txt"), "next\n");
        EXPECT_EQ(root.read(kUsage + "pre_r.txt"), full);
        ASSERT_TRUE(root.remove(kUsage + "pre_r.txt"));
    }
}

TEST_F(LimitedTransmessageProgram, AFailedReplaceKeepsTheRecordAndSaysTheWriteFailed) {
    ASSERT_TRUE(root.write(kUsage + "b.txt", "old\n"));
    limitFileSize(kFill);
    EXPECT_FALSE(remote->saveVoskUsageRecords(1008, "b.txt", std::string(kFill + 1, 'n'), false));
    EXPECT_EQ(root.read(kUsage + "b.txt"), "old\n");
    EXPECT_EQ(namesIn(root.host(kUsage)), (std::vector<std::string>{".keep", "b.txt"}));
    std::string err = running.err();
    EXPECT_NE(err.find("write failed! size:-1"), std::string::npos) << err;
    EXPECT_EQ(err.find("b.txt failed!"), std::string::npos) << err;
}

TEST_F(LimitedTransmessageProgram, AFileWriteStoppedPartWayAnswersWhatWasStored) {
    ASSERT_TRUE(root.write("/data/f", kFilled));
    limitFileSize(kFill + 6);
    EXPECT_EQ(6, save("/data/f", true, std::string(64, 'a')));
    EXPECT_EQ(root.read("/data/f"), kFilled + "aaaaaa");
    EXPECT_EQ(-1, save("/data/f", true, "b"));
}

TEST_F(TransmessageProgram, LinksInsideTheRootNeverLeadOutOfIt) {
    service_testing::HostFolder host;
    std::vector<std::string> links = host.linkFrom(root);
    ASSERT_FALSE(links.empty());
    // A link inside the root names a path of the device.
    ASSERT_TRUE(root.write("/data/real/f", "device"));
    ASSERT_TRUE(root.link("/data/in", "/data/real"));
    EXPECT_EQ(readFile("/data/in/f"), "device");

    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        EXPECT_EQ(readFile(link + "/secret"), "");
        EXPECT_EQ(-1, static_cast<int32_t>(remote->getFileSize(link + "/secret")));
        EXPECT_EQ(list(link), "");
        EXPECT_EQ(-1, save(link + "/secret", true, "x"));
        EXPECT_EQ(-1, save(link + "/new", false, "x"));
        EXPECT_FALSE(remote->makeDir(link + "/made"));
        EXPECT_TRUE(remote->deleteFile(link + "/secret"));  // nothing there to delete
    }
    EXPECT_TRUE(host.untouched());
}

// A FIFO in a record folder fails the calls that meet it at once, whether they append, replace or
// read; the only pool thread is free for the next call.
TEST_F(TransmessageProgram, AFifoInARecordFolderHoldsNoCall) {
    ASSERT_EQ(0, mkfifo(root.host(kUsage + "f.txt").c_str(), 0666));
    for (bool append : {true, false}) {
        EXPECT_TRUE(answers([&] {
            EXPECT_FALSE(
                remote->saveVoskUsageRecords(1008, "f.txt", "x", append).withDefault(true));
        })) << append;
    }
    EXPECT_TRUE(answers([&] { EXPECT_EQ(record("f.txt"), ""); }));
    EXPECT_TRUE(answers([&] {
        EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "g.txt", "y", true).withDefault(false));
    }));
    EXPECT_EQ(record("g.txt"), "y\n");
}

// A record append adds its line and nothing else: whatever a record file holds before, ended by a
// newline or not, stored by a record save or by a caller, stays byte for byte.
TEST_F(TransmessageProgram, ARecordAppendKeepsEveryByteBeforeIt) {
    const std::string file = kUsage + "t.txt";
    const struct {
        const char* what;
        std::function<void()> before;
        std::string after;
    } cases[] = {
        {"a record replaced, a caller's append",
         [&] {
             EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "t.txt", "AB", false));
             EXPECT_EQ(2, save(file, true, "CD"));
         },
         "ABCDEF\n"},
        {"a caller's file, replaced and appended",
         [&] {
             EXPECT_EQ(11, save(file, false, "hello world"));
             EXPECT_EQ(11, save(file, false, "hello world"));
             EXPECT_EQ(7, save(file, true, "caller!"));
         },
         "hello worldcaller!EF\n"},
        {"a record replaced with lines",
         [&] { EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "t.txt", "one\ntwo", false)); },
         "one\ntwoEF\n"},
        {"lines and half of one, written by another",
         [&] { ASSERT_TRUE(root.write(file, "ID1:whole\nID2:half a reco")); },
         "ID1:whole\nID2:half a recoEF\n"},
        {"whole lines", [&] { ASSERT_TRUE(root.write(file, "ID1:whole\n")); }, "ID1:whole\nEF\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(root.remove(file) || !root.exists(file));
        c.before();
        EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "t.txt", "EF", true));
        EXPECT_EQ(root.read(file), c.after);
        EXPECT_EQ(record("t.txt"), c.after);
    }
}

// The names of a listing, in order.
std::vector<std::string> listed(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream in(listing);
    for (std::string name; std::getline(in, name, '#');) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// A pid that no process has any more.

// Callers' files are kept and listed whatever their names, also names the service once gave its
// temporaries, of processes that run or not, and names it gives them now: its temporaries live
// where no caller's path reaches.
TEST_F(TransmessageProgram, CallersFilesOfAnyNameAreKeptAndListed) {
    const std::vector<std::string> names = {
        ".tmsg-" + std::to_string(hwtransport_testing::endedPid()) + "-0",
        ".tmsg-" + std::to_string(getpid()) + "-0",
        "temp-0123456789abcdef",
        "aside-0123456789abcdef",
        "note",
        "note.new"};
    for (const std::string& dir : {kUsage, kUsage + "sub/", std::string("/data/k/")}) {
        ASSERT_TRUE(root.mkdirs(dir));
        for (const std::string& name : names) {
            ASSERT_EQ(9, save(dir + name, false, "stored 9:")) << dir + name;
        }
    }
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "r.txt", "record", true));
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "r.txt", "replaced", false));
    // Its start after a death sweeps what is its own only.
    running.stop();
    service_testing::RunningProgram again(running.program(), root.dir());
    ASSERT_TRUE(again.ready()) << again.err();
    remote = ITransmessge::tryGetService("default");
    ASSERT_NE(remote, nullptr);
    std::vector<std::string> usage = {"/.keep", "/r.txt"}, data;
    for (const std::string& name : names) {
        usage.push_back("/" + name);
        usage.push_back("/sub/" + name);
        data.push_back("/" + name);
    }
    std::sort(usage.begin(), usage.end());
    std::sort(data.begin(), data.end());
    EXPECT_EQ(listed(list(kUsage)), usage);
    EXPECT_EQ(listed(list("/data/k")), data);
    for (const std::string& dir : {kUsage, kUsage + "sub/", std::string("/data/k/")}) {
        for (const std::string& name : names) {
            EXPECT_EQ(root.read(dir + name), "stored 9:") << dir + name;
        }
    }
    EXPECT_EQ(record("r.txt"), "replaced");
}

// Whether every line of err that holds text carries the header of the program's own line: its
// pid and its tag.
bool everyLineOwnedBy(const std::string& err, const std::string& text, pid_t pid,
                      const std::string& tag) {
    std::istringstream in(err);
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) == std::string::npos) continue;
        found = true;
        std::istringstream fields(line);
        std::string date, time, tid, priority, lineTag;
        pid_t linePid = 0;
        fields >> date >> time >> linePid >> tid >> priority >> lineTag;
        if (linePid != pid || lineTag != tag + ":") return false;
    }
    return found;
}

// A caller's path that holds a line break and a log header logs as the program's own lines,
// never as a line of another component; other control characters reach the log escaped.
TEST_F(TransmessageProgram, ACallersTextCannotForgeALogLine) {
    const std::string forged = "01-01 00:00:00.000     1     1 F init    : forged";
    EXPECT_EQ(readFile("/data/none\n" + forged + "\r\x1b[1A" + forged), "");
    std::string err = running.err();
    EXPECT_TRUE(everyLineOwnedBy(err, "forged", running.pid(), "TransmessgeService")) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos);
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

}  // namespace
