// The implementation loaded by passthrough into this process and published on a simulated
// device; a client process registers its callbacks, and dies.

#include <btaudio_offload/testing.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/ProcessState.h>
#include <hwtransport/testing/DeviceService.h>
#include <vendor/nuvex/hardware/bluetooth_audio/1.0/INBluetoothAudio.h>

#include <string>

namespace {

namespace offload = btaudio_offload_testing;
using namespace hwtransport_testing;
using ::android::sp;
using ::vendor::nuvex::hardware::bluetooth_audio::V1_0::INBluetoothAudio;

TEST(BluetoothAudioProgram, RequestsReachAClientProcessUntilItDies) {
    device::TestRoot root;
    pid_t manager = startManager(root.host("/manager.err"));
    ASSERT_GT(manager, 0);
    ::android::hardware::configureRpcThreadpool(4, false);
    ::android::hardware::ProcessState::self()->startThreadPool();
    sp<INBluetoothAudio> service = INBluetoothAudio::getService("default", /*getStub=*/true);
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(service->isRemote());
    ASSERT_EQ(service->registerAsService("default"), ::android::OK);
    offload::reset();

    std::string err = root.host("/client.err");
    pid_t client = spawn({"btaudio_test_client", "0"}, err);
    ASSERT_GT(client, 0);
    ASSERT_TRUE(eventually([&] {
        return readFile(err).find("initialized 0") != std::string::npos;
    })) << readFile(err);
    EXPECT_TRUE(offload::loaded());

    // Library -> client -> library.
    EXPECT_EQ(offload::raiseLowLatencyRequest(1), 0);
    EXPECT_TRUE(eventually([&] { return offload::lowLatencyStates() == std::vector<uint8_t>{1}; }))
        << readFile(err);
    EXPECT_TRUE(eventually([&] { return readFile(err).find("done 1 0") != std::string::npos; }))
        << readFile(err);

    // Its death ends the session and unloads the library.
    killAndReap(client);
    EXPECT_TRUE(eventually([&] { return !offload::loaded(); }));
    EXPECT_EQ(offload::raiseLowLatencyRequest(1), offload::kNoSession);
    EXPECT_EQ(service->deinitialize_callbacks(), 0);
    killAndReap(manager);
}

}  // namespace
