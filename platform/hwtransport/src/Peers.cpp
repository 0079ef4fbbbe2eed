// Connections and peers: introducing connections both ways, the records of the processes this
// one knows of, and their departure, which only the kernel's word on a process's end makes a
// death.

#define LOG_TAG "hwtransport"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <log/log.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "Node.h"
#include "PoolIds.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace hwtransport {

using android::DEAD_OBJECT;
using android::FAILED_TRANSACTION;
using android::OK;

namespace {

// How long a connect is tried, the answer to its hello included: a busy or stopped process is
// given that long, and a call that finds no connection waits no longer for one.
constexpr auto kConnectBound = std::chrono::seconds(5);
// A connection turned away (the process was out of descriptors, say) is tried again after this.
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// Connections one process may hold to this one; a process needs one or two.
constexpr size_t kMaxConnectionsOfPid = 128;
// Connections of all processes together; beyond, the newest of the process that holds most goes.
constexpr size_t kMaxConnections = 1024;
// Where no pool hears of a process's end, how long a close waits for the kernel to tell of it: a
// process that ends closes its sockets just before.
constexpr int kEndBoundMs = 500;
// How long a process that closed its last connection is watched for its end.
constexpr auto kLeaving = std::chrono::seconds(3);
// How the kernel says most often that a process ended.
constexpr char kPidfdSays[] = "its pidfd says so";

// A whole hello, once it has come, from a peer that is who the kernel says it is. The process
// that connects sends with its hello the socket its answers are to go to, one it made itself;
// the one that accepts sends none. *out takes that socket.
bool takeHello(int fd, uint32_t selfPid, Message& m, wire::Hello* hello, struct ucred* cred,
               int* out) {
    const size_t channels = out != nullptr ? 1 : 0;
    bool ok =
        m.h.type == wire::kHello && m.fds.size() == channels &&
        wire::decodeHello(m.body, m.bodySize, static_cast<uint32_t>(m.fds.size()), hello) == OK &&
        peerCredentials(fd, cred) && static_cast<uint32_t>(cred->pid) == hello->pid &&
        hello->pid != selfPid;
    if (ok && out != nullptr) {
        int type = 0;
        socklen_t len = sizeof(type);
        uint32_t channelPid = 0;
        ok = getsockopt(m.fds[0], SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM &&
             peerPid(m.fds[0], &channelPid) && channelPid == hello->pid;
        if (ok) {
            *out = m.fds[0];
            m.fds.clear();
        }
    }
    closeAll(m.fds);
    return ok;
}

bool readable(int fd, int waitMs = 0) {
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) == 1;
}

}  // namespace

int pidfdOf(int socketFd, pid_t pid) {
    int fd = -1;
    socklen_t len = sizeof(fd);
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &fd, &len) != 0) {
        if (errno == ENOPROTOOPT) {
            fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        } else if (errno == EINVAL || errno == ESRCH) {
            // Its process is gone (a kernel that keeps nothing of it says so).
            errno = ESRCH;
        }
    }
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

Connection::Connection(int fd, int out, uint32_t pid, uint64_t nonce, uid_t uid, uint64_t id,
                       std::shared_ptr<PeerBudget> budget, InputStream&& input)
    : fd(fd),
      out(out),
      pid(pid),
      nonce(nonce),
      uid(uid),
      id(id),
      budget(std::move(budget)),
      mSenders(this->budget),
      mInput(std::move(input)) {
    this->budget->charge(sizeof(Connection));
    this->budget->connected();
}

Connection::~Connection() {
    budget->finished(id);
    budget->credit(sizeof(Connection));
    budget->creditRoom(room());
    budget->disconnected();
    ::close(out);
    ::close(fd);
}

void Connection::shutdownSocket() {
    dead = true;
    ::shutdown(fd, SHUT_RDWR);
    ::shutdown(out, SHUT_RDWR);
}

void Connection::chargeRoom() {
    const size_t now = mInput.room(), charged = room();
    if (now > charged) budget->chargeRoom(now - charged);
    if (now < charged) budget->creditRoom(charged - now);
    mRoomCharged.store(now, std::memory_order_relaxed);
    whole = mInput.hasMessage();
    partial = mInput.begun();
    if (!partial) budget->finished(id);
}

void Node::newcomerReady(uint64_t id) {
    std::unique_ptr<Newcomer> n;
    {
        auto s = mState.lock();
        auto it = s->newcomers.find(id);
        if (it == s->newcomers.end()) return;
        n = std::move(it->second);
        s->newcomers.erase(it);
    }
    Message m;
    // A newcomer's first message is a hello, and no longer.
    status_t err = n->input.next(n->fd, &m, false, wire::kHelloBody);
    if (err == kWouldBlock) {
        auto s = mState.lock();
        watch(n->fd, id, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, EPOLL_CTL_MOD);
        s->newcomers[id] = std::move(n);
        return;
    }
    unwatch(n->fd);
    wire::Hello hello;
    struct ucred cred;
    int out = -1;
    if (err != OK || !takeHello(n->fd, mPid, m, &hello, &cred, &out)) {
        closeAll(m.fds);
        ::close(n->fd);
        return;
    }
    n->input.releaseRoom();
    std::vector<uint8_t> msg;
    wire::encodeHello({mPid, mNonce}, &msg);
    // Known here before the peer hears back, so the peer's next steps find it.
    addConnection(n->fd, out, cred, hello.nonce, std::move(n->input), &msg);
}

std::shared_ptr<Connection> Node::addConnection(int fd, int out, const struct ucred& cred,
                                                uint64_t nonce, InputStream&& input,
                                                const std::vector<uint8_t>* greeting) {
    const uint32_t pid = static_cast<uint32_t>(cred.pid);
    const PeerKey key{pid, nonce};
    std::shared_ptr<Connection> conn, shed;
    std::optional<Connection::SendLock> sends;
    {
        auto s = mState.lock();
        auto known = s->peers.find(key);
        // The descriptor of the process: its record's, or the one the kernel gives for the
        // socket whose other end is the process's own (the accepted one, or the one that reached
        // its endpoint).
        const bool fresh = known == s->peers.end();
        // A name made up for it, or a record made while this process was out of descriptors,
        // has none yet.
        const bool own = fresh || known->second.pidfd < 0;
        const int pidfd = own ? pidfdOf(greeting ? fd : out, cred.pid) : known->second.pidfd;
        std::shared_ptr<PeerBudget> budget = mBudgets.of(pid, pidfd);
        bool refused = false;
        if (greeting != nullptr && budget->connections() >= kMaxConnectionsOfPid) {
            mWarnings.warn(pid, "refusing a connection of pid %u: it has %zu", pid,
                           kMaxConnectionsOfPid);
            refused = true;
        } else if (!fresh && known->second.ended) {
            // Its end is being taken care of: it cannot be connecting.
            refused = true;
        } else if (s->live.size() >= kMaxConnections && !makeRoomLocked(*s, *budget, &shed)) {
            mWarnings.warn(pid, "refusing a connection of pid %u: %zu connections in all", pid,
                           s->live.size());
            refused = true;
        }
        if (refused) {
            if (own && pidfd >= 0) ::close(pidfd);
            ::close(fd);
            ::close(out);
            return nullptr;
        }
        conn = std::make_shared<Connection>(fd, out, pid, nonce, cred.uid, s->nextConnection++,
                                            std::move(budget), std::move(input));
        // Held while the greeting goes out, so nothing overtakes it.
        if (greeting) sends.emplace(conn->senders());
        s->live[conn->id] = conn;
        Peer& peer = fresh ? addPeerLocked(*s, key, pidfd) : known->second;
        if (!fresh && own) watchPeerLocked(*s, key, peer, pidfd);
        peer.connections.push_back(conn);
        peer.leaving = false;
        // Its own connection proves a name others made of it, which no longer costs them.
        if (peer.madeUp) provenLocked(*s, peer);
    }
    if (sends) {
        status_t err = sendLocked(conn, *sends, *greeting, {});
        sends.reset();
        if (err != OK) connectionClosed(conn);
    }
    if (shed) {
        mWarnings.warn(shed->pid,
                       "shedding the newest connection of pid %u: %zu connections in all",
                       shed->pid, kMaxConnections);
        connectionClosed(shed);
    }
    if (conn->dead) return conn;
    if (!watch(conn->fd, conn->id, EPOLLIN | EPOLLRDHUP | EPOLLET, EPOLL_CTL_ADD)) {
        mWarnings.warn(pid, "dropping the connection of pid %u: %s", pid, strerror(errno));
        connectionClosed(conn);
        return conn;
    }
    Connection::ReadLock r = conn->readers();
    // What came behind the hello is handed on, unless a pool thread told of its input reads it
    // already: that one looks again when it lets go.
    handOnLeftLocked(conn, r);
    return conn;
}

bool Node::makeRoomLocked(const State& s, const PeerBudget& newcomer,
                          std::shared_ptr<Connection>* shed) {
    // The process that holds most, by the budget that counts its connections.
    const PeerBudget* most = nullptr;
    for (const auto& [id, c] : s.live) {
        if (most == nullptr || c->budget->connections() > most->connections()) {
            most = c->budget.get();
        }
    }
    // The newcomer is the newest of its own process.
    if (most == nullptr || most == &newcomer || most->connections() <= newcomer.connections()) {
        return false;
    }
    for (const auto& [id, c] : s.live) {
        if (c->budget.get() == most && (!*shed || c->id > (*shed)->id)) *shed = c;
    }
    return *shed != nullptr;
}

std::shared_ptr<Connection> Node::connectTo(const Address& a, uint32_t expectedPid,
                                            const PeerKey* key) {
    const auto deadline = Clock::now() + kConnectBound;
    for (;;) {
        int out = connectAt(a, deadline);
        if (out < 0) return nullptr;
        struct ucred listener;
        if (!peerCredentials(out, &listener)) {
            ::close(out);
            return nullptr;
        }
        if (expectedPid != 0 ? static_cast<uint32_t>(listener.pid) != expectedPid
                             : !deviceUser(listener.uid)) {
            if (expectedPid == 0) {
                ALOGW("not taking pid %d of user %u for the device's manager", listener.pid,
                      listener.uid);
            }
            ::close(out);
            return nullptr;
        }
        // Only a process that reaches someone needs an endpoint of its own, for others to reach
        // it; without one it is still answered on the channel it sends.
        start();
        int channel[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
            ::close(out);
            return nullptr;
        }
        // channel[0] is where the peer's messages come; channel[1] goes to the peer with the hello.
        const int fd = channel[0];
        std::vector<uint8_t> msg;
        wire::encodeHello({mPid, mNonce}, &msg);
        InputStream input;
        Message m;
        status_t err = sendMessage(out, msg, {channel[1]});
        ::close(channel[1]);
        if (err == OK) err = input.next(fd, &m, false, wire::kHelloBody);
        while (err == kWouldBlock) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            readable(fd, static_cast<int>(left.count()));
            err = input.next(fd, &m, false, wire::kHelloBody);
        }
        wire::Hello hello;
        struct ucred cred;
        // The answer comes on the channel; the kernel tells who listens where we connected.
        if (err == OK && takeHello(out, mPid, m, &hello, &cred, nullptr)) {
            input.releaseRoom();
            std::shared_ptr<Connection> conn =
                addConnection(fd, out, cred, hello.nonce, std::move(input));
            return conn && !conn->dead ? conn : nullptr;
        }
        closeAll(m.fds);
        ::close(fd);
        ::close(out);
        // Hung up on before any answer: the process turns connections away for a while (it is
        // out of descriptors, say), unless it ended.
        const bool turnedAway = err == kEndOfStream || err == DEAD_OBJECT;
        if (!turnedAway || Clock::now() + kRetryPause >= deadline ||
            (key != nullptr && endedWithin(*key, 0))) {
            return nullptr;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

std::shared_ptr<Connection> Node::sendingConnectionLocked(const State& s, const PeerKey& key) {
    auto p = s.peers.find(key);
    if (p == s.peers.end()) return nullptr;
    for (const auto& c : p->second.connections) {
        if (!c->dead && !c->draining) return c;
    }
    return nullptr;
}

std::shared_ptr<Connection> Node::getOrConnect(uint32_t pid, uint64_t nonce) {
    const PeerKey key{pid, nonce};
    std::shared_ptr<Attempt> attempt;
    bool mine = false;
    {
        auto s = mState.lock();
        if (auto c = sendingConnectionLocked(*s, key)) return c;
        auto p = s->peers.find(key);
        if (p != s->peers.end() && p->second.ended) return nullptr;
        // Threads that need the same process at once share one connection, and one wait.
        std::shared_ptr<Attempt>& slot = s->connecting[key];
        if (!slot) {
            slot = std::make_shared<Attempt>();
            mine = true;
        }
        attempt = slot;
    }
    if (mine) {
        // The connection made is the process's, if its hello says so: found below.
        Address a;
        if (endpointAddress(static_cast<pid_t>(pid), nonce, &a)) connectTo(a, pid, &key);
        {
            auto s = mState.lock();
            s->connecting.erase(key);
        }
        auto done = attempt->lock();
        *done = true;
        done.wakeAll();
    } else {
        auto done = attempt->lock();
        while (!*done) done.wait();
    }
    auto s = mState.lock();
    return sendingConnectionLocked(*s, key);
}

std::shared_ptr<Connection> Node::routeTo(RemoteObject* remote, status_t* err, Reach reach) {
    std::shared_ptr<Connection> conn = remote->connection();
    if (conn && !conn->dead && !conn->draining) return conn;
    *err = DEAD_OBJECT;
    if (!remote->isAlive()) return nullptr;
    const PeerKey key{remote->mOwnerPid, remote->mOwnerNonce};
    if (reach == Reach::kOpenOnly) {
        // Asks the kernel nothing: its word on the process's end comes by the pool.
        auto s = mState.lock();
        conn = sendingConnectionLocked(*s, key);
        auto p = s->peers.find(key);
        if (!conn && p != s->peers.end() && p->second.ended) return nullptr;
    } else if (!endedWithin(key, 0)) {
        conn = getOrConnect(key.first, key.second);
    }
    if (conn) {
        remote->setConnection(conn);
        return conn;
    }
    *err = FAILED_TRANSACTION;
    if (reach == Reach::kOpenOnly) return nullptr;
    // The object is dead only when the kernel says its process ended (a process that ended
    // closed its endpoint just before, which a two-way call gives a moment to be told); a
    // process that is busy, stopped or out of descriptors is called again at the next call.
    if (endedWithin(key, reach == Reach::kTwoWay ? 100 : 0) &&
        processEnded(key, "a call that could not reach it")) {
        *err = DEAD_OBJECT;
    }
    return nullptr;
}

bool Node::endedWithin(const PeerKey& key, int waitMs) {
    int pidfd = -1;
    {
        auto s = mState.lock();
        auto p = s->peers.find(key);
        if (p == s->peers.end()) return false;
        if (p->second.ended) return true;
        // Without a descriptor, only a process that is gone tells as much.
        if (!pidfdLocked(*s, key, p->second)) return endedNowLocked(*s, key, p->second) != nullptr;
        // A copy: the record, and its pidfd, may go while this waits.
        pidfd = fcntl(p->second.pidfd, F_DUPFD_CLOEXEC, 0);
    }
    if (pidfd < 0) return false;
    const bool ended = readable(pidfd, waitMs);
    ::close(pidfd);
    return ended;
}

bool Node::pidfdLocked(State& s, const PeerKey& key, Peer& p) {
    if (p.pidfd >= 0) return true;
    // A pid's number may be another process's by now: only a socket whose other end is the
    // process's own names it. One of each connection's is: the one it connected, or the one
    // it sent.
    errno = ENOENT;
    for (const auto& c : p.connections) {
        for (int fd : {c->fd, c->out}) {
            uint32_t peer = 0;
            if (!peerPid(fd, &peer) || peer != key.first) continue;
            const int late = pidfdOf(fd, static_cast<pid_t>(key.first));
            if (late >= 0) {
                watchPeerLocked(s, key, p, late);
                return true;
            }
            if (errno == ESRCH) return false;
        }
    }
    return false;
}

void Node::watchPeerLocked(State& s, const PeerKey& key, Peer& p, int pidfd) {
    p.pidfd = pidfd;
    if (pidfd < 0) return;
    s.peerIds[p.id] = key;
    watch(pidfd, p.id | pool::kPeerBit, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD);
}

const char* Node::endedNowLocked(State& s, const PeerKey& key, Peer& p) {
    if (pidfdLocked(s, key, p)) return readable(p.pidfd) ? kPidfdSays : nullptr;
    if (errno == ESRCH) return "the process of its socket is gone";
    // A free pid is no process's: whichever had it ended.
    if (kill(static_cast<pid_t>(key.first), 0) != 0 && errno == ESRCH) return "its pid is free";
    return nullptr;
}

bool Node::closeConnection(const std::shared_ptr<Connection>& conn) {
    if (conn->closeHandled.exchange(true)) return false;
    conn->shutdownSocket();
    unwatch(conn->fd);
    {
        Connection::SendLock sends = conn->senders();
        if (sends->outWatched) unwatch(conn->out);
        sends->outWatched = false;
        sends->backlog.clear();
    }
    // Its turn to finish a message passes to another connection of the process.
    conn->budget->finished(conn->id);
    std::vector<std::shared_ptr<RemoteObject>> routed;
    {
        auto s = mState.lock();
        s->live.erase(conn->id);
        const PeerKey key{conn->pid, conn->nonce};
        auto p = s->peers.find(key);
        if (p != s->peers.end()) {
            auto& list = p->second.connections;
            list.erase(std::remove(list.begin(), list.end(), conn), list.end());
            routed = proxiesOfLocked(*s, key);
        }
    }
    // Proxies that called on it find another connection at their next call.
    for (auto& proxy : routed) {
        auto p = proxy->mShared.lock();
        if (p->conn == conn) p->conn.reset();
    }
    routed.clear();
    {
        Connection::ReadLock r = conn->readers();
        r->answerAll(DEAD_OBJECT);
        r.wakeAll();
    }
    trimSoon();
    return true;
}

void Node::connectionClosed(const std::shared_ptr<Connection>& conn) {
    if (!closeConnection(conn)) return;
    const PeerKey key{conn->pid, conn->nonce};
    // Where no pool hears of the end, the close waits a moment for the kernel to tell of it.
    if (endedWithin(key, mPoolActive ? 0 : kEndBoundMs) &&
        processEnded(key, "the close of a connection of it")) {
        return;
    }
    Departure d;
    {
        auto s = mState.lock();
        auto p = s->peers.find(key);
        // Unknown by now: its end was handled meanwhile, or its last connection let it go.
        if (p == s->peers.end()) return;
        d = forgetIfUnusedLocked(*s, p, true);
    }
    depart(std::move(d));
}

void Node::drain(const std::shared_ptr<Connection>& c) {
    if (c->dead || c->draining.exchange(true)) return;
    if (!mPoolActive) {
        // Nobody would read it.
        connectionClosed(c);
        return;
    }
    // Answers go nowhere now; the read ends after the last byte that came.
    ::shutdown(c->out, SHUT_RDWR);
    ::shutdown(c->fd, SHUT_RD);
    c->senders()->backlog.clear();
    c->hup = true;
    Connection::ReadLock r = c->readers();
    r->held = false;
    r->pending = true;
    if (!r->reading) passOnLocked(c, r);
}

void Node::peerEnded(uint64_t id) {
    PeerKey key;
    {
        auto s = mState.lock();
        auto it = s->peerIds.find(id);
        if (it == s->peerIds.end()) return;
        key = it->second;
    }
    if (processEnded(key, "its pidfd's event")) return;
    // Told of an end the kernel does not show: the descriptor is watched again.
    ALOGW("pid %u (%016" PRIx64 ") still taken as running: its pidfd's event shows no end",
          key.first, key.second);
    auto s = mState.lock();
    auto it = s->peerIds.find(id);
    auto p = it == s->peerIds.end() ? s->peers.end() : s->peers.find(it->second);
    if (p != s->peers.end() && p->second.pidfd >= 0) {
        watch(p->second.pidfd, id | pool::kPeerBit, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
    }
}

bool Node::processEnded(const PeerKey& key, const char* seenBy) {
    std::vector<std::shared_ptr<Connection>> draining;
    Departure d;
    {
        auto s = mState.lock();
        auto p = s->peers.find(key);
        // Unknown by now: its end was handled meanwhile, or its last connection let it go.
        if (p == s->peers.end()) return true;
        Peer& peer = p->second;
        const bool told = peer.ended;
        if (!told) {
            // Whatever told of it, only the kernel's word, now, makes it an end.
            const char* how = endedNowLocked(*s, key, peer);
            if (how == nullptr) return false;
            // A peer that hung up as it ended, as most do, is no news; any other road is told.
            if (seenBy == kHangUp && how == kPidfdSays) {
                ALOGV("pid %u (%016" PRIx64 ") ended", key.first, key.second);
            } else {
                ALOGI("pid %u (%016" PRIx64 ") taken as ended on %s: %s", key.first, key.second,
                      seenBy, how);
            }
            peer.ended = true;
        }
        // Its two-way calls not served yet are answered to nobody: none of them runs now.
        for (const auto& c : peer.connections) c->budget->markEnded();
        if (peer.connections.empty()) {
            d = forgetLocked(*s, p);
        } else if (!told) {
            // What it sent before it ended is read to its end first, its oneway calls served;
            // its last connection's close completes its departure.
            draining = peer.connections;
        }
    }
    for (auto& c : draining) drain(c);
    depart(std::move(d));
    return true;
}

Node::Departure Node::forgetLocked(State& s, PeerMap::iterator p) {
    Departure d;
    forgetLocked(s, p, d);
    return d;
}

void Node::forgetLocked(State& s, PeerMap::iterator p, Departure& d) {
    const PeerKey key = p->first;
    Peer& peer = p->second;
    d.forgotten = true;
    for (auto& c : peer.connections) d.connections.push_back(std::move(c));
    const std::set<uint64_t> holds = std::move(peer.holds);
    peer.holds.clear();
    for (uint64_t object : holds) {
        auto e = s.exports.find(object);
        if (e != s.exports.end()) countLocked(s, e, key, 0, &d.released);
    }
    // A process that did not end left nothing of its own here to die; a name nothing proved
    // dies with its maker.
    if (peer.ended) d.ended.push_back(key);
    if (peer.ended || peer.madeUp) {
        for (auto& proxy : proxiesOfLocked(s, key)) d.dead.push_back(std::move(proxy));
    }
    if (peer.madeUp) {
        auto maker = s.peers.find(peer.makerKey);
        if (maker != s.peers.end()) maker->second.madeUpNames--;
    }
    if (s.manager && s.manager->mOwnerPid == key.first && s.manager->mOwnerNonce == key.second) {
        s.manager.reset();
    }
    if (peer.pidfd >= 0) {
        unwatch(peer.pidfd);
        ::close(peer.pidfd);
        s.peerIds.erase(peer.id);
    }
    const bool namesGo = peer.ended && peer.madeUpNames > 0;
    s.peers.erase(p);
    if (!namesGo) return;
    // What it said of other processes costs it only while it lives.
    std::vector<PeerKey> names;
    for (const auto& [named, q] : s.peers) {
        if (q.madeUp && q.makerKey == key) names.push_back(named);
    }
    for (const PeerKey& named : names) forgetLocked(s, s.peers.find(named), d);
}

Node::Departure Node::forgetIfUnusedLocked(State& s, PeerMap::iterator p, bool closing) {
    const PeerKey key = p->first;
    Peer& peer = p->second;
    if (!peer.connections.empty()) return {};
    if (peer.ended) return forgetLocked(s, p);
    // Whatever names others made of its pid: it goes as ended only on the kernel's word.
    if (heldLocked(s, key, peer)) return {};
    // The kernel tells of the end of a process that closed its sockets as it ended a moment
    // later: its record waits for that, so that its endpoint goes with it, unless another
    // record of the pid hears of that end.
    const auto ofPid = recordsOfPidLocked(s, key.first);
    if (closing && mPoolActive && peer.pidfd >= 0 &&
        std::distance(ofPid.begin(), ofPid.end()) == 1) {
        peer.leaving = true;
        peer.forgetAt = Clock::now() + kLeaving;
        wakeAt(peer.forgetAt);
        return {};
    }
    return forgetLocked(s, p);
}

void Node::forgetIfUnused(const PeerKey& key) {
    Departure d;
    {
        auto s = mState.lock();
        auto p = s->peers.find(key);
        if (p != s->peers.end()) d = forgetIfUnusedLocked(*s, p, false);
    }
    depart(std::move(d));
}

void Node::forgetLeaving() {
    std::vector<Departure> gone;
    Clock::time_point next = Clock::time_point::max();
    {
        auto s = mState.lock();
        const auto now = Clock::now();
        std::vector<PeerKey> due;
        for (auto& [key, peer] : s->peers) {
            if (!peer.leaving) continue;
            if (peer.forgetAt > now) {
                next = std::min(next, peer.forgetAt);
                continue;
            }
            peer.leaving = false;
            due.push_back(key);
        }
        // Forgetting one may forget others with it.
        for (const PeerKey& key : due) {
            auto p = s->peers.find(key);
            if (p != s->peers.end()) gone.push_back(forgetIfUnusedLocked(*s, p, false));
        }
    }
    if (next != Clock::time_point::max()) wakeAt(next);
    for (auto& d : gone) depart(std::move(d));
}

void Node::depart(Departure&& d) {
    if (!d.forgotten) return;
    for (auto& c : d.connections) closeConnection(c);
    for (auto& p : d.dead) p->markDead();
    for (const PeerKey& key : d.ended) removeEndpointOf(key.first, key.second);
    // Objects let go of may run their owners' code as they go: not on a caller's thread.
    if (!d.released.empty()) {
        offCaller([released = std::move(d.released)]() mutable { released.clear(); });
    }
    trimSoon();
}

bool Node::heldLocked(const State& s, const PeerKey& key, const Peer& p) {
    if (!p.holds.empty() || p.madeUpNames > 0) return true;
    for (const auto& [object, proxy] : proxyEntriesLocked(s, key)) {
        if (!proxy.expired()) return true;
    }
    return false;
}

std::vector<std::shared_ptr<RemoteObject>> Node::proxiesOfLocked(const State& s,
                                                                 const PeerKey& key) {
    std::vector<std::shared_ptr<RemoteObject>> proxies;
    for (const auto& [object, weak] : proxyEntriesLocked(s, key)) {
        if (auto proxy = weak.lock()) proxies.push_back(std::move(proxy));
    }
    return proxies;
}

Node::Range<Node::ProxyMap::const_iterator> Node::proxyEntriesLocked(const State& s,
                                                                     const PeerKey& key) {
    return {s.proxies.lower_bound(ProxyKey{key.first, key.second, 0}),
            s.proxies.upper_bound(ProxyKey{key.first, key.second, UINT64_MAX})};
}

Node::Range<Node::PeerMap::const_iterator> Node::recordsOfPidLocked(const State& s, uint32_t pid) {
    return {s.peers.lower_bound({pid, 0}), s.peers.upper_bound({pid, UINT64_MAX})};
}

std::vector<std::shared_ptr<Connection>> Node::connectionsOfPidLocked(const State& s,
                                                                      uint32_t pid) {
    std::vector<std::shared_ptr<Connection>> connections;
    for (const auto& [key, peer] : recordsOfPidLocked(s, pid)) {
        connections.insert(connections.end(), peer.connections.begin(), peer.connections.end());
    }
    return connections;
}

Node::Peer& Node::addPeerLocked(State& s, const PeerKey& key, int pidfd) {
    Peer& p = s.peers[key];
    p.id = s.nextConnection++;
    watchPeerLocked(s, key, p, pidfd);
    return p;
}

Node::MadeUp Node::madeUpLocked(const State& s, uint32_t pid, const PeerBudget* maker, uid_t uid) {
    MadeUp n;
    for (const auto& [key, peer] : s.peers) {
        if (!peer.madeUp || peer.makerUid != uid) continue;
        const bool ofPid = key.first == pid;
        const bool ofMaker = peer.maker.lock().get() == maker;
        n.ofUser++;
        n.ofUserOfPid += ofPid;
        n.ofMaker += ofMaker;
        n.ofMakerOfPid += ofMaker && ofPid;
    }
    return n;
}

void Node::provenLocked(State& s, Peer& p) {
    auto maker = s.peers.find(p.makerKey);
    if (maker != s.peers.end()) maker->second.madeUpNames--;
    p.madeUp = false;
    p.maker.reset();
}

Node::Named::~Named() {
    if (pidfd >= 0) ::close(pidfd);
}

void Node::lookInto(const PeerKey& key, Named* n) {
    {
        auto s = mState.lock();
        if (s->peers.count(key) > 0) return;
    }
    // Only what the kernel says now: a pidfd opened by the pid's number, or a file left in the
    // folder, may be of another process than the one named.
    switch (proveName(key.first, key.second, &n->pidfd)) {
        case NameProof::kListens:
            n->proven = !readable(n->pidfd);
            n->gone = !n->proven;
            break;
        case NameProof::kEnded:
            n->gone = true;
            break;
        case NameProof::kUnknown:
            n->gone = kill(static_cast<pid_t>(key.first), 0) != 0 && errno == ESRCH;
            break;
    }
}

Node::Peer* Node::namedLocked(State& s, const PeerKey& key, Named& n, const Connection& maker) {
    auto known = s.peers.find(key);
    if (known != s.peers.end()) return &known->second;
    if (n.gone) return nullptr;
    // The maker's record, which its names keep: gone when its connection closed meanwhile.
    auto makerRecord = s.peers.find({maker.pid, maker.nonce});
    if (!n.proven) {
        // A name nothing proves costs its maker, within bounds of its own and of its user's.
        const MadeUp m = madeUpLocked(s, key.first, maker.budget.get(), maker.uid);
        if (makerRecord == s.peers.end() || m.ofMakerOfPid >= kMaxKeysOfPid ||
            m.ofMaker >= kMaxNamesOfMaker || m.ofUserOfPid >= kMaxNamesOfPid ||
            m.ofUser >= kMaxNamesOfUser) {
            mWarnings.warn(maker.pid,
                           "refusing a name pid %u makes up for pid %u: %zu of that pid and %zu "
                           "in all kept of its own, %zu and %zu of its user's",
                           maker.pid, key.first, m.ofMakerOfPid, m.ofMaker, m.ofUserOfPid,
                           m.ofUser);
            n.refused = true;
            return nullptr;
        }
    }
    Peer& p = addPeerLocked(s, key, n.pidfd);
    n.pidfd = -1;
    if (!n.proven) {
        p.madeUp = true;
        p.maker = maker.budget;
        p.makerKey = makerRecord->first;
        p.makerUid = maker.uid;
        makerRecord->second.madeUpNames++;
        sweepNamesSoon();
    }
    return &p;
}

void Node::sweepNames() {
    std::vector<PeerKey> names;
    {
        auto s = mState.lock();
        for (const auto& [key, peer] : s->peers) {
            if (peer.madeUp) names.push_back(key);
        }
    }
    if (names.empty()) return;
    for (const PeerKey& key : names) processEnded(key, "a look at the names made up");
    sweepNamesSoon();
}

size_t Node::peerRecords() {
    size_t n = 0;
    std::vector<std::shared_ptr<RemoteObject>> proxies;
    {
        auto s = mState.lock();
        n += s->live.size() + s->newcomers.size() + s->peers.size() + s->peerIds.size() +
             s->proxies.size() + s->oneway.size() + s->connecting.size();
        for (const auto& [key, peer] : s->peers) n += peer.holds.size();
        for (const auto& [id, e] : s->exports) n += e.counts.size();
        for (const auto& [key, weak] : s->proxies) {
            if (auto proxy = weak.lock()) proxies.push_back(std::move(proxy));
        }
    }
    for (const auto& proxy : proxies) n += proxy->mShared.lock()->observers.size();
    n += mHeld.lock()->size();
    return n + mBudgets.records() + mWarnings.records();
}

}  // namespace hwtransport
