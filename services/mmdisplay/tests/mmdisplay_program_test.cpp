// The service program on a simulated device with the post-processing server: it registers once
// that server answers, and carries out remote requests through it.

#include <cutils/properties.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>

#include <string>

#include "MMDisplayFeature.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::vendor::nuvex::hardware::mmdisplayfeature::V1_0::IMMDisplayFeature;

// Its start-up wait shortened by a preloaded sleep.
const service_testing::DeviceProgram kMMDisplay{"vendor.nuvex.hardware.mmdisplay@1.0-service",
                                                IMMDisplayFeature::descriptor,
                                                "default",
                                                {},
                                                {},
                                                {"libmmdisplay_fast_sleep.so"}};

TEST(MMDisplayProgram, RegistersAfterThePostprocServiceAndServesRemoteRequests) {
    device::TestRoot root(/*withTree=*/true);
    ASSERT_EQ(0, property_set("ro.vendor.display.svi", "1"));
    pid_t manager = startManager(root.dir() + "/manager.err");
    ASSERT_GT(manager, 0);
    pid_t service = hwtransport_testing::start(kMMDisplay, root.dir() + "/service.err");
    ASSERT_GT(service, 0);
    // Past its start-up sleep it waits for the post-processing service, unregistered.
    EXPECT_TRUE(eventually([&] {
        return readFile(root.dir() + "/service.err").find("Query mClientPostproc service") !=
               std::string::npos;
    }));
    EXPECT_FALSE(listed(IMMDisplayFeature::descriptor, "default", service));
    pid_t postproc = spawn({"vendor.display.postproc@1.0-service"}, root.dir() + "/postproc.err");
    ASSERT_GT(postproc, 0);
    EXPECT_TRUE(eventually([&] {
        return listed(IMMDisplayFeature::descriptor, "default", service);
    })) << readFile(root.dir() + "/service.err");
    sp<IMMDisplayFeature> feature = IMMDisplayFeature::tryGetService("default");
    ASSERT_TRUE(feature != nullptr);
    EXPECT_TRUE(feature->isRemote());
    EXPECT_TRUE(feature->setFeatureValue(0x40001, 1234, true).isOk());
    EXPECT_EQ(1u, static_cast<uint32_t>(feature->getFeatureOn(0x40000)));
    // A new value drops a message still waiting on the looper: let the first one be carried out.
    EXPECT_TRUE(eventually([&] {
        return root.read("/data/vendor/display/postproc_commands") == "svi:on\n";
    })) << root.read("/data/vendor/display/postproc_commands");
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
