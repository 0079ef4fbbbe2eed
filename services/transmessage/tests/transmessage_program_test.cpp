// The service program as a process of a simulated device: a record saved through it is read
// back by another process. What every program does (registering, a refused registration) is
// tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>

#include <string>

#include "Transmessge.h"

namespace {

using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::transmessage::V1_0::ITransmessge;

struct TransmessageProgram : service_testing::ProgramTest<ITransmessge> {
    TransmessageProgram()
        : ProgramTest(
              {"vendor.nuvex.hardware.transmessage@1.0-service", ITransmessge::descriptor}) {}
};

TEST_F(TransmessageProgram, RecordsSavedRemotelyReadBackFromAnotherProcess) {
    EXPECT_TRUE(remote->saveVoskUsageRecords(1008, "usage.txt", "screen_on 12", true));
    EXPECT_EQ(root.read("/mnt/vendor/voskreserve/media/log/usage/usage.txt"), "screen_on 12\n");
    std::string got;
    ASSERT_TRUE(remote
                    ->readVoskUsageRecords(
                        1008, "usage.txt",
                        [&](const hidl_vec<uint8_t>& b) { got.assign(b.begin(), b.end()); })
                    .isOk());
    EXPECT_EQ(got, "screen_on 12\n");
}

}  // namespace
