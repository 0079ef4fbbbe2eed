// The looper's queue and poll results, and a Thread running a loop until asked to stop.

#include <gtest/gtest.h>
#include <utils/Looper.h>
#include <utils/Thread.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using namespace android;

struct Recorder : MessageHandler {
    std::mutex lock;
    std::vector<int> seen;
    void handleMessage(const Message& m) override {
        std::lock_guard<std::mutex> l(lock);
        seen.push_back(m.what);
    }
    std::vector<int> got() {
        std::lock_guard<std::mutex> l(lock);
        return seen;
    }
};

TEST(Looper, PollResultsAndDeliveryOrder) {
    sp<Looper> looper = new Looper(true);
    sp<Recorder> h = new Recorder();
    EXPECT_EQ(Looper::POLL_TIMEOUT, looper->pollOnce(0));
    looper->wake();
    // The wake came before the poll and is kept, so a wait without limit returns at once.
    EXPECT_EQ(Looper::POLL_WAKE, looper->pollOnce(-1));

    // The delay is in nanoseconds: 1000000 * 1000 * 60 is 60 seconds, so message 9 stays queued
    // through the polls below.
    looper->sendMessageDelayed(1000000LL * 1000 * 60, h, Message(9));  // far in the future
    looper->sendMessage(h, Message(1));
    looper->sendMessage(h, Message(2));
    EXPECT_EQ(Looper::POLL_CALLBACK, looper->pollOnce(-1));
    EXPECT_EQ(h->got(), (std::vector<int>{1, 2}));
    EXPECT_EQ(Looper::POLL_TIMEOUT, looper->pollOnce(1));

    // A short delay falls due while the poll waits without limit.
    looper->sendMessageDelayed(2000000, h, Message(3));
    EXPECT_EQ(Looper::POLL_CALLBACK, looper->pollOnce(-1));
    EXPECT_EQ(h->got(), (std::vector<int>{1, 2, 3}));
    // Drops message 9, still queued with its reference to the handler.
    looper->removeMessages(h);
}

TEST(Looper, RemovesByHandlerAndByKind) {
    sp<Looper> looper = new Looper(true);
    sp<Recorder> a = new Recorder();
    sp<Recorder> b = new Recorder();
    for (int what : {1, 2, 1, 3}) looper->sendMessage(a, Message(what));
    looper->sendMessage(b, Message(1));
    // Drops both messages of kind 1 for a, leaving 2 and 3; b's message of the same kind stays.
    looper->removeMessages(a, 1);
    EXPECT_EQ(Looper::POLL_CALLBACK, looper->pollOnce(0));
    EXPECT_EQ(a->got(), (std::vector<int>{2, 3}));
    EXPECT_EQ(b->got(), (std::vector<int>{1}));

    for (int what : {4, 5}) looper->sendMessage(a, Message(what));
    looper->sendMessage(b, Message(6));
    looper->removeMessages(a);
    EXPECT_EQ(Looper::POLL_CALLBACK, looper->pollOnce(0));
    EXPECT_EQ(a->got(), (std::vector<int>{2, 3}));
    EXPECT_EQ(b->got(), (std::vector<int>{1, 6}));
    // The looper holds no handler once its messages are gone.
    EXPECT_EQ(1, a->getStrongCount());
}

// A thread whose loop polls, as a message thread does; sends come from the test thread.
struct Poller : Thread, MessageHandler {
    sp<Looper> looper = new Looper(true);
    std::atomic<int> handled{0};
    std::atomic<bool> firstRef{false};
    void onFirstRef() override {
        firstRef = true;
        run("a-thread-name-longer-than-fifteen", -9);
    }
    bool threadLoop() override {
        // Blocks without limit, so an exit request is noticed only after a message or a wake ends
        // the poll.
        looper->pollOnce(-1);
        return true;
    }
    void handleMessage(const Message&) override { handled++; }
    // The request must precede the wake: woken first, the loop could find no exit pending and
    // block again, leaving join() waiting. Call it from another thread, as join() does not wait on
    // its own.
    void stop() {
        requestExit();
        looper->wake();
        join();
    }
};

TEST(Thread, RunsFromFirstReferenceDespiteUnreachablePriorityAndStops) {
    sp<Poller> p = new Poller();
    EXPECT_TRUE(p->firstRef);
    // Holds however late the new thread is scheduled, since run() sets the flag before creating it
    // and threadLoop() never returns false.
    EXPECT_TRUE(p->isRunning());
    for (int i = 0; i < 100; ++i) p->looper->sendMessage(p, Message(i));
    while (p->handled < 100) p->looper->wake();
    p->stop();
    EXPECT_FALSE(p->isRunning());
    EXPECT_EQ(100, p->handled.load());
}

}  // namespace
