/*
 * Keeps a process-wide list of callbacks, highest priority first, and runs them when a system
 * property change is reported.
 */
#include <cutils/trace.h>
#include <utils/misc.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace android {

namespace {
struct Callback {
    sysprop_change_callback fn;
    int priority;
};
std::mutex gLock;
std::vector<Callback>& callbacks() {
    static auto* v = new std::vector<Callback>;
    return *v;
}
}  // namespace

void add_sysprop_change_callback(sysprop_change_callback cb, int priority) {
    std::lock_guard<std::mutex> guard(gLock);
    auto& v = callbacks();
    for (const Callback& c : v) {
        if (c.fn == cb) return;
    }
    // Equal priorities keep their order of registration: adding 5 to a list of 5, 0 puts the new
    // one second.
    auto pos = std::find_if(v.begin(), v.end(), [&](const Callback& c) { return c.priority < priority; });
    v.insert(pos, {cb, priority});
}

void report_sysprop_change() {
    atrace_update_tags();
    std::vector<Callback> copy;
    {
        std::lock_guard<std::mutex> guard(gLock);
        copy = callbacks();
    }
    // Run from a copy without gLock, so a callback may register another; that one waits for the
    // next report.
    for (const Callback& c : copy) c.fn();
}

}  // namespace android
