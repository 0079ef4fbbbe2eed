// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>

#include <string>

#include "NuvexProject.h"

namespace {

using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::stability::nuvex_project::V1_0::INuvexProject;

struct NuvexProjectProgram : service_testing::ProgramTest<INuvexProject> {
    NuvexProjectProgram()
        : ProgramTest({"vendor.nuvex.hardware.stability.nuvex_project@1.0-service",
                       INuvexProject::descriptor}) {}
};

TEST_F(NuvexProjectProgram, AnswersRemoteCallsFromTheDevicesNodes) {
    ASSERT_TRUE(root.write("/proc/nuvexVersion/pcbVersion", "11\n"));
    EXPECT_EQ(static_cast<uint32_t>(remote->get_pcb_version()), 11u);
    ASSERT_TRUE(root.remove("/proc/nuvexVersion/engVersion"));
    EXPECT_EQ(static_cast<uint32_t>(remote->get_eng_version()), 4294967295u);
    ASSERT_TRUE(root.write("/proc/nuvexVersion/serialID", " 5e0a77c1 x\n"));
    int answers = 0;
    std::string serial;
    EXPECT_TRUE(remote
                    ->get_serial_ID([&](const hidl_string& s) {
                        ++answers;
                        serial = s;
                    })
                    .isOk());
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(serial, "5e0a77c1");
}

// Nodes linked out of the device or taken by a FIFO do not open: the host's file is not read, and
// no call waits.
TEST_F(NuvexProjectProgram, NodesOutOfTheDeviceOrNotFilesDoNotOpen) {
    service_testing::HostFolder host("secret", "7");
    nodesOutOfReach({"/proc/nuvexVersion/pcbVersion", "/proc/nuvexVersion/serialID"}, host, [&] {
        EXPECT_EQ(4294967295u, remote->get_pcb_version().withDefault(0));
        std::string serial = "?";
        EXPECT_TRUE(remote->get_serial_ID([&](const hidl_string& s) { serial = s; }).isOk());
        EXPECT_EQ(serial, " ");
    });
}

}  // namespace
