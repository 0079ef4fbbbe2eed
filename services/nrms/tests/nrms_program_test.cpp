// The service program as a process of a simulated device, answering this process's calls with
// what it reads and writes under the device root. What every program does (registering, a refused
// registration) is tested once for all in services/programs.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>

#include <fstream>
#include <sstream>
#include <string>

#include "NrmsHalService.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::INrmsHalService;

constexpr const char* kProgram = "vendor.nuvex.hardware.nrms.nrmsHalService@1.0-service";

TEST(NrmsProgram, RegistersWithTheDeviceAndAnswersRemoteCalls) {
    device::TestRoot root(/*withTree=*/true);
    DeviceService running(kProgram, INrmsHalService::descriptor, root.dir());
    ASSERT_GT(running.manager(), 0);
    ASSERT_GT(running.service(), 0);
    ASSERT_TRUE(running.ready()) << running.err();
    // The program carries the implementation itself: it loads the package, never the library
    // that delivers the implementation to other programs.
    std::ifstream maps("/proc/" + std::to_string(running.service()) + "/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    EXPECT_NE(mapped.str().find("vendor.nuvex.hardware.nrms.nrmsHalService@1.0.so"),
              std::string::npos);
    EXPECT_EQ(mapped.str().find("vendor.nuvex.hardware.nrms.nrmsHalService@1.0-impl"),
              std::string::npos);
    sp<INrmsHalService> nrms = INrmsHalService::tryGetService("default");
    EXPECT_NE(nrms, nullptr);
    if (nrms != nullptr) {
        EXPECT_TRUE(nrms->isRemote());
        std::string text;
        EXPECT_TRUE(nrms->nrmsReadGpuFreq(3, [&](const hidl_string& t) { text = t; }).isOk());
        EXPECT_EQ(text, "315000000\n");
        EXPECT_TRUE(nrms->nrmsWriteSlideBoost("1").isOk());
        EXPECT_EQ(root.read("/proc/sys/kernel/slide_boost_enabled"), "1\n");
        // The service lives on after a refused index.
        EXPECT_TRUE(nrms->nrmsReadDdrAvailFreq(9, [&](const hidl_string& t) { text = t; }).isOk());
        EXPECT_EQ(text, "");
        EXPECT_TRUE(nrms->ping().isOk());
    }
}

}  // namespace
