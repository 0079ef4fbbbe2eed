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
// and says nothing. Out of descriptors, the pool turns away who waits at the endpoints and
// stops accepting for a moment.
//
// Sending. Where a pool serves, nothing waits for room in a peer's socket: what it does not take
// at once waits in the connection's backlog, which the pool sends on when the set says there is
// room. Flow control keeps what a peer process costs within its budget (Backlog.h), over all its
// connections: while what is kept for it is beyond the budget, the pool reads no further
// requests from it, and the kernel's socket holds the sender back; a oneway call to it that
// would wait beyond the budget fails at once, at the sender. A slow peer is never cut off: what
// was accepted for it goes, in order, as it takes it. The set also carries a timer, and each
// peer process's descriptor (a pidfd), which alone tells when the process ends; its connections
// are then read to their end, its oneway calls served and its two-way calls dropped, and go.
//
// A thread that waits for a reply, of a pool or not, reads for the process meanwhile: beside its
// own connection it watches a second set that holds all of the first but the pools' work, and
// leaves the calls it reads there to the pool, or to the thread they are for. So a call back
// that comes another way than the caller's own connection reaches the waiting thread, and a
// process without a pool learns of other calls and of deaths while it calls.
//
// The HIDL pool's threads wait on that set. The vendor-binder pool's threads wait on a set of
// their own, where work for them is queued; while the HIDL pool does not run, the connections'
// set is nested in theirs and they read the connections in its place. A request read by a
// thread of the other pool is queued for the pool of its object.

#include <hwtransport/Guarded.h>
#include <hwtransport/Transport.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Backlog.h"
#include "Connection.h"
#include "Framing.h"
#include "PeerWarnings.h"
#include "PoolIds.h"

namespace hwtransport {

using Clock = std::chrono::steady_clock;

// The node's state as the proxies' header knows it: what a proxy keeps for the node (the
// references acquired for it) is reached only with the state.
struct NodeState {};

// A oneway call finds the peer's budget full: it fails at the sender.
constexpr status_t kNoRoom = 3;
// Names of processes that a reference makes up and nothing here proves (no connection of theirs,
// no process the kernel says listens at their endpoint): each process may have this many of one
// pid kept here, counted against it, as a process has one nonce and a pid is taken by another
// process only once the first one ended, and kMaxNamesOfMaker in all; the processes of one user
// no more than kMaxNamesOfPid of one pid, and kMaxNamesOfUser in all.
constexpr size_t kMaxKeysOfPid = 4;
constexpr size_t kMaxNamesOfPid = 4 * kMaxKeysOfPid;
constexpr size_t kMaxNamesOfMaker = 16;
constexpr size_t kMaxNamesOfUser = 4 * kMaxNamesOfMaker;
// A name refused: beyond what its maker, or its maker's user, may have kept here.
constexpr status_t kNameRefused = android::NO_MEMORY;

// The descriptor of the process at the other end of a connected socket, which turns readable
// when that very process ends. -1 with errno set when the kernel gives none: ESRCH when that
// process is gone. Only a kernel that cannot tell the process of a socket leaves it to the pid's
// number, while the socket is connected.
int pidfdOf(int socketFd, pid_t pid);

// Endpoints (Endpoints.cpp). The name of the endpoint of a process.
std::string endpointName(uint32_t pid, uint64_t nonce);
// Connects to the address without ever waiting on the listener: an endpoint whose backlog is
// full is tried again until the deadline.
int connectAt(const Address& a, Clock::time_point deadline);
// Removes the endpoint of a process that ended: its name was its alone.
void removeEndpointOf(uint32_t pid, uint64_t nonce);
// What the kernel says now of the process of pid and nonce, through the endpoint of that name:
// a process of that pid listens there (the name is proven, *pidfd is that very process's
// descriptor), the endpoint is one whose process ended, or neither (no endpoint, one still being
// made, or one that takes no connection now).
enum class NameProof { kListens, kEnded, kUnknown };
NameProof proveName(uint32_t pid, uint64_t nonce, int* pidfd);

using Work = std::function<void()>;

// What tells of a process's end most often: it hung up as it ended.
inline constexpr char kHangUp[] = "its hang-up";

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
    // Under its lock: the work queued for it, and how it is set up.
    struct Shared {
        std::deque<Work> queue;
        size_t max = 0;
        bool started = false;
    };
    Guarded<Shared> shared;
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
    std::shared_ptr<RemoteObject> connectManager();
    void setContext(std::shared_ptr<LocalObject> root) { mState.lock()->context = std::move(root); }

    // How a call reaches the owner of its object: connecting when no connection to it is open,
    // and, for a two-way call, waiting a moment to hear whether an owner that cannot be reached
    // ended; or only on a connection that is open, waiting on nothing (a post).
    enum class Reach { kTwoWay, kOneway, kOpenOnly };
    status_t transact(RemoteObject* target, uint32_t code, Payload& data, Payload* reply,
                      uint32_t flags, Reach reach);
    // Sends the reply of the call the current thread serves, if it is still to go.
    bool replyNow(Payload& reply);
    // The process whose call the current thread serves; this one outside a call.
    CallingProcess callingProcess() const;
    // Whether the manager's address is held, and by whom.
    bool managerHolder(struct ucred* out);
    void releaseProxy(RemoteObject* proxy);
    // Runs death observers on the pool when it serves, else at once.
    void runObservers(std::vector<std::function<void()>> observers);
    // What this process keeps of other processes, counted entry by entry.
    size_t peerRecords();

    // Thread pools.
    void configurePool(Pool pool, size_t maxThreads);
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
    // A job of the timer: whether it is due, and when.
    struct Job {
        bool due = false;
        Clock::time_point at;
    };
    // When the timer is to fire, and what for.
    struct Timer {
        bool armed = false;
        Clock::time_point at;
        bool acceptPaused = false;
        Clock::time_point acceptAgainAt;
        Job trim;
        Job sweep;
    };
    // Where this process listens, once it does. A pool thread told of a connection before the
    // start that watched the endpoint is done waits for it under the lock.
    struct Endpoints {
        bool started = false;
        int listenFd = -1;
        int managerListenFd = -1;  // the service manager's address, where this process serves it
        int spareFd = -1;  // given up for a moment to refuse a connection when out of descriptors
    };
    // A connection accepted at the endpoint that has not introduced itself yet: in the state's
    // newcomers, or the one thread's that took it out to read it.
    struct Newcomer {
        int fd = -1;
        InputStream input;
    };
    using ProxyKey = std::tuple<uint32_t, uint64_t, uint64_t>;
    using ProxyMap = std::map<ProxyKey, std::weak_ptr<RemoteObject>>;
    using PeerKey = std::pair<uint32_t, uint64_t>;  // a process: pid and nonce
    template <typename It>
    struct Range {
        It first, last;
        It begin() const { return first; }
        It end() const { return last; }
    };
    // A process this one is connected to, or holds objects of, or serves objects to. Its proxies
    // here are the entries of mProxies under its key.
    struct Peer {
        int pidfd = -1;  // readable once the process ended; -1 when the kernel gives none
        uint64_t id = 0;
        bool ended = false;  // the kernel said so; its connections are read to their end
        // Made from another process's reference and proven by neither a connection of its own
        // nor the kernel's word that it listens at its endpoint: a name its maker made up. It
        // counts against the maker, goes when the maker ends or its pid is free, and has no
        // descriptor, as no process is known to be its.
        bool madeUp = false;
        std::weak_ptr<PeerBudget> maker;  // the maker process's budget, which its names count on
        PeerKey makerKey{0, 0};
        uid_t makerUid = 0;
        // Names this process made up here: its record stays while they do, so that they go
        // when it ends.
        size_t madeUpNames = 0;
        std::vector<std::shared_ptr<Connection>> connections;  // open ones, oldest first
        std::set<uint64_t> holds;  // objects of this process it holds references to
        // Its last connection closed, and it holds nothing: it is watched until then, as a
        // process that ends closes its sockets just before the kernel tells of its end.
        bool leaving = false;
        Clock::time_point forgetAt;
    };
    using PeerMap = std::map<PeerKey, Peer>;
    // A connect under way, which other threads that need the same process wait for: whether it
    // is done.
    using Attempt = Guarded<bool>;
    // What the node's threads share, reached only under its lock: the processes it knows of, its
    // connections, the objects it serves and the proxies of others'.
    struct State : NodeState {
        std::shared_ptr<LocalObject> context;
        std::unordered_map<uint64_t, std::shared_ptr<Connection>> live;  // by id, while open
        std::map<uint64_t, std::unique_ptr<Newcomer>> newcomers;         // oldest first
        uint64_t nextConnection = pool::kFirstConnection;
        PeerMap peers;
        std::unordered_map<uint64_t, PeerKey> peerIds;  // by the id their pidfd is watched under
        std::unordered_map<uint64_t, Export> exports;
        std::map<const LocalObject*, uint64_t> exportIds;
        std::map<const LocalObject*, OnewayQueue> oneway;  // present while one runs
        ProxyMap proxies;
        std::map<PeerKey, std::shared_ptr<Attempt>> connecting;
        std::shared_ptr<RemoteObject> manager;
    };
    // What goes with the processes this one forgets, let go of outside the state's lock.
    struct Departure {
        std::vector<std::shared_ptr<Connection>> connections;
        // Their objects, when they ended or were names that went with their maker.
        std::vector<std::shared_ptr<RemoteObject>> dead;
        std::vector<std::shared_ptr<LocalObject>> released;
        bool forgotten = false;
        std::vector<PeerKey> ended;  // the processes that ended, whose endpoints go
    };

    Node();

    // Endpoints (Endpoints.cpp).
    void acceptReady(int listenFd, uint64_t id);
    void pauseAccepting(int listenFd);
    void acceptAgain();
    // Removes this process's own endpoint as it exits.
    static void removeOwnEndpoint();

    // Connections and peers (Peers.cpp).
    void newcomerReady(uint64_t id);
    std::shared_ptr<Connection> addConnection(int fd, int out, const struct ucred& peer,
                                              uint64_t nonce, InputStream&& input,
                                              const std::vector<uint8_t>* greeting = nullptr);
    // Makes room among all connections for a newcomer of the process of the budget: the newest
    // connection of the process that holds most goes. False when that is the newcomer's own.
    static bool makeRoomLocked(const State& s, const PeerBudget& newcomer,
                               std::shared_ptr<Connection>* shed);
    // expectedPid: the process that must listen at the address; 0 for the manager's address,
    // where a process of the device's users must. key, when given, is the process sought, whose
    // end stops the attempt.
    std::shared_ptr<Connection> connectTo(const Address& address, uint32_t expectedPid,
                                          const PeerKey* key = nullptr);
    std::shared_ptr<Connection> getOrConnect(uint32_t pid, uint64_t nonce);
    // The connection to call the object's owner on: its own, or another one to the owner, made
    // when there is none and reach allows. Null with *err DEAD_OBJECT when the owner ended,
    // FAILED_TRANSACTION when it cannot be reached now.
    std::shared_ptr<Connection> routeTo(RemoteObject* remote, status_t* err, Reach reach);
    // The open connection this process sends to the peer on.
    static std::shared_ptr<Connection> sendingConnectionLocked(const State& s, const PeerKey& key);
    // Whether the kernel tells, within waitMs, that the known process ended.
    bool endedWithin(const PeerKey& key, int waitMs);
    // The record's pidfd, asked for again of its connections where the kernel gave none (this
    // process was out of descriptors), never of the pid's number; false with errno when there is
    // still none, ESRCH when a connection's process is gone.
    bool pidfdLocked(State& s, const PeerKey& key, Peer& p);
    // How the kernel says now that the process ended (its pidfd is readable, the process of its
    // connection is gone, or its pid is free), or null while it says the process runs or says
    // nothing of it.
    const char* endedNowLocked(State& s, const PeerKey& key, Peer& p);
    // A connection that closed or failed. Its process is taken as gone only when the kernel says
    // so.
    void connectionClosed(const std::shared_ptr<Connection>& conn);
    // Closes the connection alone; false when it was closed already.
    bool closeConnection(const std::shared_ptr<Connection>& conn);
    // Sends no more on the connection and lets the pool read what the peer sent before, then
    // close it.
    void drain(const std::shared_ptr<Connection>& conn);
    // The descriptor watched under id turned readable.
    void peerEnded(uint64_t id);
    // What seenBy noticed of the process's end, taken as its end only while the kernel says so
    // at this moment (one line in the log says so, and how): its connections are read to their
    // end (its oneway calls served, its two-way calls dropped, nothing sent to it), then
    // everything of it goes, at once when no connection is left: its connections, references,
    // objects, endpoint. False when the kernel says it runs.
    bool processEnded(const PeerKey& key, const char* seenBy);
    // Whether the process of the connection, which closed its end, ended: then that is told.
    void noticeEnd(const std::shared_ptr<Connection>& c);
    // Takes the process out of every record; what goes with it is let go of by depart. Its
    // objects die only when it ended or was a name its maker made up, and its endpoint goes only
    // when it ended. The names it made up go with it when it ended.
    Departure forgetLocked(State& s, PeerMap::iterator p);
    void forgetLocked(State& s, PeerMap::iterator p, Departure& d);
    // Forgets the process once nothing of it is left here: no connection, no object held
    // either way. One that has just closed its last connection is watched a moment longer.
    Departure forgetIfUnusedLocked(State& s, PeerMap::iterator p, bool closing);
    void forgetIfUnused(const PeerKey& key);
    void depart(Departure&& d);
    // Forgets the processes that left and were not seen to end.
    void forgetLeaving();
    // Names made up here have no descriptor to tell of their processes' ends: their pids are
    // looked at now and then, and a name whose pid is free goes as ended.
    void sweepNamesSoon();
    void sweepNames();
    // Whether objects of the process are held here, or it holds objects of this one.
    static bool heldLocked(const State& s, const PeerKey& key, const Peer& p);
    // The process's live proxies here.
    static std::vector<std::shared_ptr<RemoteObject>> proxiesOfLocked(const State& s,
                                                                      const PeerKey& key);
    // The entries of the process's proxies; the records of the processes of a pid, and their
    // open connections.
    static Range<ProxyMap::const_iterator> proxyEntriesLocked(const State& s, const PeerKey& key);
    static Range<PeerMap::const_iterator> recordsOfPidLocked(const State& s, uint32_t pid);
    static std::vector<std::shared_ptr<Connection>> connectionsOfPidLocked(const State& s,
                                                                           uint32_t pid);
    // The record of a process this one knows of, made with the descriptor that tells of its end.
    Peer& addPeerLocked(State& s, const PeerKey& key, int pidfd);
    // The record's descriptor from now on (-1: none yet), watched for the process's end.
    void watchPeerLocked(State& s, const PeerKey& key, Peer& p, int pidfd);
    // A name made up for the process is proven (it connected): it no longer costs its maker.
    static void provenLocked(State& s, Peer& p);
    // The names nothing proves that the maker process made up here, of the pid and in all, and
    // the same of the processes of the maker's user.
    struct MadeUp {
        size_t ofMakerOfPid = 0;
        size_t ofMaker = 0;
        size_t ofUserOfPid = 0;
        size_t ofUser = 0;
    };
    static MadeUp madeUpLocked(const State& s, uint32_t pid, const PeerBudget* maker, uid_t uid);
    // A process a reference names, looked into before the lock is taken where it is not known:
    // whether the kernel says it ended, or says it listens at the name's endpoint, which proves
    // the name (with the descriptor of that process); and whether the name was refused.
    struct Named {
        int pidfd = -1;
        bool gone = false;
        bool proven = false;
        bool refused = false;
        ~Named();
    };
    void lookInto(const PeerKey& key, Named* n);
    // The record of the process a reference from maker names: the known one, or one made for the
    // name, counted against the maker unless the name is proven. Null for a process that is gone,
    // or a name beyond what the maker and its user may have (refused).
    Peer* namedLocked(State& s, const PeerKey& key, Named& n, const Connection& maker);
    // In the connections' set and the waiting threads' alike.
    bool watch(int fd, uint64_t id, uint32_t events, int op);
    void unwatch(int fd);
    static bool watchIn(int set, int fd, uint64_t id, uint32_t events, int op);

    // Flow control (Backlog.cpp). Whether the pool is to read no more requests on c for now;
    // with claim, c takes the turn to finish a message begun when that is what it waits for.
    bool overBudget(Connection& c, bool claim = true) const;
    // Under c's read lock, the read role not held: whether the pool leaves c's input in its
    // socket. Once over its budgets, c is held so until room is made.
    bool heldBackLocked(const std::shared_ptr<Connection>& c, Connection::Readers& r);
    // Room was made in some budget: the connections held back are read again where it is theirs.
    void roomMade();
    // Input that raises no event of its own: c is read again where it is the pool's.
    void readAgain(const std::shared_ptr<Connection>& c);
    // Either told so through the sets (serve: on a pool's thread, else a waiting one's).
    void roomTold(bool serve);
    void readListed(bool serve);
    void releaseHolds(bool serve);

    // Sending (Backlog.cpp). send answers OK for a message left in the backlog too; a oneway
    // call (mayFail) answers kNoRoom when it would wait beyond its peer's budget.
    status_t send(const std::shared_ptr<Connection>& c, const std::vector<uint8_t>& msg,
                  const std::vector<int>& fds, bool mayFail = false);
    status_t sendLocked(const std::shared_ptr<Connection>& c, Connection::SendLock& s,
                        const std::vector<uint8_t>& msg, const std::vector<int>& fds,
                        bool mayFail = false);
    // Sends on what waits in the backlog, as far as the socket takes it.
    void flushOut(const std::shared_ptr<Connection>& c);

    // Timers (Backlog.cpp): accepting again after a pause, forgetting processes that left,
    // looking at the pids of names made up, telling what warnings were held back, giving freed
    // memory back.
    void timerFired();
    void wakeAt(Clock::time_point when);
    void wakeAtLocked(Timer& t, Clock::time_point when);
    // Freed memory goes back to the system a moment after peers leave.
    void trimSoon();
    // The job is due after the delay, unless it is due already.
    void dueSoon(Job Timer::*job, Clock::duration delay);

    // Reading and serving (Calls.cpp).
    // Takes the read role for a thread told of input; false when the connection is gone or
    // another thread reads it.
    bool claimRead(const std::shared_ptr<Connection>& c, uint32_t events);
    void serveReady(const std::shared_ptr<Connection>& c, uint32_t events);
    // Handles an event of the connections' set; without serve, a call read is left to the pool.
    void handleEvent(const struct epoll_event& ev, bool serve);
    // Reads what came on c for the pool: calls go to the pool, or to the thread that waits for
    // them.
    void readForPool(const std::shared_ptr<Connection>& c, uint32_t events);
    // What wakes a thread where it waits for its reply: a spare one, or a new one (-1 when
    // none can be made); given back with whether it was told, to be kept for later waits.
    int takeWake();
    void giveWake(int fd, bool told);
    // The read of a thread that waits for its reply: its own message, or kWouldBlock once it read
    // the process's other connections and endpoints meanwhile (their calls go to the pool, or to
    // the thread they are for), or once a call back was handed to it.
    status_t readWhileWaiting(const std::shared_ptr<Connection>& conn, const Waiter& w, Message* m);
    void readFailed(const std::shared_ptr<Connection>& c, status_t err);
    // After the read role is let go: another waiter takes it, or the pool comes for input that
    // raises no event of its own.
    void passOnLocked(const std::shared_ptr<Connection>& c, Connection::ReadLock& r);
    // Reads a message the pool was told of while a caller held the role, or one read ahead, for
    // the pool to serve or for the thread it is for.
    void takePendingLocked(const std::shared_ptr<Connection>& c, Connection::ReadLock& r);
    // While nobody holds the role: reads what raises no event of its own for those it is for,
    // unless a waiter of the connection would, then passes the connection on.
    void handOnLeftLocked(const std::shared_ptr<Connection>& c, Connection::ReadLock& r);
    // reader: the waiting caller that read m, or null for a pool thread.
    void handleMessage(const std::shared_ptr<Connection>& c, Message& m, Waiter* reader,
                       Followup& next);
    void handleTransaction(const std::shared_ptr<Connection>& conn, Message& m, Waiter* reader,
                           Followup& next);
    void handleReply(const std::shared_ptr<Connection>& conn, Message& m, Waiter* reader);
    // Hands a call back to the thread of this process that waits for txid: on the caller's
    // connection, or on one to the callee that thread called.
    bool toWaitingThread(const std::shared_ptr<Connection>& conn, uint64_t txid, uint32_t callee,
                         Waiter* reader, Incoming& in);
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
    // The proxy of an object of another process than the source's, made without a connection
    // to its owner: calls connect when they need one. kNameRefused for a name of the owner
    // beyond what the source may make up here.
    status_t proxyOf(const wire::Ref& r, const Connection& source,
                     std::shared_ptr<RemoteObject>* out);
    // The proxy of the object, made when there is none (on conn, when alive), and counted as one
    // more reference held where references are counted.
    static std::shared_ptr<RemoteObject> proxyLocked(State& s, const wire::Ref& r,
                                                     std::shared_ptr<Connection> conn, bool alive);
    uint64_t exportFor(const std::shared_ptr<LocalObject>& local, const Connection& peer);
    // The object this process serves under id, if any.
    static std::shared_ptr<LocalObject> exportedLocked(const State& s, uint64_t id);
    status_t acquireFor(RemoteObject* remote, const std::shared_ptr<Connection>& dest);
    // Counts a reference to the object that maker handed on to the process key names;
    // kNameRefused for a name beyond what the maker may make up here.
    status_t countHolder(uint64_t object, const PeerKey& key, const Connection& maker);
    // Changes the count the peer holds on the object (a delta of 0 forgets it), and the peer's
    // list of what it holds with it.
    static void changeCountLocked(State& s, uint64_t object, Export& e, const PeerKey& key,
                                  int64_t delta);
    // The same; the object goes to released when nobody holds it any more.
    static void countLocked(State& s, std::unordered_map<uint64_t, Export>::iterator e,
                            const PeerKey& key, int64_t delta,
                            std::vector<std::shared_ptr<LocalObject>>* released);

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

    // Set as the node is made, before another thread reaches it, and never changed.
    uint32_t mPid;
    uint64_t mNonce;
    std::atomic<uint64_t> mNextTxid{1};

    Guarded<Endpoints> mEndpoints;
    // The endpoints' folder, kept to remove this process's endpoint as it exits.
    std::atomic<int> mFolderFd{-1};

    // Set as the node is made, and never changed, as the pools' sets are.
    int mEpoll = -1;  // the connections' set
    // What a pool thread that waits for a reply watches as well: all of the connections' set
    // but the pools' work. With a pool of one, that thread is the only one to read a call back
    // that comes on another connection.
    int mWaitSet = -1;
    int mStopFd = -1;
    int mTimerFd = -1;
    // Readable once room was made for connections held back, or connections wait to be read
    // again.
    int mRoomFd = -1;
    // What wakes the threads that wait for replies, while none waits: as many as waited at
    // once, so the descriptors a process holds grow with neither its threads nor its calls.
    Guarded<std::vector<int>> mSpareWakes;

    Guarded<State> mState;

    // Flow control: the budgets, the connections held back for them, and whether the pool is
    // to look at those again.
    Budgets mBudgets{[this] { roomMade(); }};
    Guarded<std::vector<std::weak_ptr<Connection>>> mHeld;
    std::atomic<size_t> mHeldCount{0};  // mHeld's size, written under its lock
    std::atomic<bool> mReleaseDue{false};
    // Connections whose input raises no event of its own, to be read again.
    Guarded<std::vector<std::weak_ptr<Connection>>> mReadAgain;

    PeerWarnings mWarnings{[this](Clock::time_point when) { wakeAt(when); }};

    Guarded<Timer> mTimer;
    // Since the last connection accepted; changed under mTimer's lock.
    std::atomic<bool> mTurningAway{false};

    PoolState mHwPool{Pool::kHwbinder, "HwBinder"};
    PoolState mVndPool{Pool::kVndbinder, "binder"};
    std::atomic<bool> mPoolActive{false};  // some pool serves
    // The connections' set is nested in the vendor-binder pool's; under its lock a pool turns
    // active and the sets change with it.
    Guarded<bool> mVndReads{false};
    std::atomic<bool> mPoolShutdown{false};
};

// The pool the current thread serves, if any.
extern thread_local PoolState* tServing;

}  // namespace hwtransport
