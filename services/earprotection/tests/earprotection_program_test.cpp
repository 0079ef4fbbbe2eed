// The ear-protection program as a process of a simulated device: it finds the module and
// streams to a remote client. What every program does (registering, a refused registration) is
// tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>

#include <string>

#include "EarProtection.h"

namespace {

using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::earprotection::V1_0::IEarProtection;

struct EarProtectionProgram : service_testing::ProgramTest<IEarProtection> {
    EarProtectionProgram()
        : ProgramTest(
              {"vendor.nuvex.hardware.earprotection@1.0-service", IEarProtection::descriptor}) {}
};

TEST_F(EarProtectionProgram, StreamsToARemoteClient) {
    ASSERT_EQ(0, int32_t(remote->openDev())) << running.err();
    EXPECT_EQ(0, int32_t(remote->startStream()));
    EXPECT_EQ(4096, int32_t(remote->getBufferSize()));
    int32_t result = 0;
    hidl_vec<uint8_t> data;
    ASSERT_TRUE(remote
                    ->readStream(8,
                                 [&](int32_t r, const hidl_vec<uint8_t>& d) {
                                     result = r;
                                     data = d;
                                 })
                    .isOk());
    EXPECT_EQ(8, result);
    ASSERT_EQ(4096u, data.size());
    EXPECT_EQ(7, data[7]);
    EXPECT_EQ(0, data[8]);
    EXPECT_EQ(0, int32_t(remote->stopStream()));
    EXPECT_EQ(0, int32_t(remote->closeDev()));
}

}  // namespace
