#pragma once
// The baseline the effect benchmarks measure against in the same run (a plain copy of the
// buffer), and the timed loop they measure with.

#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace bench_baseline {

inline void copyOnce(const std::vector<int16_t>& in, std::vector<int16_t>& out) {
    memcpy(out.data(), in.data(), in.size() * sizeof(int16_t));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
}

// Nanoseconds one copy of `in` takes, over many rounds.
inline double copyNanosPerBuffer(const std::vector<int16_t>& in, std::vector<int16_t>& out) {
    constexpr int kRounds = 20000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) copyOnce(in, out);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / kRounds;
}

// Runs step once per benchmark iteration and answers the nanoseconds one step took.
template <typename Step>
double nanosPerIteration(benchmark::State& state, Step step) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() /
           static_cast<double>(state.iterations());
}

// Times process once per iteration against a copy of `in` measured first; reports both as the
// counters copy_ns and ratio_vs_copy, and answers the nanoseconds one process took.
template <typename Process>
double processAgainstCopy(benchmark::State& state, const std::vector<int16_t>& in,
                          Process process) {
    std::vector<int16_t> copy(in.size());
    const double copyNs = copyNanosPerBuffer(in, copy);
    const double processNs = nanosPerIteration(state, process);
    state.counters["copy_ns"] = copyNs;
    state.counters["ratio_vs_copy"] = processNs / copyNs;
    return processNs;
}

}  // namespace bench_baseline
