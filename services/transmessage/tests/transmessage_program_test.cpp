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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Transmessge.h"
#include "TransmessgeNotes.h"

namespace {

using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::transmessage::V1_0::ITransmessge;
using ::vendor::nuvex::hardware::transmessage::V1_0::implementation::kOwnDir;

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
    // Starts the program again, as the device does after it ended.
    void startAgain() {
        remote = nullptr;
        again.reset();
        running.stop();
        again = std::make_unique<service_testing::RunningProgram>(running.program(), root.dir());
        ASSERT_TRUE(again->ready()) << again->err();
        remote = ITransmessge::tryGetService(running.program().instance);
        ASSERT_NE(remote, nullptr);
    }
    // What the program started last wrote to its log.
    std::string log() const { return again ? again->err() : running.err(); }

    std::unique_ptr<service_testing::RunningProgram> again;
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
    EXPECT_EQ(record("sub/./x.txt"), "y\nz\n");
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
// newline or not, stored by a record save or by a caller, stays byte for byte, and the record
// starts a line of its own, so that a reader of lines finds it.
TEST_F(TransmessageProgram, ARecordAppendKeepsEveryByteBeforeItAndStartsItsOwnLine) {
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
         "ABCD\nEF\n"},
        {"a caller's file, replaced and appended",
         [&] {
             EXPECT_EQ(11, save(file, false, "hello world"));
             EXPECT_EQ(11, save(file, false, "hello world"));
             EXPECT_EQ(7, save(file, true, "caller!"));
         },
         "hello worldcaller!\nEF\n"},
        {"a record replaced with lines",
         [&] { EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "t.txt", "one\ntwo", false)); },
         "one\ntwo\nEF\n"},
        {"lines and half of one, written by another",
         [&] { ASSERT_TRUE(root.write(file, "ID1:whole\nID2:half a reco")); },
         "ID1:whole\nID2:half a reco\nEF\n"},
        {"lines and half of one, saved by a caller",
         [&] { EXPECT_EQ(32, save(file, false, "ID1:whole record\nID2:half a reco")); },
         "ID1:whole record\nID2:half a reco\nEF\n"},
        {"whole lines", [&] { ASSERT_TRUE(root.write(file, "ID1:whole\n")); }, "ID1:whole\nEF\n"},
        {"nothing", [&] { ASSERT_TRUE(root.write(file, "")); }, "EF\n"},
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
    startAgain();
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

// The entries of the own folder moved aside, by name.
std::vector<std::string> setAside(const device::TestRoot& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root.host(kOwnDir), ec)) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, 9, "setaside-") == 0) names.push_back(name);
    }
    return names;
}

// Something put where the service keeps its own files, and how to tell it where it was moved.
struct Planted {
    const char* what;
    std::function<bool()> plant;
    std::function<bool(const std::string&)> movedAside;  // given the host path it went to
};

// Whatever stands at the path of the undo note, or of the next one, and is no regular file is
// moved aside, whole, into a name of the service's own folder, and the log says where: from its
// start the program appends to existing records. A note that cannot be read is removed.
TEST_F(TransmessageProgram, WhatIsNoNoteAtTheNotesPathIsMovedAsideAndRecordsAppend) {
    const std::string own = kOwnDir;
    service_testing::HostFolder host;
    auto keptInside = [](const std::string& at) {
        return hwtransport_testing::readFile(at + "/kept") == "kept";
    };
    const Planted cases[] = {
        {"a folder at the note's path", [&] { return root.write(own + "/note/kept", "kept"); },
         keptInside},
        {"a FIFO at the note's path",
         [&] { return mkfifo(root.host(own + "/note").c_str(), 0600) == 0; },
         [&](const std::string& at) { return S_ISFIFO(service_testing::HostFolder::modeOf(at)); }},
        {"a link out of the root at the note's path",
         [&] { return root.link(own + "/note", host.file()); },
         [&](const std::string& at) { return std::filesystem::read_symlink(at) == host.file(); }},
        {"a link to the record at the note's path",
         [&] { return root.link(own + "/note", "../media/log/usage/a.txt"); },
         [&](const std::string& at) { return std::filesystem::is_symlink(at); }},
        {"a folder at the next note's path",
         [&] { return root.write(own + "/note.new/kept", "kept"); }, keptInside},
        {"a note that cannot be read", [&] { return root.write(own + "/note", "no note\n"); },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(root.host(own), ec);
        ASSERT_EQ(0, mkdir(root.host(own).c_str(), 0700));
        ASSERT_TRUE(c.plant());
        ASSERT_TRUE(root.write(kUsage + "a.txt", "A\n"));
        startAgain();
        EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "a.txt", "B", true));
        EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "a.txt", "C", true));
        EXPECT_EQ(root.read(kUsage + "a.txt"), "A\nB\nC\n");
        EXPECT_FALSE(root.exists(own + "/note"));
        EXPECT_FALSE(root.exists(own + "/note.new"));
        const std::vector<std::string> aside = setAside(root);
        if (c.movedAside) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(c.movedAside(root.host(own + "/" + aside[0])));
            EXPECT_NE(log().find("moved aside to " + own + "/" + aside[0]), std::string::npos)
                << log();
        } else {
            EXPECT_TRUE(aside.empty());
            EXPECT_NE(log().find(own + "/note cannot be read: removed"), std::string::npos)
                << log();
        }
    }
    EXPECT_TRUE(host.untouched());
}

// What stands at the path of the service's own folder and is no folder of the service (a file, a
// link out of the root or to a folder in it, a folder of another user or one others may write) is
// moved aside, whole, into the folder the service makes in its place: records and callers' files
// are saved as before, and nothing the planted folder holds is taken for a note of the service.
// The folder the service made stays as it is.
TEST_F(TransmessageProgram, WhatIsNoFolderOfTheServiceAtItsFoldersPathIsMovedAside) {
    const std::string own = kOwnDir;
    service_testing::HostFolder host;
    auto folder = [&](uid_t uid, mode_t mode) {
        return root.write(own + "/note", "no note of the service\n") &&
               chown(root.host(own).c_str(), uid, 0) == 0 &&
               chmod(root.host(own).c_str(), mode) == 0;
    };
    auto keeps = [&](const std::string& at) {
        return hwtransport_testing::readFile(at + "/note") == "no note of the service\n";
    };
    const Planted cases[] = {
        {"a file", [&] { return root.write(own, "x"); },
         [&](const std::string& at) { return hwtransport_testing::readFile(at) == "x"; }},
        {"a link out of the root", [&] { return root.link(own, host.dir); },
         [&](const std::string& at) { return std::filesystem::read_symlink(at) == host.dir; }},
        {"a link to a folder in the root",
         [&] { return root.mkdirs("/data/d") && root.link(own, "/data/d"); },
         [&](const std::string& at) { return std::filesystem::read_symlink(at) == "/data/d"; }},
        {"a folder of another user", [&] { return folder(getuid() + 1000, 0700); }, keeps},
        {"a folder others may write", [&] { return folder(getuid(), 0777); }, keeps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(root.host(own), ec);
        ASSERT_TRUE(c.plant());
        ASSERT_TRUE(root.write(kUsage + "a.txt", "A\n"));
        ASSERT_TRUE(root.write("/data/f", "old"));
        startAgain();
        EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "a.txt", "B", true));
        EXPECT_EQ(3, save("/data/f", false, "new"));
        EXPECT_EQ(root.read(kUsage + "a.txt"), "A\nB\n");
        EXPECT_EQ(root.read("/data/f"), "new");
        struct stat st;
        ASSERT_EQ(0, lstat(root.host(own).c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        const std::vector<std::string> aside = setAside(root);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(c.movedAside(root.host(own + "/" + aside[0])));
        EXPECT_NE(log().find(own + " is no folder of this service: moved aside to " + own + "/" +
                             aside[0]),
                  std::string::npos)
            << log();
        // Its own folder, as it made it, is kept.
        startAgain();
        EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "a.txt", "C", true));
        EXPECT_EQ(setAside(root), aside);
    }
    EXPECT_TRUE(host.untouched());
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
