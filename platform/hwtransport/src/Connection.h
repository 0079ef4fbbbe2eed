#pragma once
// A connection to one peer process, the threads that wait for their replies on it, and the
// requests read from it.

#include <hwtransport/Guarded.h>
#include <hwtransport/Transport.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "Backlog.h"
#include "Framing.h"

namespace hwtransport {

struct Incoming;
class Waiter;

// A connection to one peer process: a socket for each way. A thread that waits for its reply
// waits in a read of its own socket; were the peer's messages and this side's on one socket,
// each message the peer takes in would wake it as well (the kernel tells a socket's readers
// when room to write comes back), and that wake comes to the processor of the peer, which is
// busy serving the call.
//
// What is set before the connection is shared is constant, the flags are atomic, what a lock
// guards is reached through it (readers() and senders()), and the input is the read role's:
// the thread that took the role under the read lock, until it lets go.
class Connection {
  public:
    // Under the read lock: who reads, and the threads that wait for their replies here; what
    // other threads than a waiter's own touch of it is reached only through here.
    struct Readers {
        bool reading = false;  // a thread holds the read role
        bool pending = false;  // the pool was told of input while the role was held
        bool held = false;     // the pool reads no requests here until the budgets have room

        void addWaiter(Waiter& w);
        // Takes the waiter out of the list: its answer, with the calls back it did not serve
        // put in *late.
        status_t removeWaiter(Waiter& w, std::vector<std::shared_ptr<Incoming>>* late);
        bool anyWaiting() const { return mWaiters != nullptr; }
        bool severalWaiting() const;
        // Whether a waiter's thread is in its wait, where it may take the role: not one that
        // runs a call meanwhile, which reads nothing until it returns.
        bool anyToRead() const;
        // The waiter of the call txid, while the call has no answer.
        Waiter* waiterOf(uint64_t txid) const;
        bool answered(const Waiter& w) const;
        // Gives the call its answer unless it has one: the status, and the reply, when given,
        // moved to where the caller takes it.
        void answer(Waiter& w, status_t status, Payload* reply = nullptr);
        // Every call waiting here without an answer gets status.
        void answerAll(status_t status);
        // A call back into the waiter's thread, and the oldest one it did not serve yet, if any.
        void callBack(Waiter& w, std::shared_ptr<Incoming> in);
        std::shared_ptr<Incoming> nextCallBack(Waiter& w);
        // The waiter's thread runs a call meanwhile, or is back in its wait.
        void runs(Waiter& w, bool running);
        // Whether the waiter's wake was told of a call back handed to it.
        bool woken(const Waiter& w) const;

      private:
        Waiter* mWaiters = nullptr;  // newest first
    };
    // Under the send lock: what the socket did not take yet.
    struct Senders {
        explicit Senders(std::shared_ptr<PeerBudget> budget) : backlog(std::move(budget)) {}
        Backlog backlog;
        bool outWatched = false;  // out is in the connections' set
    };

    Connection(int fd, int out, uint32_t pid, uint64_t nonce, uid_t uid, uint64_t id,
               std::shared_ptr<PeerBudget> budget, InputStream&& input);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    using ReadLock = Guarded<Readers>::Held;
    using SendLock = Guarded<Senders>::Held;
    ReadLock readers() { return mReaders.lock(); }
    SendLock senders() { return mSenders.lock(); }

    void shutdownSocket();

    // The read role, taken and let go of under the read lock. Input the pool was told of before
    // the role was taken is seen to only by a read of the socket: one that takes what an
    // earlier read left in the stream leaves it pending.
    void takeReadRole(Readers& r) {
        r.reading = true;
        mPendingAtTake = r.pending;
        r.pending = false;
        mReadsAtTake = mInput.socketReads();
    }
    void letGoReadRole(Readers& r) {
        r.reading = false;
        if (mPendingAtTake && mInput.socketReads() == mReadsAtTake) r.pending = true;
        mPendingAtTake = false;
    }

    // The next message, as InputStream::next; the read role's. The room it is read into is
    // charged to the peer's budget.
    status_t read(Message* m, bool block) {
        status_t err = mInput.next(fd, m, block);
        chargeRoom();
        return err;
    }
    // Gives back the room nothing waits in; the read role's.
    void releaseRoom() {
        mInput.releaseRoom();
        chargeRoom();
    }
    // Whether a whole message was read ahead; the read role's.
    bool messageRead() const { return mInput.hasMessage(); }
    // The role was taken on an event of input, which the socket holds until it is read; the
    // read role's.
    void toldOfInput() { mInput.toldOfInput(); }
    // Whether input waits that raises no event of its own: read ahead, or left in the socket by
    // a read that filled its room. The read role's, or under the read lock while nobody holds
    // the role.
    bool inputLeft() const { return mInput.hasMessage() || !mInput.drained(); }
    // The room charged for; any thread.
    size_t room() const { return mRoomCharged.load(std::memory_order_relaxed); }

    const int fd;   // what the peer sends comes here
    const int out;  // what this side sends goes here
    const uint32_t pid;
    const uint64_t nonce;
    const uid_t uid;
    const uint64_t id;
    const std::shared_ptr<PeerBudget> budget;  // of the peer process
    std::atomic<bool> dead{false};
    std::atomic<bool> closeHandled{false};
    // No more is sent here: what the peer sent before is read to its end, then it closes.
    std::atomic<bool> draining{false};
    // The peer closed its end: the connection is read until the end is seen, as no event will
    // tell of it again.
    std::atomic<bool> hup{false};
    // Of the input: a whole message waits there, or part of one waits for the rest.
    std::atomic<bool> whole{false};
    std::atomic<bool> partial{false};

  private:
    void chargeRoom();

    Guarded<Readers> mReaders;
    Guarded<Senders> mSenders;
    // The read role's.
    InputStream mInput;
    bool mPendingAtTake = false;
    uint64_t mReadsAtTake = 0;
    std::atomic<size_t> mRoomCharged{0};
};

// A thread waiting for the reply to its call. What other threads touch of it is reached only
// through its connection's Readers, under the read lock.
class Waiter {
  public:
    // wake: a descriptor of the waiting thread's, made readable when a call back is handed to
    // it, which wakes it where it waits for input (-1 for a reader that waits for no call).
    Waiter(uint64_t txid, Payload* out, int wake = -1) : txid(txid), mOut(out), mWake(wake) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    const uint64_t txid;
    // Where the waiter's own thread decodes its reply when it reads it itself, holding the read
    // role (null for a reader that waits for no call).
    Payload* ownReply() const { return mOut; }
    int wakeFd() const { return mWake; }

  private:
    friend struct Connection::Readers;
    Payload* const mOut;  // the caller's: another thread writes there only through answer()
    const int mWake;
    Waiter* mNext = nullptr;  // in its connection's list
    bool mDone = false;
    bool mRunning = false;  // its thread runs a call meanwhile
    bool mWoken = false;    // mWake was told of a call back
    status_t mStatus = android::OK;
    std::vector<std::shared_ptr<Incoming>> mNested;  // calls back into its thread, oldest first
    size_t mServed = 0;                              // of which its thread took
};

inline void Connection::Readers::addWaiter(Waiter& w) {
    w.mNext = mWaiters;
    mWaiters = &w;
}

inline bool Connection::Readers::severalWaiting() const {
    return mWaiters != nullptr && mWaiters->mNext != nullptr;
}

inline void Connection::Readers::runs(Waiter& w, bool running) { w.mRunning = running; }

inline bool Connection::Readers::woken(const Waiter& w) const { return w.mWoken; }

inline bool Connection::Readers::anyToRead() const {
    for (const Waiter* w = mWaiters; w != nullptr; w = w->mNext) {
        if (!w->mRunning) return true;
    }
    return false;
}

inline bool Connection::Readers::answered(const Waiter& w) const { return w.mDone; }

inline std::shared_ptr<Incoming> Connection::Readers::nextCallBack(Waiter& w) {
    if (w.mServed == w.mNested.size()) return nullptr;
    return std::move(w.mNested[w.mServed++]);
}

// A request read and not yet served. While it waits to run, its bytes are charged to its
// connection's peer.
struct Incoming {
    Incoming() = default;
    Incoming(Incoming&& other) noexcept { *this = std::move(other); }
    Incoming& operator=(Incoming&& other) noexcept {
        if (this == &other) return *this;
        ran();
        conn = std::move(other.conn);
        txid = other.txid;
        tx = other.tx;
        chain = std::move(other.chain);
        payload = std::move(other.payload);
        target = std::move(other.target);
        queued = std::exchange(other.queued, 0);
        return *this;
    }
    ~Incoming() { ran(); }

    // It waits to run from now on.
    void waits(size_t bytes) {
        queued = bytes;
        conn->budget->charge(bytes);
    }
    // It no longer waits.
    void ran() {
        if (queued == 0) return;
        conn->budget->credit(queued);
        queued = 0;
    }

    std::shared_ptr<Connection> conn;
    uint64_t txid = 0;
    wire::Transaction tx;
    std::vector<wire::ChainEntry> chain;
    Payload payload;
    std::shared_ptr<LocalObject> target;
    size_t queued = 0;
};

}  // namespace hwtransport
