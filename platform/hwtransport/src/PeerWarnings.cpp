// Limits warnings per pid: warn() logs the first at once and counts those that follow within
// kWindow; summarise(), due at the time handed to mWakeAt, logs that count and drops the record.
// Both work on mTallies under its lock.
#define LOG_TAG "hwtransport"

#include "PeerWarnings.h"

#include <log/log.h>
#include <stdarg.h>

#include <algorithm>

namespace hwtransport {

void PeerWarnings::warn(uint32_t pid, const char* fmt, ...) {
    const auto now = Clock::now();
    {
        auto tallies = mTallies.lock();
        auto it = tallies->find(pid);
        // Warnings at 0.0, 0.3 and 0.9 s log the first and leave more at 2.
        if (it != tallies->end() && now - it->second.since < kWindow) {
            it->second.more++;
            return;
        }
        // The tally goes when its second is over.
        mWakeAt(now + kWindow);
        // summarise() has not yet removed this expired tally, so its count is told before the
        // reset loses it.
        if (it != tallies->end()) {
            tell(pid, it->second);
            it->second = Tally{now, 0};
        } else {
            if (tallies->size() >= kMaxTallies) {
                auto oldest = std::min_element(
                    tallies->begin(), tallies->end(),
                    [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
                tell(oldest->first, oldest->second);
                tallies->erase(oldest);
            }
            tallies->emplace(pid, Tally{now, 0});
        }
    }
    // Only a warning that opens a window gets here, with the lock already released.
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(ANDROID_LOG_WARN, LOG_TAG, fmt, ap);
    va_end(ap);
}

void PeerWarnings::summarise() {
    const auto now = Clock::now();
    auto tallies = mTallies.lock();
    for (auto it = tallies->begin(); it != tallies->end();) {
        if (now - it->second.since < kWindow) {
            mWakeAt(it->second.since + kWindow);
            ++it;
            continue;
        }
        tell(it->first, it->second);
        it = tallies->erase(it);
    }
}

size_t PeerWarnings::records() { return mTallies.lock()->size(); }

void PeerWarnings::tell(uint32_t pid, const Tally& t) {
    // A lone warning was already logged in full.
    if (t.more > 0) ALOGW("... %u more from pid %u in the last second", t.more, pid);
}

}  // namespace hwtransport
