// The service program on a simulated device with the post-processing server: it registers once
// that server answers, and carries out remote requests through it.

#include <cutils/properties.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "MMDisplayFeature.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::vendor::nuvex::hardware::mmdisplayfeature::V1_0::IMMDisplayFeature;

constexpr const char* kProgram = "vendor.nuvex.hardware.mmdisplay@1.0-service";

// The sanitizer runtimes this test runs with must come first in the program's preload list,
// AddressSanitizer's or ThreadSanitizer's before the others.
std::string preloadList() {
    std::string first, rest;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        size_t at = line.find('/');
        if (at == std::string::npos) continue;
        std::string path = line.substr(at);
        std::string name = path.substr(path.rfind('/') + 1);
        bool main = name.rfind("libasan.so", 0) == 0 || name.rfind("libtsan.so", 0) == 0;
        bool other = name.rfind("libubsan.so", 0) == 0;
        std::string& list = main ? first : rest;
        if ((main || other) && list.find(path) == std::string::npos) list += path + ":";
    }
    return first + rest + outDir() + "/libmmdisplay_fast_sleep.so";
}

TEST(MMDisplayProgram, RegistersAfterThePostprocServiceAndServesRemoteRequests) {
    device::TestRoot root(/*withTree=*/true);
    ASSERT_EQ(0, property_set("ro.vendor.display.svi", "1"));
    pid_t manager = startManager(root.dir() + "/manager.err");
    ASSERT_GT(manager, 0);
    setenv("LD_PRELOAD", preloadList().c_str(), 1);
    pid_t service = spawn({kProgram}, root.dir() + "/service.err");
    unsetenv("LD_PRELOAD");
    ASSERT_GT(service, 0);
    // Past its start-up sleep it waits for the post-processing service, unregistered.
    EXPECT_TRUE(eventually([&] {
        return readFile(root.dir() + "/service.err").find("Query mClientPostproc service") !=
               std::string::npos;
    }));
    EXPECT_FALSE(listed(IMMDisplayFeature::descriptor, "default", service));
    pid_t postproc = spawn({"vendor.display.postproc@1.0-service"}, root.dir() + "/postproc.err");
    ASSERT_GT(postproc, 0);
    EXPECT_TRUE(eventually([&] { return listed(IMMDisplayFeature::descriptor, "default", service); }))
        << readFile(root.dir() + "/service.err");
    sp<IMMDisplayFeature> feature = IMMDisplayFeature::tryGetService("default");
    ASSERT_TRUE(feature != nullptr);
    EXPECT_TRUE(feature->isRemote());
    EXPECT_TRUE(feature->setFeatureValue(0x40001, 1234, true).isOk());
    EXPECT_EQ(1u, static_cast<uint32_t>(feature->getFeatureOn(0x40000)));
    EXPECT_TRUE(feature->setFeatureValue(0x20002, 1234, true).isOk());
    EXPECT_TRUE(eventually([&] {
        return root.read("/data/vendor/display/postproc_commands") ==
               "svi:on\nLtm:On:Primary:Auto\n";
    })) << root.read("/data/vendor/display/postproc_commands");
    std::string err = readFile(root.dir() + "/service.err");
    EXPECT_NE(std::string::npos, err.find("IMMDisplayFeature HAL service Ready.")) << err;

    killAndReap(service);
    killAndReap(postproc);
    killAndReap(manager);
}

}  // namespace
