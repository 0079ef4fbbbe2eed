#pragma once
// A connection to one peer process, the threads that wait for their replies on it, and the
// requests read from it.

#include <hwtransport/Transport.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Backlog.h"
#include "Framing.h"

namespace hwtransport {

struct Incoming;

// A thread waiting for the reply to its call.
struct Waiter {
    Waiter(uint64_t txid, Payload* out) : txid(txid), out(out) {}
    const uint64_t txid;
    // The caller's: the thread that reads the reply writes it there. Another thread than the
    // waiter's own writes it only under the connection's rm and while the call is not done.
    Payload* const out;
    Waiter* next = nullptr;  // in its connection's list
    bool done = false;
    status_t status = android::OK;
    std::vector<std::shared_ptr<Incoming>> nested;  // calls back into this thread, oldest first
};

// A connection to one peer process: a socket for each way. A thread that waits for its reply
// waits in a read of its own socket; were the peer's messages and this side's on one socket,
// each message the peer takes in would wake it as well (the kernel tells a socket's readers
// when room to write comes back), and that wake comes to the processor of the peer, which is
// busy serving the call.
//
// Who may touch what:
//   fd, out, pid, nonce, uid, id, budget   set once, before the connection is shared
//   dead, closeHandled, draining, hup,     atomics, any thread
//     whole, partial
//   backlog, outWatched                    sendLock
//   reading, pending, held, waiters (and   rm
//     what another thread writes into a
//     Waiter of the list), rcv
//   input, roomCharged                     the read role: the thread that set reading under rm,
//                                          until it clears it (roomCharged is read by any thread)
class Connection {
  public:
    Connection(int fd, int out, uint32_t pid, uint64_t nonce, uid_t uid, uint64_t id,
               std::shared_ptr<PeerBudget> budget, InputStream&& input);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void shutdownSocket();

    // The read role; under rm. Input the pool was told of before the role was taken is seen
    // to only by a read of the socket: one that takes what an earlier read left in the stream
    // leaves it pending.
    void takeReadRole() {
        reading = true;
        mPendingAtTake = pending;
        pending = false;
        mReadsAtTake = input.socketReads();
    }
    void letGoReadRole() {
        reading = false;
        if (mPendingAtTake && input.socketReads() == mReadsAtTake) pending = true;
        mPendingAtTake = false;
    }

    // The next message, as InputStream::next; the read role's. The room it is read into is
    // charged to the peer's budget.
    status_t read(Message* m, bool block) {
        status_t err = input.next(fd, m, block);
        chargeRoom();
        return err;
    }
    // Gives the read room back once nothing waits in it; the read role's.
    void releaseRoom() {
        input.releaseRoom();
        chargeRoom();
    }
    // The room charged for.
    size_t room() const { return roomCharged.load(std::memory_order_relaxed); }

    // The waiter list; under rm.
    void addWaiter(Waiter* w) {
        w->next = waiters;
        waiters = w;
    }
    void removeWaiter(Waiter* w);
    Waiter* findWaiter(uint64_t txid) const;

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

    std::mutex sendLock;
    Backlog backlog;
    bool outWatched = false;  // out is in the connections' set

    std::mutex rm;
    std::condition_variable rcv;
    bool reading = false;  // a thread holds the read role
    bool pending = false;  // the pool was told of input while the role was held
    bool held = false;     // the pool reads no requests here until the budgets have room
    InputStream input;
    Waiter* waiters = nullptr;

  private:
    void chargeRoom();

    std::atomic<size_t> roomCharged{0};
    bool mPendingAtTake = false;
    uint64_t mReadsAtTake = 0;
};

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
