#define LOG_TAG "hwtransport"

#include <cutils/device_socket.h>
#include <device/path.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <log/log.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "Node.h"
#include "PoolIds.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace hwtransport {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::NO_INIT;
using android::OK;
using Clock = std::chrono::steady_clock;

namespace {

// How long a process we connect to has to introduce itself.
constexpr int kHelloMs = 5000;
// Connections accepted and not yet introduced; beyond these the oldest is given up on (a peer
// that means to talk introduces itself at once).
constexpr size_t kMaxNewcomers = 256;
// Connections one process may hold to this one; a process needs one or two.
constexpr size_t kMaxConnectionsOfPid = 128;
// Processes dropped while they may still live that are remembered, to turn them away.
constexpr size_t kMaxDropped = 256;
// How long a peer may take nothing of what waits to be sent to it.
constexpr auto kStall = std::chrono::seconds(3);
// What may wait for a peer behind the message under way.
constexpr size_t kMaxBacklog = 1 << 20;
// Out of descriptors: how long the endpoints rest before they accept again.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// Connections turned away at once when out of descriptors.
constexpr int kMaxShed = 64;

bool addressOf(const std::string& name, Address* out) {
    return socket_device_address(("hwbinder/" + name).c_str(), &out->addr, &out->len) == 0;
}

int listenAt(const Address& a) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const struct sockaddr*>(&a.addr), a.len) != 0 ||
        ::listen(fd, 128) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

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

bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

}  // namespace

int pidfdOf(int socketFd, pid_t pid) {
    int fd = -1;
    socklen_t len = sizeof(fd);
    if (socketFd < 0 || getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &fd, &len) != 0 || fd < 0) {
        fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

Connection::Connection(int fd, int out, uint32_t pid, uint64_t nonce, uid_t uid, uint64_t id,
                       InputStream&& input)
    : fd(fd), out(out), pid(pid), nonce(nonce), uid(uid), id(id), input(std::move(input)) {}

Connection::~Connection() {
    for (Unsent& u : unsent) closeAll(u.fds);
    ::close(out);
    ::close(fd);
}

void Connection::shutdownSocket() {
    dead = true;
    ::shutdown(fd, SHUT_RDWR);
    ::shutdown(out, SHUT_RDWR);
}

bool endpointAddress(pid_t pid, Address* out) { return addressOf(std::to_string(pid), out); }
bool endpointAddress(pid_t pid, uint64_t nonce, Address* out) {
    char name[48];
    snprintf(name, sizeof(name), "%d-%016" PRIx64, static_cast<int>(pid), nonce);
    return addressOf(name, out);
}
bool managerAddress(Address* out) { return addressOf("hwservicemanager", out); }

bool deviceUser(uid_t uid) { return uid == geteuid() || uid == 0; }

std::string managerEndpoint() { return device::path(kManagerMark); }
std::string endpointDir() {
    std::string mark = managerEndpoint();
    return mark.substr(0, mark.rfind('/'));
}

bool managerPresent() {
    struct stat st;
    if (lstat(managerEndpoint().c_str(), &st) == 0) return true;
    // Its mark may be gone while it serves.
    Address a;
    if (!managerAddress(&a)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answers = ::connect(fd, reinterpret_cast<struct sockaddr*>(&a.addr), a.len) == 0;
    ::close(fd);
    return answers;
}

bool Node::managerHolder(struct ucred* cred) {
    Address a;
    if (!managerAddress(&a)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool held = ::connect(fd, reinterpret_cast<struct sockaddr*>(&a.addr), a.len) == 0 &&
                peerCredentials(fd, cred);
    ::close(fd);
    return held;
}

Node& Node::self() {
    // Never destroyed: transport threads may still run while the process exits.
    static Node* node = new Node();
    return *node;
}

Node::Node() : mPid(static_cast<uint32_t>(getpid())), mNextConnection(pool::kFirstConnection) {
    if (getrandom(&mNonce, sizeof(mNonce), 0) != sizeof(mNonce)) {
        mNonce = uint64_t(time(nullptr)) ^ (uint64_t(mPid) << 32);
    }
    if (mNonce == 0) mNonce = 1;
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    mWaitSet = epoll_create1(EPOLL_CLOEXEC);
    mStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    mHwPool.epoll = mEpoll;
    mHwPool.workFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mVndPool.epoll = epoll_create1(EPOLL_CLOEXEC);
    mVndPool.workFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mEpoll < 0 || mWaitSet < 0 || mStopFd < 0 || mTimerFd < 0 || mHwPool.workFd < 0 ||
        mVndPool.epoll < 0 || mVndPool.workFd < 0 ||
        !watch(mTimerFd, pool::kTimerId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD)) {
        LOG_ALWAYS_FATAL("cannot set up the transport's event set: %s", strerror(errno));
    }
    for (PoolState* p : {&mHwPool, &mVndPool}) {
        watchIn(p->epoll, p->workFd, pool::kWorkId, EPOLLIN, EPOLL_CTL_ADD);
        watchIn(p->epoll, mStopFd, pool::kStopId, EPOLLIN, EPOLL_CTL_ADD);
    }
}

bool Node::watch(int fd, uint64_t id, uint32_t events, int op) {
    const bool watched = watchIn(mEpoll, fd, id, events, op);
    if (watched) watchIn(mWaitSet, fd, id, events, op);
    return watched;
}

void Node::unwatch(int fd) {
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr);
    epoll_ctl(mWaitSet, EPOLL_CTL_DEL, fd, nullptr);
}

bool Node::watchIn(int set, int fd, uint64_t id, uint32_t events, int op) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = events;
    ev.data.u64 = id;
    return epoll_ctl(set, op, fd, &ev) == 0;
}

status_t Node::start() {
    std::lock_guard<std::mutex> guard(mStartLock);
    if (mStarted) return OK;
    struct stat st;
    std::string root = device::root();
    // Without a device root this process simply has no endpoint.
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return NO_INIT;
    Address a;
    int fd = endpointAddress(static_cast<pid_t>(mPid), &a) ? listenAt(a) : -1;
    if (fd < 0 && errno == EADDRINUSE) {
        // Another process holds the name of this pid; the hello tells who calls anyway.
        ALOGW("the endpoint name of pid %u is taken: serving under another", mPid);
        fd = endpointAddress(static_cast<pid_t>(mPid), mNonce, &a) ? listenAt(a) : -1;
    }
    if (fd < 0 || !watch(fd, pool::kListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD)) {
        ALOGE("cannot listen at the endpoint of pid %u: %s", mPid, strerror(errno));
        if (fd >= 0) ::close(fd);
        return NO_INIT;
    }
    mSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    mListenFd = fd;
    mStarted = true;
    return OK;
}

status_t Node::publishManager() {
    if (status_t err = start(); err != OK) return err;
    std::lock_guard<std::mutex> guard(mStartLock);
    if (mManagerListenFd >= 0) return OK;
    Address a;
    int fd = managerAddress(&a) ? listenAt(a) : -1;
    if (fd < 0) return errno == EADDRINUSE ? android::ALREADY_EXISTS : NO_INIT;
    if (!watch(fd, pool::kManagerListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD)) {
        ::close(fd);
        return NO_INIT;
    }
    mManagerListenFd = fd;
    return OK;
}

void Node::acceptReady(int listenFd, uint64_t id) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                // The endpoint rests for a moment, not re-armed: the accept would fail again
                // at once, whether or not anyone waits.
                pauseAccepting(listenFd);
                return;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ALOGW("accept failed: %s", strerror(errno));
            }
            break;
        }
        if (mTurningAway) {
            std::lock_guard<std::mutex> lock(mTimerLock);
            mTurningAway = false;
        }
        auto newcomer = std::make_unique<Newcomer>();
        newcomer->fd = fd;
        // Newcomers' descriptors are watched, closed and re-armed under the lock only, so a
        // number reused by a later connection is never mistaken for theirs, and none is closed
        // while it is still being added to a set.
        std::lock_guard<std::mutex> lock(mLock);
        if (mNewcomers.size() >= kMaxNewcomers) {
            ALOGW("dropping a connection that never introduced itself");
            int silent = mNewcomers.begin()->second->fd;
            unwatch(silent);
            ::close(silent);
            mNewcomers.erase(mNewcomers.begin());
        }
        const uint64_t newcomerId = mNextConnection++;
        mNewcomers[newcomerId] = std::move(newcomer);
        if (!watch(fd, newcomerId, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, EPOLL_CTL_ADD)) {
            ALOGW("refusing a connection: %s", strerror(errno));
            mNewcomers.erase(newcomerId);
            unwatch(fd);
            ::close(fd);
        }
    }
    watch(listenFd, id, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
}

void Node::pauseAccepting(int listenFd) {
    // Who waits is turned away at once rather than left to wait for an answer: the spare
    // descriptor makes room to take each one and close it.
    int shed = 0;
    {
        std::lock_guard<std::mutex> lock(mStartLock);
        if (mSpareFd >= 0) {
            ::close(mSpareFd);
            for (int fd;
                 shed < kMaxShed && (fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
                 ++shed) {
                ::close(fd);
            }
            mSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
    std::lock_guard<std::mutex> lock(mTimerLock);
    if (!mTurningAway) ALOGW("out of descriptors: turning connections away for a while");
    mTurningAway = true;
    mAcceptPaused = true;
    mAcceptAgainAt = Clock::now() + kAcceptPause;
    wakeAtLocked(mAcceptAgainAt);
    (void)shed;
}

void Node::newcomerReady(uint64_t id) {
    std::unique_ptr<Newcomer> n;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mNewcomers.find(id);
        if (it == mNewcomers.end()) return;
        n = std::move(it->second);
        mNewcomers.erase(it);
    }
    Message m;
    // A newcomer's first message is a hello, and no longer.
    status_t err = n->input.next(n->fd, &m, false, wire::kHelloBody);
    if (err == kWouldBlock) {
        std::lock_guard<std::mutex> lock(mLock);
        watch(n->fd, id, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, EPOLL_CTL_MOD);
        mNewcomers[id] = std::move(n);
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
    std::vector<uint8_t> msg;
    wire::encodeHello({mPid, mNonce}, &msg);
    // Known here before the peer hears back, so the peer's next steps find it.
    addConnection(n->fd, out, cred, hello.nonce, std::move(n->input), &msg);
}

std::shared_ptr<Connection> Node::addConnection(int fd, int out, const struct ucred& peer,
                                                uint64_t nonce, InputStream&& input,
                                                const std::vector<uint8_t>* greeting) {
    const uint32_t pid = static_cast<uint32_t>(peer.pid);
    const PeerKey key{pid, nonce};
    std::shared_ptr<Connection> conn;
    std::unique_lock<std::mutex> sends;
    {
        std::lock_guard<std::mutex> lock(mLock);
        conn = std::make_shared<Connection>(fd, out, pid, nonce, peer.uid, mNextConnection++,
                                            std::move(input));
        size_t& ofPid = mConnectionsOfPid[pid];
        const bool tooMany = greeting != nullptr && ofPid >= kMaxConnectionsOfPid;
        if (tooMany) ALOGW("refusing a connection of pid %u: it has %zu", pid, ofPid);
        if (droppedLocked(key) || tooMany) {
            if (ofPid == 0) mConnectionsOfPid.erase(pid);
            conn->shutdownSocket();
            conn->closeHandled = true;
            return conn;
        }
        ++ofPid;
        // Held while the greeting goes out, so nothing overtakes it.
        if (greeting) sends = std::unique_lock<std::mutex>(conn->sendLock);
        mLive[conn->id] = conn;
        auto it = mConns.find(key);
        if (it == mConns.end() || it->second->dead) mConns[key] = conn;
        auto p = mPeers.find(key);
        // The socket whose other end is the peer's own: the accepted one, or the one that
        // reached the peer's endpoint.
        Peer& known = p != mPeers.end()
                          ? p->second
                          : addPeerLocked(key, pidfdOf(greeting ? fd : out, peer.pid));
        known.connections++;
    }
    if (greeting) {
        status_t err = sendLocked(conn, *greeting, {});
        sends.unlock();
        if (err != OK) {
            connectionClosed(conn);
            return conn;
        }
    }
    if (!watch(conn->fd, conn->id, EPOLLIN | EPOLLRDHUP | EPOLLET, EPOLL_CTL_ADD)) {
        ALOGW("dropping the connection of pid %u: %s", pid, strerror(errno));
        connectionClosed(conn);
        return conn;
    }
    std::lock_guard<std::mutex> lock(conn->rm);
    // A pool thread told of its input may read it already; it looks again when it lets go.
    if (!conn->reading) passOnLocked(conn);
    return conn;
}

std::shared_ptr<Connection> Node::connectTo(const Address& a, uint32_t expectedPid) {
    int out = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (out < 0) return nullptr;
    struct ucred listener;
    if (::connect(out, reinterpret_cast<const struct sockaddr*>(&a.addr), a.len) != 0 ||
        !peerCredentials(out, &listener)) {
        ::close(out);
        return nullptr;
    }
    // Nothing goes to a process that is not the one sought: abstract names are anyone's.
    if (expectedPid != 0 ? static_cast<uint32_t>(listener.pid) != expectedPid
                         : !deviceUser(listener.uid)) {
        if (expectedPid == 0) {
            ALOGW("not taking pid %d of user %u for the device's manager", listener.pid,
                  listener.uid);
        }
        ::close(out);
        return nullptr;
    }
    // Only a process that reaches someone needs an endpoint of its own, for calls back.
    int channel[2];
    if (start() != OK || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHelloMs);
    if (err == OK) err = input.next(fd, &m, false, wire::kHelloBody);
    while (err == kWouldBlock) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 ||
            (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)) {
            break;
        }
        err = input.next(fd, &m, false, wire::kHelloBody);
    }
    wire::Hello hello;
    struct ucred cred;
    // The answer comes on the channel; the kernel tells who listens where we connected.
    if (err != OK || !takeHello(out, mPid, m, &hello, &cred, nullptr)) {
        closeAll(m.fds);
        ::close(fd);
        ::close(out);
        return nullptr;
    }
    std::shared_ptr<Connection> conn = addConnection(fd, out, cred, hello.nonce, std::move(input));
    if (conn->dead) return nullptr;
    return conn;
}

std::shared_ptr<Connection> Node::getOrConnect(uint32_t pid, uint64_t nonce) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (droppedLocked({pid, nonce})) return nullptr;
        auto it = mConns.find({pid, nonce});
        if (it != mConns.end() && !it->second->dead) return it->second;
    }
    Address a;
    std::shared_ptr<Connection> conn =
        endpointAddress(static_cast<pid_t>(pid), &a) ? connectTo(a, pid) : nullptr;
    if (!conn && endpointAddress(static_cast<pid_t>(pid), nonce, &a)) conn = connectTo(a, pid);
    if (!conn || conn->nonce != nonce) return nullptr;
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mConns.find({pid, nonce});
    return it != mConns.end() && !it->second->dead ? it->second : conn;
}

std::shared_ptr<Connection> Node::routeTo(RemoteObject* remote) {
    std::shared_ptr<Connection> conn = remote->connection();
    if (conn && !conn->dead) return conn;
    if (!remote->isAlive()) return nullptr;
    conn = getOrConnect(remote->mOwnerPid, remote->mOwnerNonce);
    if (conn) remote->setConnection(conn);
    return conn;
}

bool Node::closeConnection(const std::shared_ptr<Connection>& conn) {
    if (conn->closeHandled.exchange(true)) return false;
    conn->shutdownSocket();
    unwatch(conn->fd);
    {
        std::lock_guard<std::mutex> lock(conn->sendLock);
        if (conn->outWatched) unwatch(conn->out);
        conn->outWatched = false;
        for (Connection::Unsent& u : conn->unsent) closeAll(u.fds);
        conn->unsent.clear();
        conn->unsentBytes = 0;
    }
    std::vector<std::shared_ptr<RemoteObject>> routed;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLive.erase(conn->id);
        const PeerKey key{conn->pid, conn->nonce};
        auto it = mConns.find(key);
        if (it != mConns.end() && it->second == conn) {
            mConns.erase(it);
            // Another connection of the process, if there is one, carries on.
            for (auto& [id, c] : mLive) {
                if (c->pid == conn->pid && c->nonce == conn->nonce && !c->dead) {
                    mConns[key] = c;
                    break;
                }
            }
        }
        auto n = mConnectionsOfPid.find(conn->pid);
        if (n != mConnectionsOfPid.end() && --n->second == 0) mConnectionsOfPid.erase(n);
        auto p = mPeers.find(key);
        if (p != mPeers.end() && p->second.connections > 0) p->second.connections--;
        // Proxies that called on it find another connection at their next call.
        for (auto it = mProxies.lower_bound(ProxyKey{conn->pid, conn->nonce, 0});
             it != mProxies.end() && std::get<0>(it->first) == conn->pid &&
             std::get<1>(it->first) == conn->nonce;
             ++it) {
            if (auto proxy = it->second.lock()) routed.push_back(std::move(proxy));
        }
    }
    for (auto& proxy : routed) {
        std::lock_guard<std::mutex> lock(proxy->mLock);
        if (proxy->mConn == conn) proxy->mConn.reset();
    }
    routed.clear();
    std::lock_guard<std::mutex> lock(conn->rm);
    for (Waiter* w = conn->waiters; w != nullptr; w = w->next) {
        if (!w->done) {
            w->done = true;
            w->status = DEAD_OBJECT;
        }
    }
    conn->rcv.notify_all();
    return true;
}

void Node::connectionClosed(const std::shared_ptr<Connection>& conn) {
    if (!closeConnection(conn)) return;
    const PeerKey key{conn->pid, conn->nonce};
    bool gone, ended;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto p = mPeers.find(key);
        // Unknown by now: its end was handled meanwhile, or its last connection let it go.
        if (p == mPeers.end()) return;
        ended = p->second.pidfd >= 0 && readable(p->second.pidfd);
        gone = ended || p->second.pidfd < 0 || !mPoolActive || !forgetIfUnheldLocked(key);
    }
    if (gone) peerGone(key, ended);
}

bool Node::forgetIfUnheldLocked(const PeerKey& key) {
    auto p = mPeers.find(key);
    if (p == mPeers.end() || p->second.connections > 0) return true;
    bool held = false;
    for (auto it = mProxies.lower_bound(ProxyKey{key.first, key.second, 0});
         !held && it != mProxies.end() && std::get<0>(it->first) == key.first &&
         std::get<1>(it->first) == key.second;
         ++it) {
        held = !it->second.expired();
    }
    for (auto e = mExports.begin(); !held && e != mExports.end(); ++e) {
        held = e->second.counts.count(key) > 0;
    }
    // Kept until it ends, if its process does not keep more of its kind.
    if (held) return unconnectedOfPidLocked(key.first) <= kMaxKeysOfPid;
    if (p->second.pidfd >= 0) {
        unwatch(p->second.pidfd);
        ::close(p->second.pidfd);
    }
    mPeerIds.erase(p->second.id);
    mPeers.erase(p);
    return true;
}

Node::Peer& Node::addPeerLocked(const PeerKey& key, int pidfd) {
    Peer& p = mPeers[key];
    p.id = mNextConnection++;
    p.pidfd = pidfd;
    if (pidfd >= 0) {
        mPeerIds[p.id] = key;
        watch(pidfd, p.id | pool::kPeerBit, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD);
    }
    return p;
}

size_t Node::unconnectedOfPidLocked(uint32_t pid) const {
    size_t n = 0;
    for (auto it = mPeers.lower_bound({pid, 0}); it != mPeers.end() && it->first.first == pid;
         ++it) {
        n += it->second.connections == 0;
    }
    return n;
}

size_t Node::peerRecords() {
    size_t n = 0;
    std::vector<std::shared_ptr<RemoteObject>> proxies;
    {
        std::lock_guard<std::mutex> lock(mLock);
        n += mConns.size() + mLive.size() + mNewcomers.size() + mConnectionsOfPid.size() +
             mPeers.size() + mPeerIds.size() + mDropped.size() + mProxies.size() + mOneway.size();
        for (const auto& [id, e] : mExports) n += e.counts.size();
        for (const auto& [key, weak] : mProxies) {
            if (auto proxy = weak.lock()) proxies.push_back(std::move(proxy));
        }
    }
    for (const auto& proxy : proxies) {
        std::lock_guard<std::mutex> lock(proxy->mLock);
        n += proxy->mObservers.size();
    }
    std::lock_guard<std::mutex> lock(mTimerLock);
    return n + mStalled.size();
}

void Node::peerEnded(uint64_t id) {
    PeerKey key;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mPeerIds.find(id);
        if (it == mPeerIds.end()) return;
        key = it->second;
    }
    peerGone(key, true);
}

bool Node::peerGone(const PeerKey& key, bool ended) {
    std::vector<std::shared_ptr<Connection>> conns;
    std::vector<std::shared_ptr<LocalObject>> released;
    std::vector<std::shared_ptr<RemoteObject>> proxies;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (droppedLocked(key)) return false;
        // A process that ended comes back no more: only one dropped while it may live is kept in
        // mind, to be turned away.
        if (ended && mPeers.count(key) == 0) return false;
        if (!ended) {
            mDropped.insert(key);
            mDroppedOrder.push_back(key);
            if (mDroppedOrder.size() > kMaxDropped) {
                mDropped.erase(mDroppedOrder.front());
                mDroppedOrder.pop_front();
            }
        }
        for (auto& [id, c] : mLive) {
            if (c->pid == key.first && c->nonce == key.second) conns.push_back(c);
        }
        released = dropCountsLocked(key.first, key.second);
        for (auto& [k, weak] : mProxies) {
            if (std::get<0>(k) == key.first && std::get<1>(k) == key.second) {
                if (auto p = weak.lock()) proxies.push_back(std::move(p));
            }
        }
        if (mManager && mManager->mOwnerPid == key.first && mManager->mOwnerNonce == key.second) {
            mManager.reset();
        }
        auto p = mPeers.find(key);
        if (p != mPeers.end()) {
            if (p->second.pidfd >= 0) {
                unwatch(p->second.pidfd);
                ::close(p->second.pidfd);
            }
            mPeerIds.erase(p->second.id);
            mPeers.erase(p);
        }
    }
    for (auto& c : conns) closeConnection(c);
    for (auto& p : proxies) p->markDead();
    // Objects let go of may run their owners' code as they go: not on a caller's thread.
    if (!released.empty()) {
        offCaller([released = std::move(released)]() mutable { released.clear(); });
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sending

status_t Node::send(const std::shared_ptr<Connection>& c, const std::vector<uint8_t>& msg,
                    const std::vector<int>& fds) {
    status_t err;
    {
        std::lock_guard<std::mutex> lock(c->sendLock);
        err = sendLocked(c, msg, fds);
    }
    if (err == kBacklogFull) {
        if (peerGone({c->pid, c->nonce}, false)) {
            ALOGW("dropped pid %u: it takes nothing of what is sent to it", c->pid);
        }
        return DEAD_OBJECT;
    }
    if (err == DEAD_OBJECT) connectionClosed(c);
    return err;
}

status_t Node::sendLocked(const std::shared_ptr<Connection>& c, const std::vector<uint8_t>& msg,
                          const std::vector<int>& fds) {
    if (c->dead) return DEAD_OBJECT;
    size_t sent = 0;
    if (c->unsent.empty()) {
        // Without a pool, the threads that send are the process's own: they wait for room as
        // long as the peer takes.
        if (!mPoolActive) return sendMessage(c->out, msg, fds);
        status_t err = sendSome(c->out, msg.data(), msg.size(), fds, &sent);
        if (err != kWouldBlock) return err;
    }
    return keepUnsentLocked(c, msg, sent, fds);
}

status_t Node::keepUnsentLocked(const std::shared_ptr<Connection>& conn,
                                const std::vector<uint8_t>& msg, size_t sent,
                                const std::vector<int>& fds) {
    Connection& c = *conn;
    Connection::Unsent u;
    if (sent == 0) {
        for (int fd : fds) {
            int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) {
                closeAll(u.fds);
                return fd < 0 || errno == EBADF ? BAD_VALUE : DEAD_OBJECT;
            }
            u.fds.push_back(copy);
        }
    }
    u.bytes.assign(msg.begin() + static_cast<ptrdiff_t>(sent), msg.end());
    const bool first = c.unsent.empty();
    if (!first &&
        c.unsentBytes - (c.unsent.front().bytes.size() - c.unsent.front().at) + u.bytes.size() >
            kMaxBacklog) {
        closeAll(u.fds);
        return kBacklogFull;
    }
    c.unsentBytes += u.bytes.size();
    c.unsent.push_back(std::move(u));
    if (!first) return OK;
    c.stallDeadline = Clock::now() + kStall;
    watch(c.out, c.id | pool::kOutBit, EPOLLOUT | EPOLLONESHOT,
          c.outWatched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD);
    c.outWatched = true;
    std::lock_guard<std::mutex> lock(mTimerLock);
    mStalled[c.id] = conn;
    wakeAtLocked(c.stallDeadline);
    return OK;
}

void Node::flushOut(const std::shared_ptr<Connection>& c) {
    std::unique_lock<std::mutex> lock(c->sendLock);
    if (c->dead) return;
    status_t err = OK;
    bool progress = false;
    while (!c->unsent.empty()) {
        Connection::Unsent& u = c->unsent.front();
        size_t sent = 0;
        static const std::vector<int> kNone;
        err = sendSome(c->out, u.bytes.data() + u.at, u.bytes.size() - u.at,
                       u.at == 0 ? u.fds : kNone, &sent);
        if (sent > 0) {
            progress = true;
            if (u.at == 0) closeAll(u.fds);
            u.at += sent;
            c->unsentBytes -= sent;
        }
        if (err != OK) break;
        c->unsent.pop_front();
    }
    if (err != OK && err != kWouldBlock) {
        lock.unlock();
        connectionClosed(c);
        return;
    }
    if (progress) c->stallDeadline = Clock::now() + kStall;
    if (!c->unsent.empty()) {
        watch(c->out, c->id | pool::kOutBit, EPOLLOUT | EPOLLONESHOT, EPOLL_CTL_MOD);
    }
}

void Node::wakeAtLocked(Clock::time_point when) {
    if (mTimerArmed && mTimerAt <= when) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct itimerspec spec;
    memset(&spec, 0, sizeof(spec));
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    timerfd_settime(mTimerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    mTimerArmed = true;
    mTimerAt = when;
}

void Node::timerFired() {
    uint64_t expirations;
    (void)!::read(mTimerFd, &expirations, sizeof(expirations));
    std::vector<std::shared_ptr<Connection>> stalled;
    bool acceptAgain = false;
    {
        std::lock_guard<std::mutex> lock(mTimerLock);
        mTimerArmed = false;
        for (auto it = mStalled.begin(); it != mStalled.end();) {
            if (auto c = it->second.lock()) {
                stalled.push_back(std::move(c));
                ++it;
            } else {
                it = mStalled.erase(it);
            }
        }
        if (mAcceptPaused && Clock::now() >= mAcceptAgainAt) {
            mAcceptPaused = false;
            acceptAgain = true;
        }
    }
    if (acceptAgain) {
        std::lock_guard<std::mutex> lock(mStartLock);
        if (mListenFd >= 0)
            watch(mListenFd, pool::kListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
        if (mManagerListenFd >= 0) {
            watch(mManagerListenFd, pool::kManagerListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
        }
    }
    // What was let wait because this process was busy goes now; a peer that took nothing for
    // the whole while is dropped. A connection stays listed until it closes.
    std::vector<Clock::time_point> deadlines;
    for (auto& c : stalled) {
        flushOut(c);
        bool waiting, overdue;
        Clock::time_point deadline;
        {
            std::lock_guard<std::mutex> lock(c->sendLock);
            waiting = !c->dead && !c->unsent.empty();
            deadline = c->stallDeadline;
            overdue = waiting && deadline <= Clock::now();
        }
        if (overdue) {
            if (peerGone({c->pid, c->nonce}, false)) {
                ALOGW("dropped pid %u: it took nothing of what was sent to it for %llds", c->pid,
                      static_cast<long long>(kStall.count()));
            }
        } else if (waiting) {
            deadlines.push_back(deadline);
        }
    }
    std::lock_guard<std::mutex> lock(mTimerLock);
    for (auto it = mStalled.begin(); it != mStalled.end();) {
        auto c = it->second.lock();
        it = !c || c->dead ? mStalled.erase(it) : std::next(it);
    }
    for (auto d : deadlines) wakeAtLocked(d);
    if (mAcceptPaused) wakeAtLocked(mAcceptAgainAt);
    watch(mTimerFd, pool::kTimerId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
}

}  // namespace hwtransport
