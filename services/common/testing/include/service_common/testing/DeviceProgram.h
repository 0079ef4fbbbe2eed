#pragma once
// A test of one service program's own behaviour, on a device started as the device starts it.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utils/StrongPointer.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace service_testing {

using hwtransport_testing::BuiltFile;
using hwtransport_testing::DeviceProgram;
using hwtransport_testing::RunningProgram;
using hwtransport_testing::Server;
using hwtransport_testing::vendorHwPath;

struct HostFolder;

// A test of one program's own behaviour: the program running on a fresh device that holds the
// simulated tree, and a remote proxy of it from this process.
template <typename Interface>
class ProgramTest : public ::testing::Test {
  protected:
    explicit ProgramTest(DeviceProgram p) : running(std::move(p), root.dir()) {}

    void SetUp() override {
        ASSERT_TRUE(running.ready()) << running.err();
        remote = Interface::tryGetService(running.program().instance);
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(remote->isRemote());
    }

    // Whether call returns; the bound lies far above what an answer takes and only keeps a call
    // that waits for ever from holding the test. A call that does not return is ended by
    // stopping the program.
    template <typename Call>
    bool answers(Call call) {
        std::future<void> done = std::async(std::launch::async, std::move(call));
        if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
        running.stop();
        done.wait();
        return false;
    }

    // Each node linked out of the device to host's file, in each way a link may lead there, then
    // a FIFO in each node's place: calls runs at each (checking the answers itself) and answers,
    // the host's file stays as it was, and the program serves the next call.
    template <typename Calls>
    void nodesOutOfReach(const std::vector<std::string>& nodes, const HostFolder& host,
                         Calls calls);

    device::TestRoot root{/*withTree=*/true};
    RunningProgram running;
    ::android::sp<Interface> remote;
};

// A folder of the host, outside the device root, holding one file (by default "secret", holding
// "host"): what a link placed in the root must never lead a path to. Removed with the object.
struct HostFolder {
    explicit HostFolder(std::string fileName = "secret", std::string fileContent = "host")
        : name(std::move(fileName)), content(std::move(fileContent)) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nuvex-host-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) return;
        dir = tmpl;
        std::ofstream(file(), std::ios::binary) << content;
        mode = modeOf(file());
    }
    ~HostFolder() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    std::string file() const { return dir + "/" + name; }

    // The folder's entries, and the file's content and mode, as they were made.
    bool untouched() const {
        std::error_code ec;
        size_t entries = 0;
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++entries;
        }
        return !ec && entries == 1 && mode != 0 && modeOf(file()) == mode &&
               hwtransport_testing::readFile(file()) == content;
    }
    // Link targets that try to lead here: the folder's host path, and a climb to it from
    // anywhere in the root.
    std::vector<std::string> targets() const {
        if (dir.empty()) return {};
        std::string up;
        for (int i = 0; i < 32; ++i) up += "../";
        return {dir, up + dir.substr(1)};
    }
    // Places a link to each target in root ("/data/out0", "/data/out1", ...); answers their
    // device paths, or nothing when one cannot be made.
    std::vector<std::string> linkFrom(const device::TestRoot& root) const {
        std::vector<std::string> links;
        for (const std::string& target : targets()) {
            links.push_back("/data/out" + std::to_string(links.size()));
            if (!root.link(links.back(), target)) return {};
        }
        return links;
    }

    static mode_t modeOf(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }

    std::string name;
    std::string content;
    std::string dir;
    mode_t mode = 0;
};

template <typename Interface>
template <typename Calls>
void ProgramTest<Interface>::nodesOutOfReach(const std::vector<std::string>& nodes,
                                             const HostFolder& host, Calls calls) {
    ASSERT_FALSE(host.dir.empty());
    for (const std::string& target : host.targets()) {
        SCOPED_TRACE(target);
        for (const std::string& node : nodes) {
            ASSERT_TRUE(root.link(node, target + "/" + host.name)) << node;
        }
        EXPECT_TRUE(answers(calls));
        EXPECT_TRUE(host.untouched());
    }
    SCOPED_TRACE("FIFO");
    for (const std::string& node : nodes) {
        ASSERT_TRUE(root.remove(node));
        ASSERT_EQ(0, mkfifo(root.host(node).c_str(), 0666)) << node;
    }
    EXPECT_TRUE(answers(calls));
    EXPECT_TRUE(answers([&] { EXPECT_TRUE(remote->ping().isOk()); }));
}

}  // namespace service_testing
