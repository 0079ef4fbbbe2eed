// The ear-protection program as a process of a simulated device: it finds the module, answers
// remote calls, and a refused registration ends it with a failure.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <sys/wait.h>

#include <string>

#include "EarProtection.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::earprotection::V1_0::IEarProtection;

constexpr const char* kProgram = "vendor.nuvex.hardware.earprotection@1.0-service";

TEST(EarProtectionProgram, StreamsToARemoteClient) {
    device::TestRoot root(/*withTree=*/true);
    DeviceService running(kProgram, IEarProtection::descriptor, root.dir());
    ASSERT_TRUE(running.ready()) << running.err();
    sp<IEarProtection> ear = IEarProtection::tryGetService("default");
    ASSERT_NE(ear, nullptr);
    EXPECT_TRUE(ear->isRemote());
    ASSERT_EQ(0, int32_t(ear->openDev())) << running.err();
    EXPECT_EQ(0, int32_t(ear->startStream()));
    EXPECT_EQ(4096, int32_t(ear->getBufferSize()));
    int32_t result = 0;
    hidl_vec<uint8_t> data;
    ASSERT_TRUE(ear->readStream(8,
                                [&](int32_t r, const hidl_vec<uint8_t>& d) {
                                    result = r;
                                    data = d;
                                })
                    .isOk());
    EXPECT_EQ(8, result);
    ASSERT_EQ(4096u, data.size());
    EXPECT_EQ(7, data[7]);
    EXPECT_EQ(0, data[8]);
    EXPECT_EQ(0, int32_t(ear->stopStream()));
    EXPECT_EQ(0, int32_t(ear->closeDev()));
}

TEST(EarProtectionProgram, RefusedRegistrationEndsWithAFailure) {
    device::TestRoot root;
    RefusedRun run = runRefused(kProgram, root.host("/service.err"));
    ASSERT_TRUE(run.reaped);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_NE(WEXITSTATUS(run.status), 0);
    EXPECT_NE(run.err.find(std::string(kProgram) + ": Cannot register IEarProtection HAL service"),
              std::string::npos)
        << run.err;
}

}  // namespace
