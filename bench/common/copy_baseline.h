#pragma once
// The baseline the effect benchmarks measure against in the same run: a plain copy of the buffer.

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

}  // namespace bench_baseline
