#pragma once
// A test of one service program's own behaviour, on a device started as the device starts it.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <stdlib.h>
#include <utils/StrongPointer.h>

#include <filesystem>
#include <fstream>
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

    device::TestRoot root{/*withTree=*/true};
    RunningProgram running;
    ::android::sp<Interface> remote;
};

// A folder of the host, outside the device root, holding the file "secret": what a link placed
// in the root must never lead a path to. Removed with the object.
struct HostFolder {
    HostFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nuvex-host-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) return;
        dir = tmpl;
        std::ofstream(dir + "/secret") << "host";
    }
    ~HostFolder() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    // The folder's entries and the secret's content, as they were made.
    bool untouched() const {
        std::error_code ec;
        size_t entries = 0;
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++entries;
        }
        return !ec && entries == 1 && hwtransport_testing::readFile(dir + "/secret") == "host";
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

    std::string dir;
};

}  // namespace service_testing
