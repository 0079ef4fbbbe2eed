// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <utils/Errors.h>

#include <string>

#include "NuvexProject.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::stability::nuvex_project::V1_0::INuvexProject;

constexpr const char* kProgram = "vendor.nuvex.hardware.stability.nuvex_project@1.0-service";

TEST(NuvexProjectProgram, RegistersWithTheDeviceAndAnswersRemoteCalls) {
    device::TestRoot root(/*withTree=*/true);
    DeviceService running(kProgram, INuvexProject::descriptor, root.dir());
    ASSERT_GT(running.manager(), 0);
    ASSERT_GT(running.service(), 0);
    ASSERT_TRUE(running.ready()) << running.err();
    sp<INuvexProject> project = INuvexProject::tryGetService("default");
    EXPECT_NE(project, nullptr);
    if (project != nullptr) {
        EXPECT_TRUE(project->isRemote());
        ASSERT_TRUE(root.write("/proc/nuvexVersion/pcbVersion", "11\n"));
        EXPECT_EQ(static_cast<uint32_t>(project->get_pcb_version()), 11u);
        ASSERT_TRUE(root.remove("/proc/nuvexVersion/engVersion"));
        EXPECT_EQ(static_cast<uint32_t>(project->get_eng_version()), 4294967295u);
        ASSERT_TRUE(root.write("/proc/nuvexVersion/serialID", " 5e0a77c1 x\n"));
        int answers = 0;
        std::string serial;
        EXPECT_TRUE(project
                        ->get_serial_ID([&](const hidl_string& s) {
                            ++answers;
                            serial = s;
                        })
                        .isOk());
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(serial, "5e0a77c1");
    }
}

}  // namespace
