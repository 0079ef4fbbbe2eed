#pragma once
// The process's side of the device: its connections to other processes, the objects it serves
// to them and the proxies of theirs, the calls in flight, and the thread pool.
//
// How a connection is read. There is no reader thread per connection: whoever needs the next
// message takes the connection's read role and reads it. A thread waiting for a reply reads
// its connection itself, so its reply reaches it without passing through another thread; the
// pool's threads wait on an epoll set of the connections, and the one that reads a request
// serves it itself. Each connection is in the set once, edge-triggered: the set reports input
// that came, and a thread told of input while another holds the read role leaves it to the
// holder, which looks again when it lets go. So no call changes the set: a served request
// costs its read and its reply's send beside the wait. The pool reads without waiting: a
// message that has only begun stays in the connection's stream until the rest comes, and the
// thread goes on to other work.
//
// The same epoll set carries the process's endpoints: the pool accepts connections there and
// reads each newcomer's introduction as it comes, so no thread waits on a peer that connects
// and says nothing.
//
// The HIDL pool's threads wait on that set. The vendor-binder pool's threads wait on a set of
// their own, where work for them is queued; while the HIDL pool does not run, the connections'
// set is nested in theirs and they read the connections in its place. A request read by a
// thread of the other pool is queued for the pool of its object.

#include <hwtransport/Transport.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Framing.h"

namespace hwtransport {

struct Incoming;

// A thread waiting for the reply to its call.
struct Waiter {
    Waiter(uint64_t txid, Payload* out) : txid(txid), out(out) {}
    const uint64_t txid;
    // The caller's: the thread that reads the reply writes it there. Another thread than the
    // waiter's own writes it only under the connection's lock and while the call is not done.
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
class Connection {
  public:
    Connection(int fd, int out, uint32_t pid, uint64_t nonce, uint64_t id, InputStream&& input);
    ~Connection();

    status_t send(const std::vector<uint8_t>& msg, const std::vector<int>& fds);
    // Held while the connection's first message goes out, so nothing overtakes it.
    std::unique_lock<std::mutex> holdSends() { return std::unique_lock<std::mutex>(mSendLock); }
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
    const uint64_t id;
    std::atomic<bool> dead{false};
    std::atomic<bool> deathHandled{false};

    // Guards the read role and the calls waiting on this connection.
    std::mutex rm;
    std::condition_variable rcv;
    bool reading = false;  // a thread holds the read role
    bool pending = false;  // the pool was told of input while the role was held
    InputStream input;     // the role holder's alone
    Waiter* waiters = nullptr;

  private:
    std::mutex mSendLock;
    bool mPendingAtTake = false;
    uint64_t mReadsAtTake = 0;
};

struct Incoming {
    std::shared_ptr<Connection> conn;
    uint64_t txid = 0;
    wire::Transaction tx;
    std::vector<wire::ChainEntry> chain;
    Payload payload;
    std::shared_ptr<LocalObject> target;
};

using Work = std::function<void()>;

// What a reader does once it has let go of the read role: serve the request it read (kept on
// its stack) or run other work.
struct Followup {
    Incoming in;           // a request to serve when in.target is set
    bool ordered = false;  // in is the first of its object's oneway calls
    Work work;
};

// One of the process's thread pools.
struct PoolState {
    PoolState(Pool id, const char* prefix) : id(id), prefix(prefix) {}

    const Pool id;
    const char* const prefix;  // of its threads' names
    int epoll = -1;            // what its idle threads wait on
    int workFd = -1;           // readable while work is queued
    std::mutex lock;
    std::deque<Work> queue;
    size_t max = 0;
    bool callerJoins = false;
    bool started = false;
    std::atomic<bool> active{false};  // some thread serves it
    std::atomic<size_t> threads{0};
    std::atomic<size_t> idle{0};  // of which waiting for something to do
    std::atomic<uint32_t> named{0};
};

class Node {
  public:
    static Node& self();

    status_t start();
    status_t publishManager();
    std::shared_ptr<Connection> connectTo(const Address& address);
    std::shared_ptr<RemoteObject> connectManager();
    void setContext(std::shared_ptr<LocalObject> root) {
        std::lock_guard<std::mutex> lock(mLock);
        mContext = std::move(root);
    }

    status_t transact(RemoteObject* target, uint32_t code, Payload& data, Payload* reply,
                      uint32_t flags);
    void releaseProxy(RemoteObject* proxy);
    // Runs death observers on the pool when it serves, else at once.
    void runObservers(std::vector<std::function<void()>> observers);

    // Thread pools.
    void configurePool(Pool pool, size_t maxThreads, bool callerJoins);
    void startPool(Pool pool);
    bool poolStarted(Pool pool);
    size_t poolMax(Pool pool);
    void joinPool(Pool pool);
    void shutdownPool();

  private:
    struct Export {
        std::shared_ptr<LocalObject> strong;
        // References per peer (pid, nonce). A release may overtake the grant it gives back
        // (the two come over different connections), so a count may be below zero for a while;
        // the object lives while any count is above zero.
        std::map<std::pair<uint32_t, uint64_t>, int64_t> counts;
    };
    struct OnewayQueue {
        std::deque<std::shared_ptr<Incoming>> pending;
    };
    // A connection accepted at the endpoint that has not introduced itself yet.
    struct Newcomer {
        int fd = -1;
        InputStream input;
    };
    using ProxyKey = std::tuple<uint32_t, uint64_t, uint64_t>;

    Node();

    // Connections (Connections.cpp).
    void acceptReady(int listenFd, uint64_t id);
    void newcomerReady(uint64_t id);
    std::shared_ptr<Connection> addConnection(int fd, int out, uint32_t pid, uint64_t nonce,
                                              InputStream&& input,
                                              const std::vector<uint8_t>* greeting = nullptr);
    std::shared_ptr<Connection> getOrConnect(uint32_t pid, uint64_t nonce);
    void onDeath(const std::shared_ptr<Connection>& conn);
    bool watch(int fd, uint64_t id, uint32_t events, int op) {
        return watchIn(mEpoll, fd, id, events, op);
    }
    static bool watchIn(int set, int fd, uint64_t id, uint32_t events, int op);

    // Reading and serving (Calls.cpp).
    void serveReady(const std::shared_ptr<Connection>& c);
    void readFailed(const std::shared_ptr<Connection>& c, status_t err);
    // After the read role is let go: another waiter takes it, or the pool comes for input that
    // raises no event of its own.
    void passOnLocked(const std::shared_ptr<Connection>& c);
    // Reads what the pool was told of while a caller held the role, for the pool to serve.
    void takePendingLocked(const std::shared_ptr<Connection>& c, std::unique_lock<std::mutex>& lk);
    // reader: the waiting caller that read m, or null for a pool thread.
    void handleMessage(const std::shared_ptr<Connection>& c, Message& m, Waiter* reader,
                       Followup& next);
    void handleTransaction(const std::shared_ptr<Connection>& conn, Message& m, Waiter* reader,
                           Followup& next);
    void handleReply(const std::shared_ptr<Connection>& conn, Message& m, Waiter* reader);
    status_t waitReply(uint64_t txid, const std::shared_ptr<Connection>& conn,
                       const std::vector<uint8_t>& msg, const std::vector<int>& fds,
                       Payload* reply);
    void follow(Followup& next);
    void execute(Incoming& in);
    void sendReply(const std::shared_ptr<Connection>& conn, uint64_t txid, status_t status,
                   Payload& reply);
    void runOneway(Incoming& first);

    // References (References.cpp).
    Work handleRelease(const std::shared_ptr<Connection>& conn, Message& m);
    void handleAcquireFor(const std::shared_ptr<Connection>& conn, Message& m);
    status_t toRefs(const std::vector<Binder>& binders, const std::shared_ptr<Connection>& dest,
                    std::vector<wire::Ref>* refs);
    status_t fromRefs(const std::vector<wire::Ref>& refs, const std::shared_ptr<Connection>& source,
                      std::vector<Binder>* binders);
    uint64_t exportFor(const std::shared_ptr<LocalObject>& local, const Connection& peer);
    // The object this process serves under id, if any.
    std::shared_ptr<LocalObject> exportedLocked(uint64_t id);
    status_t acquireFor(RemoteObject* remote, const std::shared_ptr<Connection>& dest);
    // Drops the counts a peer holds; answers the objects no one holds any more.
    std::vector<std::shared_ptr<LocalObject>> dropCountsLocked(uint32_t pid, uint64_t nonce);

    // Thread pools (Pool.cpp).
    PoolState& pool(Pool id) { return id == Pool::kHwbinder ? mHwPool : mVndPool; }
    // The pool that serves work for `preferred`: that one while it runs, else the other one
    // while it runs, else the HIDL pool, whose queue waits for a pool to run.
    PoolState& servingPool(Pool preferred);
    void poolPush(PoolState& pool, Work work);
    // Runs work on a pool when this process serves one, else at once.
    void offCaller(Work work);
    void runQueued(PoolState& pool);
    void markPoolActive(PoolState& pool);
    // Adds a pool thread unless limit threads serve already.
    void spawnPoolThread(PoolState& pool, size_t limit);
    void poolServe(PoolState& pool, bool joined);

    uint32_t mPid;
    uint64_t mNonce;
    std::atomic<uint64_t> mNextTxid{1};

    std::mutex mStartLock;
    bool mStarted = false;

    int mEpoll = -1;  // the connections' set
    int mStopFd = -1;
    int mListenFd = -1;
    int mManagerListenFd = -1;  // the service manager's address, where this process serves it
    int mSpareFd = -1;  // given up for a moment to refuse a connection when out of descriptors

    std::mutex mLock;
    std::shared_ptr<LocalObject> mContext;
    std::map<uint32_t, std::shared_ptr<Connection>> mConns;  // the one used to send, per peer
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> mLive;  // by id, while alive
    std::map<uint64_t, std::unique_ptr<Newcomer>> mNewcomers;         // oldest first
    uint64_t mNextConnection;
    std::set<std::pair<uint32_t, uint64_t>> mDeadPeers;
    std::unordered_map<uint64_t, Export> mExports;
    std::map<const LocalObject*, uint64_t> mExportIds;
    std::map<const LocalObject*, OnewayQueue> mOneway;  // present while one runs
    std::map<ProxyKey, std::weak_ptr<RemoteObject>> mProxies;
    std::shared_ptr<RemoteObject> mManager;

    PoolState mHwPool{Pool::kHwbinder, "HwBinder"};
    PoolState mVndPool{Pool::kVndbinder, "binder"};
    std::atomic<bool> mPoolActive{false};  // some pool serves
    std::mutex mReaderLock;
    bool mVndReads = false;  // the connections' set is nested in the vendor-binder pool's
    std::atomic<bool> mPoolShutdown{false};
};

// The pool the current thread serves, if any.
extern thread_local PoolState* tServing;

}  // namespace hwtransport
