#pragma once
// A test of one service program's own behaviour, on a device started as the device starts it.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <utils/StrongPointer.h>

#include <utility>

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

}  // namespace service_testing
