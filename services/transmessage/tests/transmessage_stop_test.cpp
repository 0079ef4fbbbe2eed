// The service program stopped dead at each step of a save, as a kill stops it, and started again
// as the device starts it: what it stored before, and what callers stored, is there byte for
// byte, the save either whole or not at all; and the same on a file system that keeps no user
// attributes.

#include <device/test_root.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "FileSystems.h"
#include "Transmessge.h"
#include "TransmessgeNotes.h"

namespace {

namespace fs = std::filesystem;
using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_vec;
using transmessage_testing::Ramfs;
using ::vendor::nuvex::hardware::transmessage::V1_0::ITransmessge;
using ::vendor::nuvex::hardware::transmessage::V1_0::implementation::kOwnDir;

using Files = std::map<std::string, std::string>;

const std::string kUsage = "/mnt/vendor/voskreserve/media/log/usage/";
const std::string kFull(0xC0000, 'f');

// The regular files below a host folder, by their paths in it, with their contents.
Files filesIn(const std::string& hostDir) {
    Files files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(hostDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files[fs::relative(it->path(), hostDir).string()] = readFile(it->path().string());
        }
    }
    return files;
}

std::string shown(const Files& files) {
    std::string text;
    for (const auto& [name, content] : files) {
        text += name + " (" + std::to_string(content.size()) +
                "): " + (content.size() > 40 ? content.substr(0, 40) + "..." : content) + "\n";
    }
    return text;
}

// Whether two sets of files are the same, shown briefly when not.
::testing::AssertionResult same(const Files& got, const Files& want) {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got\n" << shown(got) << "wanted\n" << shown(want);
}

// A device whose transmessage program is started again and again, each time with the steps of
// what it stores counted: stopped dead at one of them, then started as the device starts it
// after such a death. Its record folder lies on the device's file system or on a ramfs.
class StoppedTransmessageProgram : public ::testing::Test {
  public:
    explicit StoppedTransmessageProgram(bool onRamfs) : mOnRamfs(onRamfs) {}

    void SetUp() override {
        ASSERT_TRUE(root.mkdirs(kUsage));
        if (mOnRamfs) {
            ramfs = std::make_unique<Ramfs>(root.host(kUsage));
            if (!ramfs->mounted) {
                GTEST_SKIP() << "a ramfs cannot be mounted here (" << strerror(ramfs->error)
                             << "): mounting takes root";
            }
        }
        manager = startManager(root.dir() + "/manager.err");
        ASSERT_GT(manager, 0);
    }
    void TearDown() override {
        stopProgram();
        if (manager > 0) killAndReap(manager);
    }

    // Starts the program, its steps counted in the trace file.
    bool start() {
        stopProgram();
        std::error_code ec;
        fs::remove(traceFile, ec);
        DeviceProgram p{"vendor.nuvex.hardware.transmessage@1.0-service", ITransmessge::descriptor};
        p.preload = {"libtransmessage_stop_at.so"};
        p.environment = {{"NUVEX_STOP_AT", stopFile}, {"NUVEX_STEP_TRACE", traceFile}};
        pid = hwtransport_testing::start(p, root.dir() + "/service.err");
        if (pid <= 0 || !eventually([&] { return listed(p.descriptor, p.instance, pid); })) {
            return false;
        }
        remote = ITransmessge::tryGetService(p.instance);
        return remote != nullptr;
    }
    void stopProgram() {
        remote = nullptr;
        if (pid > 0) killAndReap(pid);
        pid = -1;
    }
    // The steps the program counted so far.
    long steps() const {
        std::string trace = readFile(traceFile);
        return trace == "<missing>"
                   ? 0
                   : static_cast<long>(std::count(trace.begin(), trace.end(), '\n'));
    }
    // The program running now stops dead at its next n-th step.
    bool stopAtStep(long n) { return static_cast<bool>(std::ofstream(stopFile) << steps() + n); }
    // Waits for the program to be stopped dead; true when it was.
    bool stoppedDead() {
        remote = nullptr;
        std::error_code ec;
        fs::remove(stopFile, ec);
        int status = 0;
        bool ended = endsOfItself(pid, &status, std::chrono::seconds(60));
        if (!ended) killAndReap(pid);
        pid = -1;
        return ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The record folder laid anew with files (by their paths in it), the service's own folder
    // gone.
    void lay(const Files& files) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root.host(kUsage), ec)) {
            fs::remove_all(entry.path(), ec);
        }
        fs::remove_all(root.host(kOwnDir), ec);
        for (const auto& [name, content] : files) {
            ASSERT_TRUE(root.write(kUsage + name, content)) << name;
        }
    }
    Files usage() const { return filesIn(root.host(kUsage)); }

    // A call's answer; a program stopped dead answers none.
    bool record(const std::string& name, const std::string& data, bool append) {
        return remote->saveVoskUsageRecords(1008, name, data, append).withDefault(false);
    }
    int32_t save(const std::string& path, bool append, const std::string& data) {
        return remote
            ->saveVoskFile(1, path, 0, append, static_cast<int32_t>(data.size()),
                           hidl_vec<uint8_t>(data.begin(), data.end()))
            .withDefault(-1);
    }

    device::TestRoot root{/*withTree=*/true};
    const std::string stopFile = root.dir() + "/stop-at";
    const std::string traceFile = root.dir() + "/steps";
    std::unique_ptr<Ramfs> ramfs;
    pid_t manager = -1;
    pid_t pid = -1;
    sp<ITransmessge> remote;

  private:
    bool mOnRamfs;
};

struct Save {
    const char* name;
    Files before;  // the record folder's files before the save
    std::function<bool(StoppedTransmessageProgram&)> save;  // answers whether it was stored
    Files after;                                            // and after it, stored whole
};

const Save kSaves[] = {
    {"AppendToCallersBytes",
     {{"a.txt", "ABCD"}, {"c.txt", "caller's"}},
     [](auto& t) { return t.record("a.txt", "EF", true); },
     {{"a.txt", "ABCD\nEF\n"}, {"c.txt", "caller's"}}},
    {"FirstAppend",
     {{"c.txt", "caller's"}},
     [](auto& t) { return t.record("n.txt", "new", true); },
     {{"c.txt", "caller's"}, {"n.txt", "new\n"}}},
    {"RotationWithOlder",
     {{"r.txt", kFull}, {"pre_r.txt", "older\n"}},
     [](auto& t) { return t.record("r.txt", "new", true); },
     {{"r.txt", "new\n"}, {"pre_r.txt", kFull}}},
    {"RotationAlone",
     {{"r.txt", kFull}},
     [](auto& t) { return t.record("r.txt", "new", true); },
     {{"r.txt", "new\n"}, {"pre_r.txt", kFull}}},
    {"RecordReplaced",
     {{"r.txt", "old\n"}},
     [](auto& t) { return t.record("r.txt", "one\ntwo", false); },
     {{"r.txt", "one\ntwo"}}},
    {"CallersFileReplaced",
     {{"c.txt", "caller's"}},
     [](auto& t) { return t.save(kUsage + "c.txt", false, "whole new") == 9; },
     {{"c.txt", "whole new"}}},
};

class StoppedSaveProgram : public StoppedTransmessageProgram,
                           public ::testing::WithParamInterface<std::tuple<int, bool>> {
  public:
    StoppedSaveProgram() : StoppedTransmessageProgram(std::get<1>(GetParam())) {}
};

// A run counts the save's steps; then the program is stopped dead at each of them and started
// again. That start leaves the record folder as it was before the save or as the save stored it
// whole, byte for byte, and nothing in the service's own folder; the save then stores.
TEST_P(StoppedSaveProgram, IsWholeOrNotThereAfterTheNextStart) {
    const Save& s = kSaves[std::get<0>(GetParam())];
    lay(s.before);
    ASSERT_TRUE(start()) << readFile(root.dir() + "/service.err");
    // Its start changes nothing: every step counted is the save's.
    EXPECT_EQ(steps(), 0);
    ASSERT_TRUE(s.save(*this));
    EXPECT_TRUE(same(usage(), s.after));
    const std::string trace = readFile(traceFile);
    const long count = steps();
    ASSERT_GT(count, 0);

    for (long step = 1; step <= count; ++step) {
        SCOPED_TRACE("stopped at step " + std::to_string(step) + " of\n" + trace);
        lay(s.before);
        ASSERT_TRUE(stopAtStep(step));
        EXPECT_FALSE(s.save(*this));
        ASSERT_TRUE(stoppedDead());
        ASSERT_TRUE(start()) << readFile(root.dir() + "/service.err");
        Files now = usage();
        EXPECT_TRUE(now == s.before || now == s.after) << shown(now);
        EXPECT_TRUE(same(filesIn(root.host(kOwnDir)), {}));
        if (now == s.before) {
            EXPECT_TRUE(s.save(*this));
            EXPECT_TRUE(same(usage(), s.after));
        }
    }
}

// Named without a prefix: the tests that start programs are known by their suite's name.
INSTANTIATE_TEST_SUITE_P(
    , StoppedSaveProgram,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kSaves))), ::testing::Bool()),
    [](const auto& info) {
        return std::string(kSaves[std::get<0>(info.param)].name) +
               (std::get<1>(info.param) ? "OnRamfs" : "");
    });

// On a file system that keeps no user attributes, records replaced with text that ends in no
// newline stay whole under the appends that follow, each on a line of its own, and rotations keep
// both generations.
struct RamfsTransmessageProgram : StoppedTransmessageProgram {
    RamfsTransmessageProgram() : StoppedTransmessageProgram(/*onRamfs=*/true) {}
};

TEST_F(RamfsTransmessageProgram, RecordsWithoutANewlineStayWhole) {
    ASSERT_TRUE(start());
    const std::string line28 = "ID7:a record of 28 bytes ...";
    ASSERT_EQ(line28.size(), 28u);
    EXPECT_TRUE(record("a.txt", "one\ntwo", false));
    EXPECT_TRUE(record("a.txt", "three", true));
    EXPECT_TRUE(record("b.txt", line28, false));
    EXPECT_TRUE(record("b.txt", "next", true));
    ASSERT_TRUE(root.write(kUsage + "r.txt", kFull));
    ASSERT_TRUE(root.write(kUsage + "pre_r.txt", "older\n"));
    EXPECT_TRUE(record("r.txt", "new", true));
    const Files after = {{"a.txt", "one\ntwo\nthree\n"},
                         {"b.txt", line28 + "\nnext\n"},
                         {"r.txt", "new\n"},
                         {"pre_r.txt", kFull}};
    EXPECT_TRUE(same(usage(), after));
    // A start after a death keeps them as they are.
    ASSERT_TRUE(start());
    EXPECT_TRUE(same(usage(), after));
}

// A device whose record folder lies on the device root's own file system.
struct DeviceRootTransmessageProgram : StoppedTransmessageProgram {
    DeviceRootTransmessageProgram() : StoppedTransmessageProgram(/*onRamfs=*/false) {}

    // Removes the file at the device path and makes one holding content in its place, under the
    // inode number the removed one had, as a file system may give the next file made; false when
    // this one gave the number to none of the files tried.
    bool makeAgainUnderItsNumber(const std::string& path, const std::string& content) {
        const std::string host = root.host(path);
        const std::string dir = host.substr(0, host.rfind('/'));
        struct stat st;
        if (stat(host.c_str(), &st) != 0 || unlink(host.c_str()) != 0) return false;
        bool made = false;
        std::vector<std::string> tried;
        for (int i = 0; i < 4096 && !made; ++i) {
            const std::string candidate = dir + "/candidate-" + std::to_string(i);
            if (!(std::ofstream(candidate) << content)) break;
            struct stat c;
            made = stat(candidate.c_str(), &c) == 0 && c.st_ino == st.st_ino &&
                   rename(candidate.c_str(), host.c_str()) == 0;
            if (!made) tried.push_back(candidate);
        }
        for (const std::string& candidate : tried) unlink(candidate.c_str());
        return made;
    }

    // The step of a run's trace at which what after names is next done after what first names.
    static long stepOf(const std::string& trace, const std::string& first,
                       const std::string& after) {
        std::istringstream in(trace);
        bool seen = false;
        for (std::string line; std::getline(in, line);) {
            const std::string what = line.substr(line.find(' ') + 1);
            if (seen && what.compare(0, after.size(), after) == 0) return std::stol(line);
            seen = seen || what == first;
        }
        return 0;
    }
};

// Stopped dead at each step of an append, the program finds at its next start, in the record's
// place, a file made after the record was removed and given its inode number, holding the
// record's line and another process's: it is not the file the note names, and it stays byte
// for byte, although it holds no more than the append would have added.
TEST_F(DeviceRootTransmessageProgram, ANoteLeavesAFileMadeAgainUnderItsNumberAsItIs) {
    const Files before = {{"a.txt", "ABCD\n"}};
    const std::string again = "ABCD\nother\n";
    lay(before);
    ASSERT_TRUE(start());
    ASSERT_TRUE(record("a.txt", "0123456789", true));
    const std::string trace = readFile(traceFile);
    const long count = steps();
    long madeAgain = 0;
    for (long step = 1; step <= count; ++step) {
        SCOPED_TRACE("stopped at step " + std::to_string(step) + " of\n" + trace);
        lay(before);
        ASSERT_TRUE(start());
        ASSERT_TRUE(stopAtStep(step));
        EXPECT_FALSE(record("a.txt", "0123456789", true));
        ASSERT_TRUE(stoppedDead());
        if (!makeAgainUnderItsNumber(kUsage + "a.txt", again)) continue;
        ++madeAgain;
        ASSERT_TRUE(start()) << readFile(root.dir() + "/service.err");
        EXPECT_TRUE(same(usage(), {{"a.txt", again}}));
    }
    if (madeAgain == 0) GTEST_SKIP() << "the file system gave no file a removed one's number";
}

// Stopped dead half way through an append, the program starts where the note cannot be cleared:
// the record cannot be cut back, or the own folder cannot be changed. Until it can, that record
// does not change, whoever asks, while other records and files are saved and every file is read;
// then the note is undone and the record serves again.
TEST_F(DeviceRootTransmessageProgram, ANoteThatCannotBeClearedHoldsOnlyItsFile) {
    const Files before = {{"a.txt", "ABCD\n"}, {"b.txt", "B\n"}};
    lay(before);
    ASSERT_TRUE(start());
    ASSERT_TRUE(record("a.txt", "0123456789", true));
    // Half of the record's line is written after the note is in place.
    const long half = stepOf(readFile(traceFile), "rename note", "half a write");
    ASSERT_GT(half, 0) << readFile(traceFile);

    for (const bool ownFolder : {false, true}) {
        SCOPED_TRACE(ownFolder ? "the own folder cannot be changed" : "the record cannot be cut");
        lay(before);
        ASSERT_TRUE(start());
        ASSERT_TRUE(stopAtStep(half));
        EXPECT_FALSE(record("a.txt", "0123456789", true));
        ASSERT_TRUE(stoppedDead());
        const std::string halfStored = root.read(kUsage + "a.txt");
        ASSERT_EQ(halfStored, "ABCD\n01234");
        transmessage_testing::Immutable fixed(root.host(ownFolder ? kOwnDir : kUsage + "a.txt"));
        if (!fixed.made) GTEST_SKIP() << "the file system has no immutable files";
        ASSERT_TRUE(start()) << readFile(root.dir() + "/service.err");

        // A record cut back at the start stays so; one that cannot be cut stays as it was found.
        const std::string held = ownFolder ? "ABCD\n" : halfStored;
        EXPECT_EQ(root.read(kUsage + "a.txt"), held);
        EXPECT_FALSE(record("a.txt", "next", true));
        EXPECT_FALSE(record("a.txt", "whole", false));
        EXPECT_EQ(-1, save(kUsage + "a.txt", true, "caller"));
        EXPECT_EQ(-1, save(kUsage + "a.txt", false, "caller"));
        EXPECT_FALSE(remote->deleteFile(kUsage + "a.txt").withDefault(true));
        EXPECT_EQ(root.read(kUsage + "a.txt"), held);
        // Saves that need a note of their own need a folder that can be changed.
        EXPECT_EQ(!ownFolder, record("b.txt", "more", true));
        EXPECT_EQ(6, save("/data/c.txt", true, "caller"));
        EXPECT_EQ(6, save(kUsage + "c.txt", true, "caller"));
        int32_t size = remote->getFileSize(kUsage + "a.txt").withDefault(-2);
        EXPECT_EQ(static_cast<int32_t>(held.size()), size);
        std::string read = "?";
        EXPECT_TRUE(remote
                        ->readVoskUsageRecords(1008, "a.txt",
                                               [&](const hidl_vec<uint8_t>& bytes) {
                                                   read.assign(bytes.begin(), bytes.end());
                                               })
                        .isOk());
        EXPECT_EQ(read, held);

        fixed.release();
        EXPECT_TRUE(record("a.txt", "next", true));
        EXPECT_EQ(root.read(kUsage + "a.txt"), "ABCD\nnext\n");
        EXPECT_EQ(root.read(kUsage + "b.txt"), ownFolder ? "B\n" : "B\nmore\n");
        EXPECT_TRUE(same(filesIn(root.host(kOwnDir)), {}));
    }
}

}  // namespace
