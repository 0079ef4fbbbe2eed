#pragma once
// Warnings about what other processes do: the first about a process in a second is logged, the
// rest of that second are told in one line when it is over, so that one process cannot push
// every other line out of the log.

#include <hwtransport/Guarded.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <unordered_map>

namespace hwtransport {

class PeerWarnings {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWindow = std::chrono::seconds(1);

    // wakeAt asks to be called back (summarise) at the time given.
    explicit PeerWarnings(std::function<void(Clock::time_point)> wakeAt)
        : mWakeAt(std::move(wakeAt)) {}

    void warn(uint32_t pid, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // Tells what was held back of the seconds that are over.
    void summarise();
    // Processes with a second under way.
    size_t records();

  private:
    struct Tally {
        Clock::time_point since;
        uint32_t more = 0;
    };
    // Processes tallied at once; beyond, the oldest second is told early.
    static constexpr size_t kMaxTallies = 256;

    static void tell(uint32_t pid, const Tally& t);

    const std::function<void(Clock::time_point)> mWakeAt;
    Guarded<std::unordered_map<uint32_t, Tally>> mTallies;
};

}  // namespace hwtransport
