// The implementation loaded by passthrough into this process and published on a simulated
// device; a client process registers its callbacks, and dies.

#include <btaudio_offload/testing.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/ProcessState.h>
#include <hwtransport/testing/DeviceService.h>
#include <vendor/nuvex/hardware/bluetooth_audio/1.0/INBluetoothAudio.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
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

// The implementation loaded into a program whose loader gives it no usable offload library:
// the failure is logged with the loader's own text.
TEST(BluetoothAudioProgram, AnOffloadLibraryThatCannotBeUsedIsLoggedWithTheLoadersText) {
    device::TestRoot root;
    // Loaded from the device's folder, where no offload library lies beside it.
    const std::string impl = "vendor.nuvex.hardware.bluetooth_audio@1.0-impl.so";
    const std::string implPath = root.host(vendorHwPath(impl));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(implPath).parent_path(), ec);
    ASSERT_TRUE(std::filesystem::copy_file(outDir() + "/" + impl, implPath, ec)) << ec.message();
    // A file of the library's name that is no library, first on the loader's path.
    ASSERT_TRUE(root.write("/broken/btaudio_offload_if.so", "not a library\n"));
    const std::string function =
        "int vendor::nuvex::hardware::bluetooth_audio::V1_0::implementation::NBluetoothAudio::"
        "initialize_btlib(bt_lib_stream_control_t *)";
    const std::string noSession = outDir() + "/btaudio_offload_nosession";
    const struct {
        const char* name;
        std::string libraryPath;
        std::string line;
    } cases[] = {
        {"library missing", root.host("/broken"),
         "BALL," + function + ": failed to load btaudio_offload_if.so: " +
             root.host(vendorHwPath("btaudio_offload_if.so")) +
             ": cannot open shared object file"},
        {"SessionStarted missing", noSession,
         "BALL," + function + ": failed to load session_started: " + noSession +
             "/btaudio_offload_if.so: undefined symbol: SessionStarted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err = root.host("/client.err");
        pid_t client =
            spawn({"btaudio_test_client", "local"}, err, {{"LD_LIBRARY_PATH", c.libraryPath}});
        ASSERT_GT(client, 0);
        int status = reap(client);
        std::string text = readFile(err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        EXPECT_NE(text.find("initialized -1"), std::string::npos) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(text.find("(null)"), std::string::npos) << text;
    }
}

}  // namespace
