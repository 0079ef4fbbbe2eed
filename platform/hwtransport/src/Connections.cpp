#define LOG_TAG "hwtransport"

#include <device/path.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <log/log.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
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

#include <algorithm>
#include <chrono>

#include "Node.h"
#include "PoolIds.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace hwtransport {

using android::ALREADY_EXISTS;
using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::NO_INIT;
using android::OK;
using Clock = std::chrono::steady_clock;

namespace {

// How long a process we connect to has to introduce itself.
constexpr int kHelloMs = 5000;
// How long an endpoint whose backlog is full is tried again before the connect fails.
constexpr auto kConnectBound = std::chrono::milliseconds(1000);
// Connections accepted and not yet introduced; beyond these the oldest is given up on (a peer
// that means to talk introduces itself at once).
constexpr size_t kMaxNewcomers = 256;
// Connections one process may hold to this one; a process needs one or two.
constexpr size_t kMaxConnectionsOfPid = 128;
// Connections of all processes together; beyond, the newest of the process that holds most goes.
constexpr size_t kMaxConnections = 1024;
// How long a peer may take nothing of what waits to be sent to it before its connection is cut.
constexpr auto kStall = std::chrono::seconds(10);
// Answers that may wait for a peer on one connection before its further requests wait in turn.
constexpr size_t kAnswerBudget = 64 * 1024;
// Requests read from one connection that may wait to run before the pool reads no more there.
constexpr size_t kReceiveBudget = 256 * 1024;
// What may wait for a peer before a oneway call to it fails.
constexpr size_t kOnewayBudget = 256 * 1024;
// Out of descriptors: how long the endpoints rest before they accept again.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// Connections turned away at once when out of descriptors.
constexpr int kMaxShed = 64;
// Where no pool hears of a process's end, how long a close waits for the kernel to tell of it: a
// process that ends closes its sockets just before.
constexpr int kEndBoundMs = 500;
// How long after a departure freed memory goes back to the system, so that one trim serves many.
constexpr auto kTrimDelay = std::chrono::milliseconds(200);

// The endpoints' folder, beneath the root, which no caller's device path reaches. The manager's
// own endpoint is a file there too, beside its mark.
constexpr const char* kFolder = device::kEndpointsFolder;
constexpr const char* kManagerSocket = "hwservicemanager.socket";

std::string endpointName(uint32_t pid, uint64_t nonce) {
    char name[48];
    snprintf(name, sizeof(name), "%u-%016" PRIx64, pid, nonce);
    return name;
}

// The endpoints' folder of the current root, made when asked. Only the device's users may make
// names there, so no other user takes an endpoint's name; anyone may connect.
device::Fd openFolder(bool create) {
    device::Fd root(device::openRoot());
    if (!root.ok()) return device::Fd();
    if (create) {
        const std::string_view folder = kFolder;
        const std::string_view parent = folder.substr(0, folder.rfind('/'));
        device::makeDirectories(parent, 0755);
        device::Fd above(device::openBeneath(root.get(), parent, O_PATH | O_DIRECTORY | O_CLOEXEC,
                                             0, device::Links::kRefused));
        if (above.ok()) {
            mkdirat(above.get(), std::string(folder.substr(parent.size() + 1)).c_str(), 0755);
        }
    }
    device::Fd dir(device::openBeneath(root.get(), kFolder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                                       device::Links::kRefused));
    struct stat st;
    if (!dir.ok() || fstat(dir.get(), &st) != 0) return device::Fd();
    if (!deviceUser(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ALOGE("others may make names in %s: it is no endpoints' folder", endpointDir().c_str());
        errno = EPERM;
        return device::Fd();
    }
    return dir;
}

// The address of a name in the folder, reached through the folder's descriptor (held as long as
// the address), so that any length of root fits.
bool addressIn(device::Fd folder, const std::string& name, Address* out) {
    if (!folder.ok()) return false;
    std::shared_ptr<int> held(new int(folder.release()), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    char path[sizeof(out->addr.sun_path)];
    const int n = snprintf(path, sizeof(path), "/proc/self/fd/%d/%s", *held, name.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memset(&out->addr, 0, sizeof(out->addr));
    out->addr.sun_family = AF_UNIX;
    memcpy(out->addr.sun_path, path, static_cast<size_t>(n) + 1);
    out->len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + n + 1);
    out->folder = std::move(held);
    return true;
}

// Listens at a name in the address's folder, which anyone may connect to.
int listenAt(const Address& a, const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const struct sockaddr*>(&a.addr), a.len) != 0 ||
        fchmodat(*a.folder, name.c_str(), 0666, 0) != 0 || ::listen(fd, 128) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Connects without ever waiting on the listener: an endpoint whose backlog is full is tried again
// for a while, then the attempt fails.
int connectAt(const Address& a) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const auto deadline = Clock::now() + kConnectBound;
    while (::connect(fd, reinterpret_cast<const struct sockaddr*>(&a.addr), a.len) != 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN || Clock::now() >= deadline) {
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        usleep(5000);
    }
    // What is sent waits for room where the sender asks for it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

// The names in the folder dir.
std::vector<std::string> namesIn(int dir) {
    std::vector<std::string> names;
    device::Fd listing(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = listing.ok() ? fdopendir(listing.release()) : nullptr;
    if (d == nullptr) return names;
    while (struct dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    return names;
}

// Removes the endpoints of processes that ended while no pool watched them (the device's manager
// was away, say): a name whose pid runs is kept, whatever runs under it now.
void removeEndpointsOfEndedProcesses(int dir) {
    for (const std::string& name : namesIn(dir)) {
        unsigned pid = 0;
        unsigned long long nonce = 0;
        char end = 0;
        if (sscanf(name.c_str(), "%u-%16llx%c", &pid, &nonce, &end) == 2 && pid > 0 &&
            name == endpointName(pid, nonce) && kill(static_cast<pid_t>(pid), 0) != 0 &&
            errno == ESRCH) {
            unlinkat(dir, name.c_str(), 0);
        }
    }
}

bool readable(int fd, int waitMs = 0) {
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) == 1;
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

bool endpointAddress(pid_t pid, uint64_t nonce, Address* out) {
    return addressIn(openFolder(false), endpointName(static_cast<uint32_t>(pid), nonce), out);
}

bool endpointAddress(pid_t pid, Address* out) {
    // The name is the pid's and its process's nonce: the one entry of the pid.
    device::Fd folder = openFolder(false);
    if (!folder.ok()) return false;
    const std::string prefix = std::to_string(pid) + "-";
    for (const std::string& name : namesIn(folder.get())) {
        if (name.compare(0, prefix.size(), prefix) == 0) {
            return addressIn(std::move(folder), name, out);
        }
    }
    return false;
}

bool managerAddress(Address* out) { return addressIn(openFolder(false), kManagerSocket, out); }

bool deviceUser(uid_t uid) { return uid == geteuid() || uid == 0; }

std::string managerEndpoint() { return device::path(kManagerMark); }
std::string endpointDir() { return device::path(kFolder); }

int openEndpointFolder() { return openFolder(true).release(); }

bool managerPresent() {
    const std::string_view mark = kManagerMark;
    device::Fd folder = openFolder(false);
    struct stat st;
    if (folder.ok() && fstatat(folder.get(), std::string(mark.substr(mark.rfind('/') + 1)).c_str(),
                               &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    // Its mark may be gone while it serves.
    struct ucred holder;
    return Node::self().managerHolder(&holder);
}

bool Node::managerHolder(struct ucred* cred) {
    Address a;
    if (!managerAddress(&a)) return false;
    int fd = connectAt(a);
    if (fd < 0) return false;
    bool held = peerCredentials(fd, cred);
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
    const std::string name = endpointName(mPid, mNonce);
    Address a;
    int fd = addressIn(openFolder(true), name, &a) ? listenAt(a, name) : -1;
    if (fd < 0 || !watch(fd, pool::kListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD)) {
        // A process of another user has none: it is answered on the connections it makes.
        ALOGW("no endpoint for pid %u under %s: %s", mPid, endpointDir().c_str(), strerror(errno));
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
    // Made aside and linked into place, so that two managers never both hold the name.
    const std::string aside = std::string(kManagerSocket) + "." + std::to_string(mPid);
    Address a;
    if (!addressIn(openFolder(true), aside, &a)) return NO_INIT;
    const int dir = *a.folder;
    unlinkat(dir, aside.c_str(), 0);
    int fd = listenAt(a, aside);
    if (fd < 0) return NO_INIT;
    status_t err = OK;
    for (int attempt = 0; linkat(dir, aside.c_str(), dir, kManagerSocket, 0) != 0; ++attempt) {
        struct ucred holder;
        // A name left by a manager that ended is taken over; one that answers is not.
        if (errno != EEXIST || attempt > 0 || managerHolder(&holder)) {
            err = errno == EEXIST || attempt > 0 ? ALREADY_EXISTS : NO_INIT;
            break;
        }
        unlinkat(dir, kManagerSocket, 0);
    }
    unlinkat(dir, aside.c_str(), 0);
    if (err == OK && !watch(fd, pool::kManagerListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD)) {
        err = NO_INIT;
    }
    if (err != OK) {
        ::close(fd);
        return err;
    }
    mManagerListenFd = fd;
    removeEndpointsOfEndedProcesses(dir);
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
    {
        std::lock_guard<std::mutex> lock(mStartLock);
        if (mSpareFd >= 0) {
            ::close(mSpareFd);
            int fd;
            for (int shed = 0;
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
    std::unique_lock<std::mutex> sends;
    {
        std::lock_guard<std::mutex> lock(mLock);
        conn = std::make_shared<Connection>(fd, out, pid, nonce, cred.uid, mNextConnection++,
                                            std::move(input));
        auto known = mPeers.find(key);
        bool refused = false;
        if (greeting != nullptr && connectionsOfPidLocked(pid) >= kMaxConnectionsOfPid) {
            ALOGW("refusing a connection of pid %u: it has %zu", pid, kMaxConnectionsOfPid);
            refused = true;
        } else if (known != mPeers.end() && known->second.ended) {
            // Its end is being taken care of: it cannot be connecting.
            refused = true;
        } else if (mLive.size() >= kMaxConnections && !makeRoomLocked(pid, &shed)) {
            ALOGW("refusing a connection of pid %u: %zu connections in all", pid, mLive.size());
            refused = true;
        }
        if (refused) {
            conn->shutdownSocket();
            conn->closeHandled = true;
            return conn;
        }
        // Held while the greeting goes out, so nothing overtakes it.
        if (greeting) sends = std::unique_lock<std::mutex>(conn->sendLock);
        mLive[conn->id] = conn;
        // The socket whose other end is the peer's own: the accepted one, or the one that
        // reached the peer's endpoint.
        Peer& peer = known != mPeers.end()
                         ? known->second
                         : addPeerLocked(key, pidfdOf(greeting ? fd : out, cred.pid));
        peer.connections.push_back(conn);
    }
    if (greeting) {
        status_t err = sendLocked(conn, *greeting, {});
        sends.unlock();
        if (err != OK) connectionClosed(conn);
    }
    if (shed) {
        ALOGW("shedding the newest connection of pid %u: %zu connections in all", shed->pid,
              kMaxConnections);
        connectionClosed(shed);
    }
    if (conn->dead) return conn;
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

bool Node::makeRoomLocked(uint32_t pid, std::shared_ptr<Connection>* shed) {
    std::map<uint32_t, size_t> ofPid;
    for (const auto& [key, peer] : mPeers) ofPid[key.first] += peer.connections.size();
    auto most = std::max_element(ofPid.begin(), ofPid.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    // The newcomer is the newest of its own process.
    if (most == ofPid.end() || most->first == pid || most->second <= ofPid[pid]) return false;
    for (auto it = mPeers.lower_bound({most->first, 0});
         it != mPeers.end() && it->first.first == most->first; ++it) {
        for (const auto& c : it->second.connections) {
            if (!*shed || c->id > (*shed)->id) *shed = c;
        }
    }
    return *shed != nullptr;
}

std::shared_ptr<Connection> Node::connectTo(const Address& a, uint32_t expectedPid) {
    int out = connectAt(a);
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
    // Only a process that reaches someone needs an endpoint of its own, for others to reach it;
    // without one it is still answered on the channel it sends.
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHelloMs);
    if (err == OK) err = input.next(fd, &m, false, wire::kHelloBody);
    while (err == kWouldBlock) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        readable(fd, static_cast<int>(left.count()));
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
    input.releaseRoom();
    std::shared_ptr<Connection> conn = addConnection(fd, out, cred, hello.nonce, std::move(input));
    if (conn->dead) return nullptr;
    return conn;
}

std::shared_ptr<Connection> Node::sendingConnectionLocked(const PeerKey& key) const {
    auto p = mPeers.find(key);
    if (p == mPeers.end()) return nullptr;
    for (const auto& c : p->second.connections) {
        if (!c->dead && !c->draining) return c;
    }
    return nullptr;
}

std::shared_ptr<Connection> Node::getOrConnect(uint32_t pid, uint64_t nonce) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (auto c = sendingConnectionLocked({pid, nonce})) return c;
        auto p = mPeers.find({pid, nonce});
        if (p != mPeers.end() && p->second.ended) return nullptr;
    }
    Address a;
    std::shared_ptr<Connection> conn =
        endpointAddress(static_cast<pid_t>(pid), nonce, &a) ? connectTo(a, pid) : nullptr;
    if (!conn || conn->nonce != nonce) return nullptr;
    std::lock_guard<std::mutex> lock(mLock);
    std::shared_ptr<Connection> sending = sendingConnectionLocked({pid, nonce});
    return sending ? sending : conn;
}

std::shared_ptr<Connection> Node::routeTo(RemoteObject* remote) {
    std::shared_ptr<Connection> conn = remote->connection();
    if (conn && !conn->dead && !conn->draining) return conn;
    if (!remote->isAlive()) return nullptr;
    conn = getOrConnect(remote->mOwnerPid, remote->mOwnerNonce);
    if (conn) {
        remote->setConnection(conn);
        return conn;
    }
    // Unreachable: the call fails, and the object is dead only when the kernel says its process
    // ended (a process that closed its endpoint is about to).
    const PeerKey key{remote->mOwnerPid, remote->mOwnerNonce};
    if (endedWithin(key, 100)) peerGone(key);
    return nullptr;
}

bool Node::endedWithin(const PeerKey& key, int waitMs) {
    int pidfd = -1;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto p = mPeers.find(key);
        // A copy: the record, and its pidfd, may go while this waits.
        if (p != mPeers.end() && p->second.pidfd >= 0) {
            pidfd = fcntl(p->second.pidfd, F_DUPFD_CLOEXEC, 0);
        }
    }
    if (pidfd < 0) return false;
    const bool ended = readable(pidfd, waitMs);
    ::close(pidfd);
    return ended;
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
        auto p = mPeers.find(key);
        if (p != mPeers.end()) {
            auto& list = p->second.connections;
            list.erase(std::remove(list.begin(), list.end(), conn), list.end());
            routed = proxiesOfLocked(key);
        }
    }
    // Proxies that called on it find another connection at their next call.
    for (auto& proxy : routed) {
        std::lock_guard<std::mutex> lock(proxy->mLock);
        if (proxy->mConn == conn) proxy->mConn.reset();
    }
    routed.clear();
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
    trimSoon();
    return true;
}

void Node::connectionClosed(const std::shared_ptr<Connection>& conn) {
    if (!closeConnection(conn)) return;
    const PeerKey key{conn->pid, conn->nonce};
    const bool endSeen = !mPoolActive && endedWithin(key, kEndBoundMs);
    std::vector<std::shared_ptr<Connection>> draining;
    Departure d;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto p = mPeers.find(key);
        // Unknown by now: its end was handled meanwhile, or its last connection let it go.
        if (p == mPeers.end()) return;
        Peer& peer = p->second;
        // The close stands for the end where there is no telling it (no pidfd). A process that
        // ended may have sent on its other connections before: they are read to their end.
        if (!peer.ended && (peer.pidfd < 0 || endSeen || readable(peer.pidfd))) {
            peer.ended = true;
            draining = peer.connections;
        }
        if (!peer.connections.empty()) {
            // Its other connections carry on.
        } else if (peer.ended) {
            d = forgetLocked(p, true);
        } else if (!heldLocked(key, peer)) {
            d = forgetLocked(p, false);
        } else if (unconnectedOfPidLocked(key.first) > kMaxKeysOfPid) {
            // Names one process made up beyond what it needs: what they hold here goes.
            ALOGW("pid %u holds objects here under too many names: forgetting one", key.first);
            d = forgetLocked(p, true);
        }
    }
    for (auto& c : draining) drain(c);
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
    {
        std::lock_guard<std::mutex> lock(c->sendLock);
        for (Connection::Unsent& u : c->unsent) closeAll(u.fds);
        c->unsent.clear();
        c->unsentBytes = 0;
    }
    c->hup = true;
    std::lock_guard<std::mutex> lock(c->rm);
    c->held = false;
    c->pending = true;
    if (!c->reading) passOnLocked(c);
}

void Node::peerEnded(uint64_t id) {
    std::vector<std::shared_ptr<Connection>> draining;
    Departure d;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mPeerIds.find(id);
        if (it == mPeerIds.end()) return;
        auto p = mPeers.find(it->second);
        if (p == mPeers.end()) return;
        p->second.ended = true;
        if (p->second.connections.empty()) {
            d = forgetLocked(p, true);
        } else {
            // What it sent before it ended is served first; its last connection's close
            // completes its departure.
            draining = p->second.connections;
        }
    }
    for (auto& c : draining) drain(c);
    depart(std::move(d));
}

void Node::peerGone(const PeerKey& key) {
    Departure d;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto p = mPeers.find(key);
        if (p == mPeers.end()) return;
        d = forgetLocked(p, true);
    }
    depart(std::move(d));
}

Node::Departure Node::forgetLocked(std::map<PeerKey, Peer>::iterator p, bool ended) {
    const PeerKey key = p->first;
    Peer& peer = p->second;
    Departure d;
    d.forgotten = true;
    d.ended = ended ? key : PeerKey{0, 0};
    d.connections = std::move(peer.connections);
    const std::set<uint64_t> holds = std::move(peer.holds);
    peer.holds.clear();
    for (uint64_t object : holds) {
        auto e = mExports.find(object);
        if (e != mExports.end()) countLocked(e, key, 0, &d.released);
    }
    d.dead = proxiesOfLocked(key);
    if (mManager && mManager->mOwnerPid == key.first && mManager->mOwnerNonce == key.second) {
        mManager.reset();
    }
    if (peer.pidfd >= 0) {
        unwatch(peer.pidfd);
        ::close(peer.pidfd);
        mPeerIds.erase(peer.id);
    }
    mPeers.erase(p);
    return d;
}

void Node::depart(Departure&& d) {
    if (!d.forgotten) return;
    for (auto& c : d.connections) closeConnection(c);
    for (auto& p : d.dead) p->markDead();
    // The endpoint of a process that ended is nobody's: its name was its alone.
    if (d.ended.first != 0) {
        device::Fd folder = openFolder(false);
        if (folder.ok()) {
            unlinkat(folder.get(), endpointName(d.ended.first, d.ended.second).c_str(), 0);
        }
    }
    // Objects let go of may run their owners' code as they go: not on a caller's thread.
    if (!d.released.empty()) {
        offCaller([released = std::move(d.released)]() mutable { released.clear(); });
    }
    trimSoon();
}

bool Node::heldLocked(const PeerKey& key, const Peer& p) const {
    if (!p.holds.empty()) return true;
    for (auto it = mProxies.lower_bound(ProxyKey{key.first, key.second, 0});
         it != mProxies.end() && std::get<0>(it->first) == key.first &&
         std::get<1>(it->first) == key.second;
         ++it) {
        if (!it->second.expired()) return true;
    }
    return false;
}

std::vector<std::shared_ptr<RemoteObject>> Node::proxiesOfLocked(const PeerKey& key) const {
    std::vector<std::shared_ptr<RemoteObject>> proxies;
    for (auto it = mProxies.lower_bound(ProxyKey{key.first, key.second, 0});
         it != mProxies.end() && std::get<0>(it->first) == key.first &&
         std::get<1>(it->first) == key.second;
         ++it) {
        if (auto proxy = it->second.lock()) proxies.push_back(std::move(proxy));
    }
    return proxies;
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
        n += it->second.connections.empty();
    }
    return n;
}

size_t Node::connectionsOfPidLocked(uint32_t pid) const {
    size_t n = 0;
    for (auto it = mPeers.lower_bound({pid, 0}); it != mPeers.end() && it->first.first == pid;
         ++it) {
        n += it->second.connections.size();
    }
    return n;
}

size_t Node::peerRecords() {
    size_t n = 0;
    std::vector<std::shared_ptr<RemoteObject>> proxies;
    {
        std::lock_guard<std::mutex> lock(mLock);
        n += mLive.size() + mNewcomers.size() + mPeers.size() + mPeerIds.size() + mProxies.size() +
             mOneway.size();
        for (const auto& [key, peer] : mPeers) n += peer.holds.size();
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

// ---------------------------------------------------------------------------------------------
// Flow control

bool Node::overBudget(const Connection& c) const {
    return !c.draining && (c.unsentBytes > kAnswerBudget || c.queued > kReceiveBudget);
}

bool Node::heldBackLocked(Connection& c) const {
    if (!c.held && overBudget(c)) c.held = true;
    return c.held;
}

void Node::releaseHold(const std::shared_ptr<Connection>& c) {
    std::lock_guard<std::mutex> lock(c->rm);
    if (!c->held || overBudget(*c)) return;
    c->held = false;
    // What was left in the socket raises no event of its own.
    c->pending = true;
    if (!c->reading) passOnLocked(c);
}

void Node::queuedRan(Incoming& in) {
    if (in.queued == 0) return;
    in.conn->queued -= in.queued;
    in.queued = 0;
    releaseHold(in.conn);
}

// ---------------------------------------------------------------------------------------------
// Sending

status_t Node::send(const std::shared_ptr<Connection>& c, const std::vector<uint8_t>& msg,
                    const std::vector<int>& fds, bool mayFail) {
    status_t err;
    {
        std::lock_guard<std::mutex> lock(c->sendLock);
        err = sendLocked(c, msg, fds, mayFail);
    }
    // The peer no longer takes anything here: what it sent before is still read.
    if (err == DEAD_OBJECT) drain(c);
    return err;
}

status_t Node::sendLocked(const std::shared_ptr<Connection>& c, const std::vector<uint8_t>& msg,
                          const std::vector<int>& fds, bool mayFail) {
    if (c->dead || c->draining) return DEAD_OBJECT;
    size_t sent = 0;
    if (c->unsent.empty()) {
        // Without a pool, the threads that send are the process's own: they wait for room as
        // long as the peer takes.
        if (!mPoolActive) return sendMessage(c->out, msg, fds);
        status_t err = sendSome(c->out, msg.data(), msg.size(), fds, &sent);
        if (err != kWouldBlock) return err;
    } else if (mayFail && c->unsentBytes > kOnewayBudget) {
        return kNoRoom;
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
    if (c->dead || c->draining) return;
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
        drain(c);
        return;
    }
    if (progress) c->stallDeadline = Clock::now() + kStall;
    if (!c->unsent.empty()) {
        watch(c->out, c->id | pool::kOutBit, EPOLLOUT | EPOLLONESHOT, EPOLL_CTL_MOD);
    }
    lock.unlock();
    if (progress) releaseHold(c);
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

void Node::trimSoon() {
    std::lock_guard<std::mutex> lock(mTimerLock);
    if (mTrimDue) return;
    mTrimDue = true;
    mTrimAt = Clock::now() + kTrimDelay;
    wakeAtLocked(mTrimAt);
}

void Node::timerFired() {
    uint64_t expirations;
    (void)!::read(mTimerFd, &expirations, sizeof(expirations));
    bool accept = false, trim = false;
    {
        std::lock_guard<std::mutex> lock(mTimerLock);
        mTimerArmed = false;
        const auto now = Clock::now();
        if (mAcceptPaused && now >= mAcceptAgainAt) {
            mAcceptPaused = false;
            accept = true;
        }
        if (mTrimDue && now >= mTrimAt) {
            mTrimDue = false;
            trim = true;
        }
    }
    if (accept) acceptAgain();
    cutStalled();
    if (trim) malloc_trim(0);
    std::lock_guard<std::mutex> lock(mTimerLock);
    if (mAcceptPaused) wakeAtLocked(mAcceptAgainAt);
    if (mTrimDue) wakeAtLocked(mTrimAt);
    watch(mTimerFd, pool::kTimerId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
}

void Node::acceptAgain() {
    std::lock_guard<std::mutex> lock(mStartLock);
    if (mListenFd >= 0) watch(mListenFd, pool::kListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
    if (mManagerListenFd >= 0) {
        watch(mManagerListenFd, pool::kManagerListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
    }
}

void Node::cutStalled() {
    std::vector<std::shared_ptr<Connection>> stalled;
    {
        std::lock_guard<std::mutex> lock(mTimerLock);
        for (auto it = mStalled.begin(); it != mStalled.end();) {
            auto c = it->second.lock();
            if (!c || c->dead || c->draining) {
                it = mStalled.erase(it);
                continue;
            }
            stalled.push_back(std::move(c));
            ++it;
        }
    }
    // What was let wait because this process was busy goes now; a connection whose peer took
    // nothing for the whole while is cut. A connection stays listed until it closes.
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
            ALOGW(
                "cutting a connection of pid %u: it took nothing of what was sent to it for %llds",
                c->pid, static_cast<long long>(kStall.count()));
            connectionClosed(c);
        } else if (waiting) {
            deadlines.push_back(deadline);
        }
    }
    std::lock_guard<std::mutex> lock(mTimerLock);
    for (auto d : deadlines) wakeAtLocked(d);
}

}  // namespace hwtransport
