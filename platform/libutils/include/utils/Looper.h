#pragma once
// A message queue that one thread polls: messages for handlers, sent for now or for later,
// delivered from inside pollOnce on the polling thread. Sending and removing are thread-safe.

#include <utils/RefBase.h>
#include <utils/Timers.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace android {

struct Message {
    Message() : what(0) {}
    Message(int w) : what(w) {}
    int what;
};

class MessageHandler : public virtual RefBase {
public:
    virtual void handleMessage(const Message& message) = 0;

protected:
    virtual ~MessageHandler();
};

class Looper : public RefBase {
public:
    enum {
        POLL_WAKE = -1,      // woken by wake() before the timeout
        POLL_CALLBACK = -2,  // one or more messages were delivered
        POLL_TIMEOUT = -3,
        POLL_ERROR = -4,
    };

    // Only polling for messages exists here; the flag is kept for the callers that pass it.
    explicit Looper(bool allowNonCallbacks);

    // Delivers the messages that are due; otherwise waits up to timeoutMillis (negative: no
    // limit) for one to fall due or for wake().
    int pollOnce(int timeoutMillis);
    void wake();

    void sendMessage(const sp<MessageHandler>& handler, const Message& message);
    void sendMessageDelayed(nsecs_t uptimeDelay, const sp<MessageHandler>& handler,
                            const Message& message);
    void sendMessageAtTime(nsecs_t uptime, const sp<MessageHandler>& handler,
                           const Message& message);
    void removeMessages(const sp<MessageHandler>& handler);
    void removeMessages(const sp<MessageHandler>& handler, int what);

    bool getAllowNonCallbacks() const { return mAllowNonCallbacks; }

protected:
    ~Looper() override;

private:
    struct Envelope {
        nsecs_t uptime;
        sp<MessageHandler> handler;
        Message message;
    };

    const bool mAllowNonCallbacks;
    std::mutex mLock;
    std::condition_variable mCond;
    std::vector<Envelope> mEnvelopes;  // by uptime; equal times keep sending order
    bool mWakePending = false;
};

}  // namespace android
