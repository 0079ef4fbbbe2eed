#pragma once
// What a program of the build keeps, seen from another process: its resident and peak size.

#include <device/test_support.h>
#include <stdlib.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace service_testing {

// Under ThreadSanitizer a program's resident size also holds the sanitizer's own records of what
// its threads did, which grow with every call: the size then tells nothing of what it keeps.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentSizeTells = false;
#else
inline constexpr bool kResidentSizeTells = true;
#endif

// How many kilobytes pid's resident size grows while work(calls) runs, once work(warmUp) has
// run; a large number when the size cannot be read.
template <typename Work>
long residentGrowthKb(pid_t pid, Work&& work, int warmUp, int calls) {
    work(warmUp);
    long before = device::processUsage(pid).rssKb;
    work(calls);
    long after = device::processUsage(pid).rssKb;
    return before > 0 && after > 0 ? after - before : 1L << 30;
}

// While it lives, programs started under AddressSanitizer reuse freed memory at once, as they do
// without it, so that their resident size shows what they keep and not what waits in quarantine.
class FreedMemoryReused {
  public:
    FreedMemoryReused() {
        const char* had = getenv("ASAN_OPTIONS");
        if (had != nullptr) mPrevious = had;
        const std::string reuse = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        setenv("ASAN_OPTIONS", (mPrevious ? *mPrevious + ":" + reuse : reuse).c_str(), 1);
    }
    ~FreedMemoryReused() {
        if (mPrevious) {
            setenv("ASAN_OPTIONS", mPrevious->c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
    }
    FreedMemoryReused(const FreedMemoryReused&) = delete;
    FreedMemoryReused& operator=(const FreedMemoryReused&) = delete;

  private:
    std::optional<std::string> mPrevious;
};

}  // namespace service_testing
