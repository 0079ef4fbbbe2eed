#pragma once
// What this process keeps for other processes: the messages a connection's socket did not take
// yet, and the budgets that bound all it keeps for one peer process and for all of them.

#include <hwtransport/Guarded.h>
#include <stddef.h>
#include <stdint.h>
#include <utils/Errors.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace hwtransport {

using android::status_t;

class Budgets;

// What this process keeps for one peer process, over all its connections: messages waiting to
// be sent to it, its requests waiting to run and the connections themselves, which go on their
// own as it reads and as its requests run; and the room its messages are read into, which goes
// as what was read is served. A budget belongs to one process, not to its pid number: a process
// that comes at the pid of one that ended starts with a budget of its own. The nonces a process
// gives are its own word: all of them are one process, which has one budget.
class PeerBudget {
  public:
    // pidfd: the process's descriptor, of which the budget keeps a copy to tell when it ended
    // (-1: none); serial: a number no other budget of this process's peers has.
    PeerBudget(Budgets* all, int pidfd, uint64_t serial = 0);
    ~PeerBudget();
    PeerBudget(const PeerBudget&) = delete;
    PeerBudget& operator=(const PeerBudget&) = delete;

    void charge(size_t bytes);
    void chargeRoom(size_t bytes);
    // Give bytes back; when that makes room, the connections held back are looked at again.
    void credit(size_t bytes);
    void creditRoom(size_t bytes);
    size_t kept() const { return mKept; }
    // Tells the process from every other one this process knew, its pid's earlier and later ones
    // among them, whatever nonces it gives.
    uint64_t serial() const { return mSerial; }
    size_t used() const { return mKept + mRoom; }

    // Its open connections here.
    void connected() { ++mConnections; }
    void disconnected() { --mConnections; }
    size_t connections() const { return mConnections; }

    // Whether the kernel said the process ended.
    bool ended() const { return mEnded.load(std::memory_order_relaxed); }
    void markEnded() { mEnded = true; }
    // Whether it ended, asking its descriptor now when that was not said yet.
    bool endedNow();

    // A message begun is read to its end whatever the budget, on one connection of the process
    // at a time: whether the connection id holds that turn or takes it now.
    bool finishes(uint64_t connection) {
        uint64_t none = 0;
        return mFinishing.compare_exchange_strong(none, connection) || none == connection;
    }
    // The message of the connection that held the turn is whole (or the connection closed).
    void finished(uint64_t connection);
    // Whether another connection than this one holds the turn.
    bool turnTaken(uint64_t connection) const {
        const uint64_t holder = mFinishing;
        return holder != 0 && holder != connection;
    }

  private:
    Budgets* const mAll;
    const int mPidfd;
    const uint64_t mSerial;
    std::atomic<bool> mEnded{false};
    std::atomic<size_t> mKept{0};
    std::atomic<size_t> mRoom{0};
    std::atomic<size_t> mConnections{0};
    std::atomic<uint64_t> mFinishing{0};
};

// The budgets of all peer processes, and what they keep together.
class Budgets {
  public:
    // What one peer process may have kept for it before its connections are read no further and
    // oneway calls to it fail; and what all of them may have together.
    static constexpr size_t kPerPeer = 512 * 1024;
    static constexpr size_t kTotal = 32 * 1024 * 1024;
    // Beyond the total, the processes that keep less than this are still read.
    static constexpr size_t kFloor = kPerPeer / 8;

    // roomMade runs when a budget gets room below a bound, or a turn to finish a message is free.
    explicit Budgets(std::function<void()> roomMade) : mRoomMade(std::move(roomMade)) {}

    // The budget of the process of pid that pidfd names (-1: none): the one the pid's budget is
    // of until that one has ended, else a new one.
    std::shared_ptr<PeerBudget> of(uint32_t pid, int pidfd);
    // Whether the process is beyond its budget: for reading more from it (its read room
    // counted), or for what goes on its own (what waits to be sent to it or to run).
    bool over(const PeerBudget& b, bool reading) const {
        const size_t mine = reading ? b.used() : b.kept();
        const size_t all = reading ? mTotal.load() : mTotalKept.load();
        return mine > kPerPeer || (all > kTotal && mine > kFloor);
    }
    // Whether bytes more may be kept for the process.
    bool roomFor(const PeerBudget& b, size_t bytes) const {
        return b.kept() + bytes <= kPerPeer && mTotalKept + bytes <= kTotal;
    }
    size_t total() const { return mTotal; }
    // Budgets of processes that have none of their connections left.
    size_t forgetUnused();
    size_t records();

  private:
    friend class PeerBudget;
    void roomMade() { mRoomMade(); }

    const std::function<void()> mRoomMade;
    std::atomic<size_t> mTotal{0};
    std::atomic<size_t> mTotalKept{0};
    // By pid, with the serial the next budget takes.
    struct Of {
        std::unordered_map<uint32_t, std::weak_ptr<PeerBudget>> byPid;
        uint64_t nextSerial = 1;
    };
    Guarded<Of> mOf;
};

// Messages, or the rest of them, that a connection's socket did not take yet, in order; the
// descriptors of each go with its first byte. What it keeps is charged to the peer's budget.
class Backlog {
  public:
    explicit Backlog(std::shared_ptr<PeerBudget> budget) : mBudget(std::move(budget)) {}
    ~Backlog() { clear(); }
    Backlog(const Backlog&) = delete;
    Backlog& operator=(const Backlog&) = delete;

    bool empty() const { return mQueue.empty(); }
    size_t bytes() const { return mBytes; }
    // Keeps msg from byte sent on, with copies of its descriptors when none of it went yet;
    // FAILED_TRANSACTION when they cannot be copied, BAD_VALUE for one that is no descriptor.
    status_t keep(const std::vector<uint8_t>& msg, size_t sent, const std::vector<int>& fds);
    // Sends on as far as the socket takes: OK once all went, kWouldBlock when the socket took no
    // more, else the error of the send. *progress tells whether any byte went.
    status_t sendOn(int fd, bool* progress);
    // Drops everything, with the descriptors kept.
    void clear();

  private:
    struct Entry {
        std::vector<uint8_t> bytes;
        size_t at = 0;
        std::vector<int> fds;  // ours, sent with the first byte
    };
    void credit(size_t bytes);

    const std::shared_ptr<PeerBudget> mBudget;
    std::deque<Entry> mQueue;
    size_t mBytes = 0;
};

}  // namespace hwtransport
