#pragma once
// A test of one service program's own behaviour, on a device started as the device starts it.

#include <device/test_root.h>
#include <device/test_support.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <stdlib.h>
#include <sys/stat.h>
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

using device::HostFolder;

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
        return device::returnsWithin(std::move(call), {[&] { running.stop(); }});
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
