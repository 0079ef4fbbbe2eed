// The DSP effect's buffer path on the audio thread: one 960-frame, 16-bit stereo buffer through
// the plug-in's process entry, copied or accumulated into the output, against a plain copy of
// the same buffer measured in the same run. Each call also reads the log level property at its
// log points, as the effect does on every buffer.
#include <benchmark/benchmark.h>
#include <copy_baseline.h>
#include <cutils/properties.h>
#include <device/test_root.h>
#include <effect_host/effect_host.h>
#include <log/log_capture.h>
#include <string.h>

#include <vector>

namespace {

constexpr size_t kFrames = 960;
constexpr effect_uuid_t kUuid = {0xa0c30891, 0x8246, 0x4aef, 0xb8ad,
                                 {0xd5, 0x3e, 0x26, 0xda, 0x02, 0x53}};

std::vector<int16_t> pcm() {
    std::vector<int16_t> v(kFrames * 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    return v;
}

void BM_PlainCopy(benchmark::State& state) {
    auto in = pcm();
    std::vector<int16_t> out(in.size());
    for (auto _ : state) {
        bench_baseline::copyOnce(in, out);
    }
}

void BM_ZorpProcess(benchmark::State& state, uint8_t accessMode) {
    // The effect's log lines are kept, not printed, so only the figures come out.
    nuvex::log::LogCapture quiet(/*echo=*/false);
    device::TestRoot root;
    property_set("persist.vendor.murel.loglevel", "2");
    std::string error;
    auto lib = effect_host::EffectLibrary::load(HWZORP_PATH, &error);
    auto fx = lib ? lib->create(kUuid) : nullptr;
    effect_config_t cfg{};
    for (buffer_config_t* b : {&cfg.inputCfg, &cfg.outputCfg}) {
        b->buffer.frameCount = kFrames;
        b->samplingRate = 48000;
        b->channels = AUDIO_CHANNEL_OUT_STEREO;
        b->format = AUDIO_FORMAT_PCM_16_BIT;
        b->mask = EFFECT_CONFIG_ALL;
    }
    cfg.outputCfg.accessMode = accessMode;
    int32_t reply = -1;
    if (fx == nullptr || fx->command(EFFECT_CMD_INIT, 0, nullptr, &reply) != 0 ||
        fx->command(EFFECT_CMD_SET_CONFIG, sizeof(cfg), &cfg, &reply) != 0 || reply != 0) {
        state.SkipWithError(("effect not created: " + error).c_str());
        return;
    }
    auto in = pcm();
    std::vector<int16_t> out(in.size());
    audio_buffer_t ib{kFrames, {in.data()}}, ob{kFrames, {out.data()}};
    bench_baseline::processAgainstCopy(state, in, [&] { fx->process(&ib, &ob); });
    fx.reset();
    lib.reset();
}

BENCHMARK(BM_PlainCopy);
BENCHMARK_CAPTURE(BM_ZorpProcess, copy, EFFECT_BUFFER_ACCESS_WRITE);
BENCHMARK_CAPTURE(BM_ZorpProcess, accumulate, EFFECT_BUFFER_ACCESS_ACCUMULATE);

}  // namespace

BENCHMARK_MAIN();
