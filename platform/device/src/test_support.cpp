/*
 * Polls a condition until a deadline, runs a call on a second thread with timed releases should it
 * block, and reads a process's memory, thread and descriptor counts from /proc.
 */
#include <device/test_support.h>
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace device {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    // Quick events are seen at once; slow ones cost few looks.
    std::chrono::milliseconds pause{1};
    // The condition is tried before the clock is read, so even a zero bound gives it one look.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

bool returnsWithin(const std::function<void()>& call,
                   const std::vector<std::function<void()>>& releases,
                   std::chrono::milliseconds bound) {
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(bound) == std::future_status::ready) return true;
    // Each release gets a wait of its own; the result is false even if one frees the call.
    for (const auto& release : releases) {
        release();
        if (done.wait_for(bound) == std::future_status::ready) break;
    }
    // Unbounded, because the call may still use the caller's locals.
    done.wait();
    return false;
}

ProcessUsage processUsage(pid_t pid) {
    ProcessUsage u;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") status >> u.rssKb;
        if (key == "VmHWM:") status >> u.hwmKb;
        if (key == "Threads:") status >> u.threads;
    }
    if (DIR* d = opendir((dir + "/fd").c_str())) {
        // Set only once the folder opens, so a failed opendir leaves the initial value.
        u.fds = 0;
        while (dirent* e = readdir(d)) u.fds += e->d_name[0] != '.';
        closedir(d);
    }
    return u;
}

}  // namespace device
