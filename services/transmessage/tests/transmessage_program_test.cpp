// The service program as a process of a simulated device: a record saved through it is read
// back by another process; a refused registration ends it with a failure.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <sys/wait.h>

#include <string>

#include "Transmessge.h"

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::transmessage::V1_0::ITransmessge;

constexpr const char* kProgram = "vendor.nuvex.hardware.transmessage@1.0-service";

TEST(TransmessageProgram, RecordsSavedRemotelyReadBackFromAnotherProcess) {
    device::TestRoot root(/*withTree=*/true);
    DeviceService running(kProgram, ITransmessge::descriptor, root.dir());
    ASSERT_TRUE(running.ready()) << running.err();
    sp<ITransmessge> tm = ITransmessge::tryGetService("default");
    ASSERT_NE(tm, nullptr);
    EXPECT_TRUE(tm->isRemote());
    EXPECT_TRUE(tm->saveVoskUsageRecords(1008, "usage.txt", "screen_on 12", true));
    EXPECT_EQ(root.read("/mnt/vendor/voskreserve/media/log/usage/usage.txt"), "screen_on 12\n");
    std::string got;
    ASSERT_TRUE(tm->readVoskUsageRecords(1008, "usage.txt", [&](const hidl_vec<uint8_t>& b) {
                      got.assign(b.begin(), b.end());
                  }).isOk());
    EXPECT_EQ(got, "screen_on 12\n");
}

TEST(TransmessageProgram, RefusedRegistrationEndsWithAFailure) {
    device::TestRoot root;
    RefusedRun run = runRefused(kProgram, root.host("/service.err"));
    ASSERT_TRUE(run.reaped);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_NE(run.err.find(std::string(kProgram) + ": Could not register transmessge service."),
              std::string::npos)
        << run.err;
}

}  // namespace
