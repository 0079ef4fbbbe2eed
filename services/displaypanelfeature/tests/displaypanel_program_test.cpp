// The service program on a simulated device beside the vendor-binder service manager: remote
// interface calls, and every row of the test-command replies through a real vndservice call.
// What every program does (registering, a refused registration) is tested once for all in
// services/programs.

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/testing/Vndservice.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <service_common/testing/Memory.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "DisplayPanelFeature.h"

namespace {

using ::android::hardware::hidl_vec;
using binder_testing::replyBytes;
using binder_testing::replyWords;
using binder_testing::vndservice;
using hwtransport_testing::eventually;
using hwtransport_testing::readFile;
using ::vendor::nuvex::hardware::displaypanelfeature::V1_0::IDisplayPanelFeature;

// The process's threads by the part of their names before ':' (the whole name without one).
std::map<std::string, size_t> threadsByName(pid_t pid) {
    std::map<std::string, size_t> counts;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string name = readFile(dir + "/" + e->d_name + "/comm");
            counts[name.substr(0, name.find_first_of(":\n"))]++;
        }
        closedir(d);
    }
    return counts;
}

size_t countLines(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Beside the vendor-binder service manager.
const hwtransport_testing::DeviceProgram kDisplayPanel{
    "vendor.nuvex.hardware.displaypanelfeature@1.0-service",
    IDisplayPanelFeature::descriptor,
    "default",
    {{"vndservicemanager", ::android::vndbinder::kManagerDescriptor,
      ::android::vndbinder::kManagerInstance}}};

struct DisplayPanelProgram : service_testing::ProgramTest<IDisplayPanelFeature> {
    DisplayPanelProgram() : ProgramTest(kDisplayPanel) {}
};

TEST_F(DisplayPanelProgram, AnswersRemoteCallsAndTestCommands) {
    std::vector<uint32_t> got;
    EXPECT_TRUE(remote
                    ->getDisplayPanelFeatureValue(8,
                                                  [&](int32_t r, const hidl_vec<uint32_t>& v) {
                                                      EXPECT_EQ(0, r);
                                                      got = v;
                                                  })
                    .isOk());
    EXPECT_EQ((std::vector<uint32_t>{1023}), got);
    EXPECT_EQ(0, static_cast<int32_t>(remote->setDisplayPanelFeatureValue(8, {700})));

    const struct {
        const char* args;
        std::vector<int32_t> reply;
    } rows[] = {
        {"6 i32 0", {1}},
        {"8 i32 0", {700}},
        {"6 i32 1 i32 4 i32 9", {0}},
        {"6 i32 0", {4}},
        {"6 i32 1", {-22}},
        {"5 i32 0", {0x41, 0x53, 0x01}},
        {"11 i32 0", {20260101, 1234567}},
        {"16 i32 0", {1, 2, 3, 4, 5}},
        {"15 i32 0", {0}},
        {"10 i32 1 i32 1", {-1}},
        {"28 i32 0", {0}},
        {"28 i32 1 i32 1", {0}},
        {"0 s16 other", {0}},
        {"6 i32 2", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        int status = -1;
        std::string out = vndservice(std::string("call dp.service ") + r.args, &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_EQ(r.reply, replyWords(out)) << out;
    }

    // The panel strings, each zero-terminated in a 4-byte step, and nothing after them.
    int status = -1;
    std::string out = vndservice("call dp.service 9 i32 0", &status);
    std::string bytes;
    for (uint8_t b : replyBytes(out)) bytes.push_back(static_cast<char>(b));
    EXPECT_EQ(std::string("NVX643A01\0\0\0", 12) + std::string("1080x2400 dsc 120hz\0", 20), bytes)
        << out;

    const std::string errPath = running.errPath();
    size_t before = countLines(readFile(errPath), " E DisplayPanel_Session: ");
    out = vndservice("call dp.service 0 s16 -h", &status);
    EXPECT_EQ((std::vector<int32_t>{0}), replyWords(out));
    EXPECT_TRUE(eventually(
        [&] { return countLines(readFile(errPath), " E DisplayPanel_Session: ") == before + 30; }));
    EXPECT_EQ(1u, countLines(readFile(errPath), "Usage: vndservice [-h|--help]"));
}

// One engineer command of a million values: the log gets a few of its lines and a summary, not
// a line a value; the panel takes the first value, as from any set.
TEST_F(DisplayPanelProgram, AMillionValuesInOneCommandTakeAFewLogLines) {
    const std::string before = running.err();
    std::string err = root.host("/commands.err");
    int status = hwtransport_testing::reap(
        hwtransport_testing::spawn({"displaypanel_test_commands", "set", "1000000"}, err));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
    const std::string summary = " dp_values: 999984 more not logged, [16] to [999999]";
    EXPECT_TRUE(eventually([&] {
        return countLines(running.err(), "SetDisplayPanelFfl" + summary) == 1;
    })) << running.err().substr(before.size());
    const std::string after = running.err();
    EXPECT_EQ(before, after.substr(0, before.size()));
    EXPECT_EQ(1u, countLines(after, "setFeatureValueForTest" + summary));
    EXPECT_EQ(32u, countLines(after, " dp_values["));
    EXPECT_EQ(1u, countLines(after, "setFeatureValueForTest dp_values[15] = 1015 "));
    EXPECT_LE(after.size() - before.size(), 8u * 1024) << after.substr(before.size());
    EXPECT_EQ((std::vector<int32_t>{1000}),
              replyWords(vndservice("call dp.service 6 i32 0", &status)));
}

// A device runs for long: its test commands leave nothing behind in the service.
TEST(DisplayPanelMemory, TestCommandsKeepTheServiceSizeSteady) {
    device::TestRoot root{/*withTree=*/true};
    std::optional<hwtransport_testing::RunningProgram> running;
    running.emplace(service_testing::reusingFreedMemory(kDisplayPanel), root.dir());
    ASSERT_TRUE(running->ready()) << running->err();
    // Sent from another process, as the vndservice tool sends them.
    auto commands = [&](int n) {
        std::string err = root.host("/commands.err");
        int status = hwtransport_testing::reap(
            hwtransport_testing::spawn({"displaypanel_test_commands", std::to_string(n)}, err));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
    };
    long grown = service_testing::residentGrowthKb(running->pid(), commands, 100, 100000 - 100);
    EXPECT_LE(grown, 1024) << "kB grown from 100 commands to 100000";
}

// HIDL calls and test commands from several client threads at once: the HIDL pool grows to its
// two threads (the main thread, which joined, and one more) and the vendor-binder pool to its
// two, each pool on its own.
TEST_F(DisplayPanelProgram, HidlCallsAndTestCommandsHaveAPoolEach) {
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&] {
            for (int n = 0; n < 50; ++n) {
                int32_t result = -1;
                bool ok = remote
                              ->getDisplayPanelFeatureValue(
                                  8, [&](int32_t r, const hidl_vec<uint32_t>&) { result = r; })
                              .isOk();
                if (!ok || result != 0) failures++;
            }
        });
        // The tool, as an engineer gives the commands (this process's own vendor-binder
        // registry may hold a "dp.service" of its own from other tests).
        clients.emplace_back([&] {
            for (int n = 0; n < 10; ++n) {
                int status = -1;
                std::string out = vndservice("call dp.service 6 i32 0", &status);
                if (status != 0 || replyWords(out) != std::vector<int32_t>{1}) failures++;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(0, failures.load());
    std::map<std::string, size_t> threads = threadsByName(running.pid());
    EXPECT_EQ(1u, threads["HwBinder"]);
    EXPECT_EQ(2u, threads["binder"]);
    size_t total = 0;
    for (const auto& [name, n] : threads) total += n;
    EXPECT_EQ(4u, total) << "the main thread and the pools' threads, no other";
}

}  // namespace
