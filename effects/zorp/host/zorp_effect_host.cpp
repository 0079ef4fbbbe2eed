#define LOG_TAG "zorp_effect_host"

// Runs the DSP effect as the audio server does: the plug-in loaded by name from the library
// path, one instance created, configured, offloaded, placed on an output device and enabled,
// buffers processed, and the process serving its HIDL threads so that tuning updates and the
// tuning service's death reach the effect.
//
// Usage: zorp_effect_host [output device mask, default 0x2] [buffers, default 16]

#include <effect_host/effect_host.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {
constexpr const char* kLibrary = "libhwzorp.so";
constexpr effect_uuid_t kEffectUuid = {0xa0c30891, 0x8246, 0x4aef, 0xb8ad,
                                       {0xd5, 0x3e, 0x26, 0xda, 0x02, 0x53}};
constexpr size_t kFrames = 960;
}  // namespace

int main(int argc, char** argv) {
    const uint32_t device = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 0)) : 0x2;
    const int buffers = argc > 2 ? atoi(argv[2]) : 16;

    ::android::hardware::configureRpcThreadpool(4, true /* callerWillJoin */);
    ::android::hardware::ProcessState::self()->startThreadPool();

    // Found by name on the device's library path, as the server finds its effect libraries.
    std::string error;
    auto library = effect_host::EffectLibrary::load(kLibrary, &error);
    if (library == nullptr) {
        ALOGE("cannot load %s: %s", kLibrary, error.c_str());
        return 1;
    }
    int32_t status = 0;
    auto effect = library->create(kEffectUuid, 0, 1, &status);
    if (effect == nullptr) {
        ALOGE("cannot create the effect: %d", status);
        return 1;
    }
    effect_config_t config{};
    for (buffer_config_t* b : {&config.inputCfg, &config.outputCfg}) {
        b->buffer.frameCount = kFrames;
        b->samplingRate = 48000;
        b->channels = AUDIO_CHANNEL_OUT_STEREO;
        b->format = AUDIO_FORMAT_PCM_16_BIT;
        b->mask = EFFECT_CONFIG_ALL;
    }
    effect_offload_param_t offload{true, 1};
    uint32_t deviceMask = device;
    int32_t init = -1, configured = -1, offloaded = -1, enabled = -1;
    effect->command(EFFECT_CMD_INIT, 0, nullptr, &init);
    effect->command(EFFECT_CMD_SET_CONFIG, sizeof(config), &config, &configured);
    effect->command(EFFECT_CMD_OFFLOAD, sizeof(offload), &offload, &offloaded);
    effect->command(EFFECT_CMD_SET_DEVICE, sizeof(deviceMask), &deviceMask, nullptr, nullptr);
    effect->command(EFFECT_CMD_ENABLE, 0, nullptr, &enabled);

    std::vector<int16_t> in(kFrames * 2), out(kFrames * 2);
    int copied = 0;
    for (int i = 0; i < buffers; ++i) {
        for (size_t s = 0; s < in.size(); ++s) in[s] = static_cast<int16_t>(i * 31 + s);
        audio_buffer_t inBuf{kFrames, {in.data()}}, outBuf{kFrames, {out.data()}};
        effect->process(&inBuf, &outBuf);
        copied += out == in;
    }
    ALOGI("zorp effect host ready: init %d, config %d, offload %d, enable %d, %d of %d buffers "
          "passed",
          init, configured, offloaded, enabled, copied, buffers);
    ::android::hardware::joinRpcThreadpool();
    return 0;
}
