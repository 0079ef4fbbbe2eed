// The haptic effect on the audio thread: one 960-frame, 48 kHz, 16-bit stereo buffer through the
// heaviest chain (audio mode 6: five biquads per frame) with driver lines going to the driver
// node of a simulated device, against a plain copy of the same buffer measured in the same run.
#include <benchmark/benchmark.h>
#include <copy_baseline.h>
#include <device/test_root.h>
#include <effect_host/effect_host.h>
#include <log/log_capture.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "default_tuning.h"

namespace {

constexpr size_t kFrames = 960;
constexpr double kBufferSeconds = kFrames / 48000.0;
const effect_uuid_t kUuid = {
    0x17852d51, 0x161e, 0x11e2, 0x892e, {0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66}};

std::vector<int16_t> music() {
    std::vector<int16_t> pcm(kFrames * 2);
    for (size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double v = 0.5 * std::sin(2 * M_PI * 80 * t) + 0.2 * std::sin(2 * M_PI * 3000 * t);
        pcm[2 * i] = static_cast<int16_t>(v * 20000);
        pcm[2 * i + 1] = static_cast<int16_t>(v * 15000);
    }
    return pcm;
}

void BM_PlainCopy(benchmark::State& state) {
    auto in = music();
    std::vector<int16_t> out(in.size());
    for (auto _ : state) {
        bench_baseline::copyOnce(in, out);
    }
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBufferSeconds, benchmark::Counter::kIsRate);
}

void BM_HapticProcess(benchmark::State& state) {
    // The effect's log lines are kept, not printed, so only the figures come out.
    nuvex::log::LogCapture quiet(/*echo=*/false);
    device::TestRoot root;
    root.write("/sys/class/leds/vibrator/register", "reg[0x00]: 94");
    // A regular file stands for the driver's node, as in the simulated tree: each line is
    // written from its start, so it stays one line long.
    root.write("/sys/class/leds/vibrator/haptic_audio", "");
    quorix_params::ParamFile params = quorix_params::defaultParams();
    for (auto& m : params.modes) {
        m.audio_mode = 6;  // main through set 1, left and right through sets 2 and 3
        m.trig_mode = 1;
        m.multi_lvl = 6;
    }
    auto p = quorix_params::pack(params);
    auto g = quorix_params::pack(quorix_params::defaultGuns());
    root.write("/odm/firmware/quorix_haptic_params.bin", std::string(p.begin(), p.end()));
    root.write("/odm/firmware/quorix_haptic_gun_params.bin", std::string(g.begin(), g.end()));
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr || chdir(root.dir().c_str()) != 0) {
        state.SkipWithError("no working directory");
        return;
    }

    std::string error;
    auto lib = effect_host::EffectLibrary::load("libhapticfx.so", &error);
    auto fx = lib ? lib->create(kUuid) : nullptr;
    int32_t reply = -1;
    int16_t mode = 1;
    if (fx == nullptr || fx->command(EFFECT_CMD_ENABLE, 0, nullptr, &reply) != 0 ||
        fx->setParam(0, &mode, sizeof(mode), &reply) != 0 || reply != 0) {
        state.SkipWithError(("effect not created: " + error).c_str());
        return;
    }

    auto in = music();
    std::vector<int16_t> out(in.size());
    audio_buffer_t ib{kFrames, {in.data()}}, ob{kFrames, {out.data()}};
    bench_baseline::processAgainstCopy(state, in, [&] { fx->process(&ib, &ob); });
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBufferSeconds, benchmark::Counter::kIsRate);
    fx.reset();
    lib.reset();
    if (chdir(cwd) != 0) state.SkipWithError("could not return to the working directory");
}

BENCHMARK(BM_PlainCopy);
BENCHMARK(BM_HapticProcess);

}  // namespace

BENCHMARK_MAIN();
