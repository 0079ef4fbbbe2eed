/*
 * Keeps a queue of messages sorted by due time and delivers them on the thread that calls
 * pollOnce. Senders insert under mLock and notify when the front of the queue changes; the poller
 * sleeps on mCond until the front message is due, its own timeout ends or wake() sets the flag.
 * Handlers are called, and their references released, with the lock open.
 */
#include <time.h>
#include <utils/Looper.h>
#include <utils/Timers.h>

#include <algorithm>
#include <chrono>

nsecs_t systemTime() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The seconds are widened before the multiplication, so the product is 64 bits wide even where
    // time_t is narrower.
    return static_cast<nsecs_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

namespace android {

MessageHandler::~MessageHandler() = default;

Looper::Looper(bool allowNonCallbacks) : mAllowNonCallbacks(allowNonCallbacks) {}

Looper::~Looper() = default;

int Looper::pollOnce(int timeoutMillis) {
    const nsecs_t start = systemTime();
    const nsecs_t deadline =
        timeoutMillis < 0 ? INT64_MAX : start + static_cast<nsecs_t>(timeoutMillis) * 1000000LL;
    std::unique_lock<std::mutex> l(mLock);
    for (;;) {
        nsecs_t now = systemTime();
        if (!mEnvelopes.empty() && mEnvelopes.front().uptime <= now) {
            // Each message is handed over outside the lock, so a handler may send and remove.
            int delivered = 0;
            // now is not read again inside this loop, so messages that fall due during the batch
            // wait for a later call.
            while (!mEnvelopes.empty() && mEnvelopes.front().uptime <= now) {
                Envelope e = std::move(mEnvelopes.front());
                mEnvelopes.erase(mEnvelopes.begin());
                l.unlock();
                e.handler->handleMessage(e.message);
                // Dropping the reference may destroy the handler. It happens before the lock is
                // taken again, because a destructor that calls this Looper would otherwise block
                // on mLock.
                e.handler.clear();
                ++delivered;
                l.lock();
            }
            if (delivered > 0) return POLL_CALLBACK;
        }
        // Due messages come first: a wake that arrives with them stays pending and ends a later
        // poll.
        if (mWakePending) {
            mWakePending = false;
            return POLL_WAKE;
        }
        if (now >= deadline) return POLL_TIMEOUT;
        nsecs_t until = deadline;
        if (!mEnvelopes.empty()) until = std::min(until, mEnvelopes.front().uptime);
        if (until == INT64_MAX) {
            mCond.wait(l);
        } else {
            // The wait may end early or for no reason; the loop then reads the clock and the queue
            // afresh.
            mCond.wait_for(l, std::chrono::nanoseconds(until - now));
        }
    }
}

void Looper::wake() {
    std::lock_guard<std::mutex> l(mLock);
    // The flag is stored, so a wake sent while no thread is waiting is not lost.
    mWakePending = true;
    mCond.notify_all();
}

void Looper::sendMessage(const sp<MessageHandler>& handler, const Message& message) {
    sendMessageAtTime(systemTime(), handler, message);
}

void Looper::sendMessageDelayed(nsecs_t uptimeDelay, const sp<MessageHandler>& handler,
                                const Message& message) {
    sendMessageAtTime(systemTime() + uptimeDelay, handler, message);
}

void Looper::sendMessageAtTime(nsecs_t uptime, const sp<MessageHandler>& handler,
                               const Message& message) {
    if (handler == nullptr) return;
    std::lock_guard<std::mutex> l(mLock);
    // upper_bound lands after equal times, which keeps sending order: with 10, 20, 20, 30 queued,
    // a new 20 goes in just before the 30.
    auto at = std::upper_bound(mEnvelopes.begin(), mEnvelopes.end(), uptime,
                               [](nsecs_t t, const Envelope& e) { return t < e.uptime; });
    // Worked out before the insert, which invalidates the iterator. A message further back does
    // not change when the poller must get up.
    bool first = at == mEnvelopes.begin();
    mEnvelopes.insert(at, Envelope{uptime, handler, message});
    if (first) mCond.notify_all();
}

// Reaches only messages still queued; one that pollOnce has already taken out is still delivered.
void Looper::removeMessages(const sp<MessageHandler>& handler) {
    std::vector<Envelope> removed;  // released outside the lock
    std::lock_guard<std::mutex> l(mLock);
    for (auto it = mEnvelopes.begin(); it != mEnvelopes.end();) {
        if (it->handler == handler) {
            removed.push_back(std::move(*it));
            it = mEnvelopes.erase(it);
        } else {
            ++it;
        }
    }
}

void Looper::removeMessages(const sp<MessageHandler>& handler, int what) {
    // Declared before the guard and therefore destroyed after it, once mLock is free.
    std::vector<Envelope> removed;
    std::lock_guard<std::mutex> l(mLock);
    for (auto it = mEnvelopes.begin(); it != mEnvelopes.end();) {
        if (it->handler == handler && it->message.what == what) {
            removed.push_back(std::move(*it));
            it = mEnvelopes.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace android
