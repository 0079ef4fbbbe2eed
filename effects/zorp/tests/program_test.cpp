// The effect with the tuning server running as a program of the simulated device.

#include <device/test_root.h>
#include <effect_host/effect_host.h>
#include <gef/gef_testing.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/ProcessState.h>
#include <hwtransport/testing/DeviceService.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <vendor/murel/hardware/tqm/2.0/ITqm.h>

#include <string>
#include <vector>

#include "zorp_fixture.h"

namespace {

using namespace hwtransport_testing;
using namespace zorp_testing;
using murel::zorpParam;
using ::vendor::murel::hardware::tqm::V2_0::ITqm;

constexpr const char* kServer = "vendor.murel.hardware.tqm@2.0-service";
constexpr effect_uuid_t kEffectUuid = {0xa0c30891, 0x8246, 0x4aef, 0xb8ad,
                                       {0xd5, 0x3e, 0x26, 0xda, 0x02, 0x53}};

// Looks for an exact match of identifier and values in any recorded list for application type
// 0x11130. It tells nothing about order or device, which the tests read from the calls themselves.
bool sent(uint32_t paramId, std::vector<int32_t> values) {
    for (const auto& l : lists()) {
        for (const auto& e : l) {
            if (e.paramId == paramId && e.values == values) return true;
        }
    }
    return false;
}

TEST(ZorpTuningProgram, TheEffectFollowsTheServerAndTheFramework) {
    // Declared before the program that runs in its folder, so it is destroyed after it.
    device::TestRoot root(/*withTree=*/true);
    RunningProgram running({kServer, ITqm::descriptor}, root.dir());
    ASSERT_TRUE(running.ready()) << running.err();
    ::android::hardware::configureRpcThreadpool(2, false);
    ::android::hardware::ProcessState::self()->startThreadPool();

    gef_testing::reset();
    std::string error;
    auto lib = effect_host::EffectLibrary::load(HWZORP_PATH, &error);
    ASSERT_NE(lib, nullptr) << error;
    auto fx = lib->create(kEffectUuid);
    ASSERT_NE(fx, nullptr);
    int32_t status;
    effect_config_t cfg{};
    for (buffer_config_t* b : {&cfg.inputCfg, &cfg.outputCfg}) {
        b->buffer.frameCount = 960;
        b->channels = 3;
        b->format = 1;
        b->mask = EFFECT_CONFIG_ALL;
    }
    effect_offload_param_t off{true, 1};
    uint32_t headset = 0x8;
    ASSERT_EQ(fx->command(EFFECT_CMD_INIT, 0, nullptr, &status), 0);
    ASSERT_EQ(fx->command(EFFECT_CMD_SET_CONFIG, sizeof(cfg), &cfg, &status), 0);
    ASSERT_EQ(fx->command(EFFECT_CMD_OFFLOAD, sizeof(off), &off, &status), 0);
    ASSERT_EQ(fx->command(EFFECT_CMD_SET_DEVICE, 4, &headset, nullptr, nullptr), 0);
    ASSERT_EQ(fx->command(EFFECT_CMD_ENABLE, 0, nullptr, &status), 0);

    std::vector<uint8_t> reply;
    // The value starts at byte 16, after the three 4-byte fields of effect_param_t and the 4-byte
    // parameter; the other 16 bytes are room for the name.
    ASSERT_EQ(fx->getParam(6, 16 + 16, &reply), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 16), 7), "Dynamic");

    // A tuning change on the server reaches the effect on a HIDL thread: the stored parameters
    // go to the DSP, the global set first and then the headset's own.
    ASSERT_EQ(kill(running.pid(), SIGUSR1), 0);
    // The change arrives on another thread, so the first value is polled for. The checks after it
    // don't wait: they count on the lists being recorded by then.
    ASSERT_TRUE(eventually([] { return sent(qdsp(zorpParam("geon")), {1}); }));
    EXPECT_TRUE(sent(qdsp(zorpParam("deon")), {1}));
    EXPECT_TRUE(sent(qdsp(zorpParam("mdee")), {1}));
    auto sets = gef_testing::calls("set");
    // The headset's own set goes last, so the last recorded call must carry its calibration
    // device, 10.
    EXPECT_EQ(sets.back().cal.acdb_dev_id, 10u);

    // A device event from the framework's thread moves the parameters to Bluetooth.
    gef_testing::reset();
    // The arguments come back in the recorded calls: 44100 as the sample rate, 20 as the
    // calibration device. 0x11130 is the application type that lists() keeps. The results are read
    // with no wait, so the event has to be handled before this call returns.
    gef_testing::fireDevice(0x80, 3, 44100, 20, 0x11130);
    sets = gef_testing::calls("set");
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back().cal.acdb_dev_id, 20u);
    EXPECT_EQ(sets.back().cal.sample_rate, 44100u);
    EXPECT_TRUE(sent(qdsp(zorpParam("deon")), {1}));

    std::vector<int16_t> in(960 * 2, 9), out(960 * 2);
    audio_buffer_t i{960, {in.data()}}, o{960, {out.data()}};
    // The output starts as zeros and the input is all 9, so equal buffers prove that the samples
    // were copied through although the call returns -61.
    EXPECT_EQ(fx->process(&i, &o), -61);
    EXPECT_EQ(out, in);
}

// The effect runs in a process of its own here because the service's death aborts the process that
// holds it, which would otherwise be the test. What the host reports is read from its standard
// error, kept in a file.
TEST(ZorpHostProgram, RunsTheEffectAndEndsWhenTheServiceDies) {
    device::TestRoot root(/*withTree=*/true);
    RunningProgram running({kServer, ITqm::descriptor}, root.dir());
    ASSERT_TRUE(running.ready()) << running.err();
    const std::string errPath = root.host("/host.err");
    // The device's library path holds the plug-in and the framework library.
    pid_t host = spawn({"zorp_effect_host", "0x8", "8"}, errPath, {{"LD_LIBRARY_PATH", outDir()}});
    ASSERT_GT(host, 0);
    // The ready line is the signal to go on. The summary is then looked for without waiting, so
    // the host must write it first.
    ASSERT_TRUE(eventually([&] {
        return readFile(errPath).find("zorp effect host ready") != std::string::npos;
    })) << readFile(errPath);
    EXPECT_NE(readFile(errPath).find("init 0, config 0, offload 0, enable 0, 8 of 8 buffers passed"),
              std::string::npos)
        << readFile(errPath);

    // SIGKILL leaves the service no chance to say goodbye: the host has to notice the death by
    // itself.
    ASSERT_EQ(kill(running.pid(), SIGKILL), 0);
    int status = 0;
    // WNOHANG keeps a host that never ends from blocking the test; the wait fails instead.
    ASSERT_TRUE(eventually([&] { return waitpid(host, &status, WNOHANG) == host; }));
    // An ordinary exit, even with an error code, is not enough: the host must end by abort(). As
    // it has ended, its log is complete and is read once, without polling.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_NE(readFile(errPath).find("MrlEffectContext: tqm service died, restart current process!"),
              std::string::npos)
        << readFile(errPath);
}

}  // namespace
