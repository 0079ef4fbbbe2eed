// The capture effect on the recording thread: one 20 ms buffer (960 frames at 48 kHz) of three
// microphones through the FIFOs and the encoder stand-in into a stereo output, reported as the
// fraction of the buffer's real time it takes, and against a plain copy measured in the same run.
#include <benchmark/benchmark.h>
#include <copy_baseline.h>
#include <effect_host/effect_host.h>
#include <log/log_capture.h>
#include <string.h>

#include <vector>

namespace {

constexpr size_t kFrames = 960;
constexpr size_t kInChannels = 3;
constexpr double kBufferNanos = kFrames / 48000.0 * 1e9;
const effect_uuid_t kUuid = {
    0x7e384a3b, 0x7850, 0x4a64, 0xa097, {0x88, 0x42, 0x50, 0xd8, 0xa7, 0x37}};

void BM_CaptureProcess(benchmark::State& state) {
    // The effect's log lines are kept, not printed, so only the figures come out.
    nuvex::log::LogCapture quiet(/*echo=*/false);
    std::string error;
    auto lib = effect_host::EffectLibrary::load("libzylprocessing.so", &error);
    auto fx = lib ? lib->create(kUuid) : nullptr;
    int32_t reply = -1;
    if (fx == nullptr || fx->command(EFFECT_CMD_INIT, 0, nullptr, &reply) != 0 ||
        fx->command(EFFECT_CMD_ENABLE, 0, nullptr, &reply) != 0 || reply != 0) {
        state.SkipWithError(("effect not enabled: " + error).c_str());
        return;
    }
    std::vector<int16_t> in(kFrames * kInChannels), out(kFrames * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 7);
    audio_buffer_t ib{kFrames, {in.data()}}, ob{kFrames, {out.data()}};

    // Baseline in the same run: copying the input buffer once.
    const double processNs =
        bench_baseline::processAgainstCopy(state, in, [&] { fx->process(&ib, &ob); });
    state.counters["ratio_to_real_time"] = processNs / kBufferNanos;
}

BENCHMARK(BM_CaptureProcess);

}  // namespace

BENCHMARK_MAIN();
