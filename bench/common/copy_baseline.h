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

}  // namespace bench_baseline
