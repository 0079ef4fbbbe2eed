// The ear-protection program as a process of a simulated device: it finds the module and
// streams to a remote client. What every program does (registering, a refused registration) is
// tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <service_common/testing/Memory.h>

#include <optional>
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

// A device runs for weeks: a client that opens the device again and again leaves the service's
// size as it was.
TEST(EarProtectionReopenProgram, OpeningAgainKeepsTheServiceSizeSteady) {
    device::TestRoot root{/*withTree=*/true};
    std::optional<service_testing::RunningProgram> running;
    running.emplace(
        service_testing::reusingFreedMemory(
            {"vendor.nuvex.hardware.earprotection@1.0-service", IEarProtection::descriptor}),
        root.dir());
    ASSERT_TRUE(running->ready()) << running->err();
    ::android::sp<IEarProtection> remote = IEarProtection::tryGetService("default");
    ASSERT_NE(remote, nullptr);
    int failed = 0;
    auto open = [&](int times) {
        for (int i = 0; i < times; ++i) failed += int32_t(remote->openDev()) != 0;
    };
    // Each open left behind kept a device of some hundred bytes: 20000 kept megabytes.
    long grown = service_testing::residentGrowthKb(running->pid(), open, 1000, 20000);
    EXPECT_EQ(0, failed) << running->err();
    EXPECT_LE(grown, 1024) << "kB grown over 20000 opens";
    EXPECT_EQ(0, int32_t(remote->closeDev()));
}

}  // namespace
