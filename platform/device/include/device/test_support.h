#pragma once
// Test control: waiting for an event with a bound, and what a process holds, for the tests of
// every layer (and the soak).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace device {

// Far above what any awaited event takes, sanitizers and a busy machine included: the bound only
// keeps a broken build from holding the suite.
inline constexpr std::chrono::milliseconds kGenerousBound{30000};

// Whether condition holds within the bound, asked again and again meanwhile.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds bound = kGenerousBound);

// Runs call on a thread of its own and answers whether it returned within the bound. When it did
// not, each release step in turn frees what the call may wait on, with the bound again after
// each; the call is then waited for before the answer, so that nothing it uses goes while it
// runs.
bool returnsWithin(const std::function<void()>& call,
                   const std::vector<std::function<void()>>& releases,
                   std::chrono::milliseconds bound = kGenerousBound);

// What a process holds: resident and peak resident size in kB, open descriptors, threads; -1
// for each that cannot be read (the process is gone).
struct ProcessUsage {
    long rssKb = -1;
    long hwmKb = -1;
    long fds = -1;
    long threads = -1;
};
ProcessUsage processUsage(pid_t pid);

}  // namespace device
