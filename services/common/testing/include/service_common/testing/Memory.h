#pragma once
// What a program of the build keeps, seen from another process: its resident and peak size.

#include <device/test_support.h>
#include <hwtransport/testing/DeviceService.h>
#include <stdlib.h>
#include <sys/types.h>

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

// The program, started under AddressSanitizer, reusing freed memory at once as it does without
// it, so that its resident size shows what it keeps and not what waits in quarantine.
inline hwtransport_testing::DeviceProgram reusingFreedMemory(hwtransport_testing::DeviceProgram p) {
    const char* had = getenv("ASAN_OPTIONS");
    std::string options = had != nullptr ? std::string(had) + ":" : std::string();
    options += "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    p.environment.emplace_back("ASAN_OPTIONS", options);
    return p;
}

}  // namespace service_testing
