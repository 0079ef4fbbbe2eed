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
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Transmessge.h"
#include "TransmessgeNotes.h"

namespace {

namespace fs = std::filesystem;
using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_vec;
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

// A ramfs, a file system that keeps no user attributes, mounted at a host folder while it lives.
struct Ramfs {
    explicit Ramfs(std::string at) : dir(std::move(at)) {
        mounted = mount("ramfs", dir.c_str(), "ramfs", 0, "mode=0755") == 0;
        error = errno;
    }
    ~Ramfs() {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
    }
    std::string dir;
    bool mounted = false;
    int error = 0;
};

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
     {{"a.txt", "ABCDEF\n"}, {"c.txt", "caller's"}}},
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
// newline stay whole under the appends that follow, and rotations keep both generations.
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
    const Files after = {{"a.txt", "one\ntwothree\n"},
                         {"b.txt", line28 + "next\n"},
                         {"r.txt", "new\n"},
                         {"pre_r.txt", kFull}};
    EXPECT_TRUE(same(usage(), after));
    // A start after a death keeps them as they are.
    ASSERT_TRUE(start());
    EXPECT_TRUE(same(usage(), after));
}

}  // namespace
