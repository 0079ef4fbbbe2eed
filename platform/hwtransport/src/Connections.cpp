#define LOG_TAG "hwtransport"

#include <cutils/device_socket.h>
#include <device/path.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "Node.h"
#include "PoolIds.h"

namespace hwtransport {

using android::DEAD_OBJECT;
using android::NO_INIT;
using android::OK;

namespace {

// How long a process we connect to has to introduce itself.
constexpr int kHelloMs = 5000;
// Connections accepted and not yet introduced; beyond these the oldest is given up on (a peer
// that means to talk introduces itself at once).
constexpr size_t kMaxNewcomers = 256;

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
bool takeHello(int fd, uint32_t selfPid, Message& m, wire::Hello* hello, int* out) {
    const size_t channels = out != nullptr ? 1 : 0;
    uint32_t credPid = 0;
    bool ok =
        m.h.type == wire::kHello && m.fds.size() == channels &&
        wire::decodeHello(m.body, m.bodySize, static_cast<uint32_t>(m.fds.size()), hello) == OK &&
        peerPid(fd, &credPid) && credPid == hello->pid && hello->pid != selfPid;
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

}  // namespace

Connection::Connection(int fd, int out, uint32_t pid, uint64_t nonce, uint64_t id,
                       InputStream&& input)
    : fd(fd), out(out), pid(pid), nonce(nonce), id(id), input(std::move(input)) {}

Connection::~Connection() {
    ::close(out);
    ::close(fd);
}

status_t Connection::send(const std::vector<uint8_t>& msg, const std::vector<int>& fds) {
    std::lock_guard<std::mutex> lock(mSendLock);
    if (dead) return DEAD_OBJECT;
    return sendMessage(out, msg, fds);
}

void Connection::shutdownSocket() {
    dead = true;
    ::shutdown(fd, SHUT_RDWR);
    ::shutdown(out, SHUT_RDWR);
}

bool endpointAddress(pid_t pid, Address* out) { return addressOf(std::to_string(pid), out); }
bool managerAddress(Address* out) { return addressOf("hwservicemanager", out); }

std::string endpointDir() { return device::path("/dev/hwbinder"); }
std::string managerEndpoint() { return endpointDir() + "/hwservicemanager"; }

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
    mStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mHwPool.epoll = mEpoll;
    mHwPool.workFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mVndPool.epoll = epoll_create1(EPOLL_CLOEXEC);
    mVndPool.workFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mEpoll < 0 || mStopFd < 0 || mHwPool.workFd < 0 || mVndPool.epoll < 0 ||
        mVndPool.workFd < 0) {
        LOG_ALWAYS_FATAL("cannot set up the transport's event set: %s", strerror(errno));
    }
    for (PoolState* p : {&mHwPool, &mVndPool}) {
        watchIn(p->epoll, p->workFd, pool::kWorkId, EPOLLIN, EPOLL_CTL_ADD);
        watchIn(p->epoll, mStopFd, pool::kStopId, EPOLLIN, EPOLL_CTL_ADD);
    }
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
            if ((errno == EMFILE || errno == ENFILE) && mSpareFd >= 0) {
                // Out of descriptors: this one connection is refused, the rest goes on.
                ::close(mSpareFd);
                fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) ::close(fd);
                mSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                ALOGW("refusing a connection: out of descriptors");
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ALOGW("accept failed: %s", strerror(errno));
            }
            break;
        }
        auto newcomer = std::make_unique<Newcomer>();
        newcomer->fd = fd;
        uint64_t newcomerId;
        {
            // Newcomers' descriptors are closed and re-armed under the lock only, so a number
            // reused by a later connection is never mistaken for theirs.
            std::lock_guard<std::mutex> lock(mLock);
            if (mNewcomers.size() >= kMaxNewcomers) {
                ALOGW("dropping a connection that never introduced itself");
                int silent = mNewcomers.begin()->second->fd;
                epoll_ctl(mEpoll, EPOLL_CTL_DEL, silent, nullptr);
                ::close(silent);
                mNewcomers.erase(mNewcomers.begin());
            }
            newcomerId = mNextConnection++;
            mNewcomers[newcomerId] = std::move(newcomer);
        }
        if (!watch(fd, newcomerId, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, EPOLL_CTL_ADD)) {
            ALOGW("refusing a connection: %s", strerror(errno));
            std::lock_guard<std::mutex> lock(mLock);
            mNewcomers.erase(newcomerId);
            ::close(fd);
        }
    }
    watch(listenFd, id, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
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
    status_t err = n->input.next(n->fd, &m, false);
    if (err == kWouldBlock) {
        std::lock_guard<std::mutex> lock(mLock);
        watch(n->fd, id, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, EPOLL_CTL_MOD);
        mNewcomers[id] = std::move(n);
        return;
    }
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, n->fd, nullptr);
    wire::Hello hello;
    int out = -1;
    if (err != OK || !takeHello(n->fd, mPid, m, &hello, &out)) {
        closeAll(m.fds);
        ::close(n->fd);
        return;
    }
    std::vector<uint8_t> msg;
    wire::encodeHello({mPid, mNonce}, &msg);
    // Known here before the peer hears back, so the peer's next steps find it.
    addConnection(n->fd, out, hello.pid, hello.nonce, std::move(n->input), &msg);
}

std::shared_ptr<Connection> Node::addConnection(int fd, int out, uint32_t pid, uint64_t nonce,
                                                InputStream&& input,
                                                const std::vector<uint8_t>* greeting) {
    std::shared_ptr<Connection> conn;
    std::unique_lock<std::mutex> sends;
    {
        std::lock_guard<std::mutex> lock(mLock);
        conn =
            std::make_shared<Connection>(fd, out, pid, nonce, mNextConnection++, std::move(input));
        if (mDeadPeers.count({pid, nonce})) {
            conn->shutdownSocket();
            conn->deathHandled = true;
            return conn;
        }
        if (greeting) sends = conn->holdSends();
        mLive[conn->id] = conn;
        auto it = mConns.find(pid);
        if (it == mConns.end() || it->second->dead) mConns[pid] = conn;
    }
    if (greeting) {
        bool sent = sendMessage(out, *greeting, {}) == OK;
        sends.unlock();
        if (!sent) {
            onDeath(conn);
            return conn;
        }
    }
    if (!watch(conn->fd, conn->id, EPOLLIN | EPOLLRDHUP | EPOLLET, EPOLL_CTL_ADD)) {
        ALOGW("dropping the connection of pid %u: %s", pid, strerror(errno));
        onDeath(conn);
        return conn;
    }
    std::lock_guard<std::mutex> lock(conn->rm);
    passOnLocked(conn);
    return conn;
}

std::shared_ptr<Connection> Node::connectTo(const Address& a) {
    int out = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (out < 0) return nullptr;
    if (::connect(out, reinterpret_cast<const struct sockaddr*>(&a.addr), a.len) != 0) {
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
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHelloMs);
    if (err == OK) err = input.next(fd, &m, false);
    while (err == kWouldBlock) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 ||
            (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)) {
            break;
        }
        err = input.next(fd, &m, false);
    }
    wire::Hello hello;
    // The answer comes on the channel; the kernel tells who listens where we connected.
    if (err != OK || !takeHello(out, mPid, m, &hello, nullptr)) {
        closeAll(m.fds);
        ::close(fd);
        ::close(out);
        return nullptr;
    }
    std::shared_ptr<Connection> conn =
        addConnection(fd, out, hello.pid, hello.nonce, std::move(input));
    if (conn->dead) return nullptr;
    return conn;
}

std::shared_ptr<Connection> Node::getOrConnect(uint32_t pid, uint64_t nonce) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mDeadPeers.count({pid, nonce})) return nullptr;
        auto it = mConns.find(pid);
        if (it != mConns.end() && !it->second->dead) {
            return it->second->nonce == nonce ? it->second : nullptr;
        }
    }
    Address a;
    std::shared_ptr<Connection> conn =
        endpointAddress(static_cast<pid_t>(pid), &a) ? connectTo(a) : nullptr;
    if (!conn || conn->nonce != nonce) return nullptr;
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mConns.find(pid);
    return it != mConns.end() && !it->second->dead && it->second->nonce == nonce ? it->second
                                                                                 : conn;
}

void Node::onDeath(const std::shared_ptr<Connection>& conn) {
    if (conn->deathHandled.exchange(true)) return;
    conn->shutdownSocket();
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, conn->fd, nullptr);
    std::vector<std::shared_ptr<Connection>> others;
    std::vector<std::shared_ptr<LocalObject>> released;
    std::vector<std::shared_ptr<RemoteObject>> proxies;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLive.erase(conn->id);
        auto it = mConns.find(conn->pid);
        if (it != mConns.end() && it->second == conn) mConns.erase(it);
        if (mDeadPeers.insert({conn->pid, conn->nonce}).second) {
            for (auto& [id, c] : mLive) {
                if (c->pid == conn->pid && c->nonce == conn->nonce) others.push_back(c);
            }
            released = dropCountsLocked(conn->pid, conn->nonce);
            for (auto& [key, weak] : mProxies) {
                if (std::get<0>(key) == conn->pid && std::get<1>(key) == conn->nonce) {
                    if (auto p = weak.lock()) proxies.push_back(std::move(p));
                }
            }
            if (mManager && mManager->mOwnerPid == conn->pid) mManager.reset();
        }
    }
    {
        std::lock_guard<std::mutex> lock(conn->rm);
        for (Waiter* w = conn->waiters; w != nullptr; w = w->next) {
            if (!w->done) {
                w->done = true;
                w->status = DEAD_OBJECT;
            }
        }
        conn->rcv.notify_all();
    }
    for (auto& c : others) onDeath(c);
    for (auto& p : proxies) p->markDead();
    // Objects let go of may run their owners' code as they go: not on a caller's thread.
    if (!released.empty()) {
        offCaller([released = std::move(released)]() mutable { released.clear(); });
    }
}

}  // namespace hwtransport
