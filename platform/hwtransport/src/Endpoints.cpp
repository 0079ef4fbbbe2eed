// Endpoints: the folder where processes of the device reach each other, their names there,
// listening and accepting, and the removal of the names of processes that ended.

#define LOG_TAG "hwtransport"

#include <device/path.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <log/log.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Node.h"
#include "PoolIds.h"

namespace hwtransport {

using android::ALREADY_EXISTS;
using android::NO_INIT;
using android::OK;

namespace {

// Connections accepted and not yet introduced; beyond these the oldest is given up on (a peer
// that means to talk introduces itself at once).
constexpr size_t kMaxNewcomers = 256;
// Out of descriptors: how long the endpoints rest before they accept again.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// Connections turned away at once when out of descriptors.
constexpr int kMaxShed = 64;
// How long the manager's address is tried while its backlog is full, to tell who holds it.
constexpr auto kHolderBound = std::chrono::seconds(1);

// The endpoints' folder, beneath the root, which no caller's device path reaches. The manager's
// own endpoint is a file there too, beside its mark.
constexpr const char* kFolder = device::kEndpointsFolder;
constexpr const char* kManagerSocket = "hwservicemanager.socket";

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

// The mode of an endpoint's name, which anyone may connect to. It is given once the socket
// listens: a name of that mode that refuses connections is one whose process ended.
constexpr mode_t kOpenToAll = 0666;
// The mode of a name until then. The bind gives the name the socket's mode less the umask,
// which without this could already be kOpenToAll.
constexpr mode_t kPrivate = 0600;

// Listens at a name in the address's folder, which anyone may connect to once it listens. A
// start that fails leaves no name: the next one binds it again.
int listenAt(const Address& a, const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const bool bound = fchmod(fd, kPrivate) == 0 &&
                       ::bind(fd, reinterpret_cast<const struct sockaddr*>(&a.addr), a.len) == 0;
    if (!bound || ::listen(fd, 128) != 0 || fchmodat(*a.folder, name.c_str(), kOpenToAll, 0) != 0) {
        int err = errno;
        if (bound) unlinkat(*a.folder, name.c_str(), 0);
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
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

// Whether a process listens at the name in the folder dir: a connect is taken, or waits.
bool listenedAt(int dir, const std::string& name) {
    Address a;
    if (!addressIn(device::Fd(fcntl(dir, F_DUPFD_CLOEXEC, 0)), name, &a)) return true;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    const bool refused =
        ::connect(fd, reinterpret_cast<const struct sockaddr*>(&a.addr), a.len) != 0 &&
        (errno == ECONNREFUSED || errno == ENOENT);
    ::close(fd);
    return !refused;
}

// The name a manager makes its socket under before linking it into place.
std::string asideName(uint32_t pid) {
    return std::string(kManagerSocket) + "." + std::to_string(pid);
}

// The pid of the process whose endpoint the name is, or whose socket as a manager made aside;
// 0 for any other name.
uint32_t ownerOf(const std::string& name) {
    unsigned pid = 0;
    unsigned long long nonce = 0;
    char end = 0;
    if (sscanf(name.c_str(), "%u-%16llx%c", &pid, &nonce, &end) == 2 &&
        name == endpointName(pid, nonce)) {
        return pid;
    }
    const size_t at = strlen(kManagerSocket) + 1;
    if (name.size() > at && sscanf(name.c_str() + at, "%u%c", &pid, &end) == 1 &&
        name == asideName(pid)) {
        return pid;
    }
    return 0;
}

// Removes the endpoints of processes that ended while no pool watched them (the device's manager
// was away, say), and the sockets managers that ended made aside: a name whose pid is free, or
// whose pid runs and nobody listens at it although it was listened at once, which is then
// another process's (a pid is given again once its process ended). A name not yet open to all
// may be one whose process is making it.
void removeEndpointsOfEndedProcesses(int dir) {
    for (const std::string& name : namesIn(dir)) {
        const uint32_t pid = ownerOf(name);
        struct stat st;
        if (pid == 0 || fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool pidFree = kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        if (pidFree || ((st.st_mode & 07777) == kOpenToAll && !listenedAt(dir, name))) {
            unlinkat(dir, name.c_str(), 0);
        }
    }
}

}  // namespace

std::string endpointName(uint32_t pid, uint64_t nonce) {
    char name[48];
    snprintf(name, sizeof(name), "%u-%016" PRIx64, pid, nonce);
    return name;
}

int connectAt(const Address& a, Clock::time_point deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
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

void removeEndpointOf(uint32_t pid, uint64_t nonce) {
    device::Fd folder = openFolder(false);
    if (folder.ok()) unlinkat(folder.get(), endpointName(pid, nonce).c_str(), 0);
}

NameProof proveName(uint32_t pid, uint64_t nonce, int* pidfd) {
    *pidfd = -1;
    const std::string name = endpointName(pid, nonce);
    Address a;
    if (!addressIn(openFolder(false), name, &a)) return NameProof::kUnknown;
    // The file alone proves nothing: it may be left by a process that ended, whose pid another
    // has now. The kernel tells who listens there, and gives that very process's descriptor; the
    // process sees a connection that says nothing and goes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return NameProof::kUnknown;
    NameProof proof = NameProof::kUnknown;
    uint32_t listener = 0;
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&a.addr), a.len) == 0) {
        if (peerPid(fd, &listener) && listener == pid) {
            *pidfd = pidfdOf(fd, static_cast<pid_t>(pid));
            if (*pidfd < 0 && errno == ESRCH) proof = NameProof::kEnded;
            if (*pidfd >= 0) proof = NameProof::kListens;
        }
    } else if (errno == ECONNREFUSED) {
        // A name open to all that refuses connections is one whose process ended.
        struct stat st;
        if (fstatat(*a.folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(st.st_mode) && (st.st_mode & 07777) == kOpenToAll) {
            proof = NameProof::kEnded;
        }
    }
    ::close(fd);
    return proof;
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
    int fd = connectAt(a, Clock::now() + kHolderBound);
    if (fd < 0) return false;
    bool held = peerCredentials(fd, cred);
    ::close(fd);
    return held;
}

status_t Node::start() {
    auto e = mEndpoints.lock();
    if (e->started) return OK;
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
        if (fd >= 0) {
            unlinkat(*a.folder, name.c_str(), 0);
            ::close(fd);
        }
        return NO_INIT;
    }
    mFolderFd = fcntl(*a.folder, F_DUPFD_CLOEXEC, 0);
    atexit(removeOwnEndpoint);
    e->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    e->listenFd = fd;
    e->started = true;
    return OK;
}

void Node::removeOwnEndpoint() {
    Node& n = self();
    // A child forked without a program of its own runs the handler too: the name is not its.
    const int folder = n.mFolderFd;
    if (folder >= 0 && static_cast<uint32_t>(getpid()) == n.mPid) {
        unlinkat(folder, endpointName(n.mPid, n.mNonce).c_str(), 0);
    }
}

status_t Node::publishManager() {
    if (status_t err = start(); err != OK) return err;
    auto e = mEndpoints.lock();
    if (e->managerListenFd >= 0) return OK;
    // Made aside and linked into place, so that two managers never both hold the name.
    const std::string aside = asideName(mPid);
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
        // The name is still this one's: a manager that answers is never replaced.
        unlinkat(dir, kManagerSocket, 0);
        err = NO_INIT;
    }
    if (err != OK) {
        ::close(fd);
        return err;
    }
    e->managerListenFd = fd;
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
            auto timer = mTimer.lock();
            mTurningAway = false;
        }
        auto newcomer = std::make_unique<Newcomer>();
        newcomer->fd = fd;
        // Newcomers' descriptors are watched, closed and re-armed under the state's lock only, so
        // a number reused by a later connection is never mistaken for theirs, and none is closed
        // while it is still being added to a set.
        auto s = mState.lock();
        if (s->newcomers.size() >= kMaxNewcomers) {
            ALOGW("dropping a connection that never introduced itself");
            int silent = s->newcomers.begin()->second->fd;
            unwatch(silent);
            ::close(silent);
            s->newcomers.erase(s->newcomers.begin());
        }
        const uint64_t newcomerId = s->nextConnection++;
        s->newcomers[newcomerId] = std::move(newcomer);
        if (!watch(fd, newcomerId, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, EPOLL_CTL_ADD)) {
            ALOGW("refusing a connection: %s", strerror(errno));
            s->newcomers.erase(newcomerId);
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
        auto e = mEndpoints.lock();
        if (e->spareFd >= 0) {
            ::close(e->spareFd);
            int fd;
            for (int shed = 0;
                 shed < kMaxShed && (fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
                 ++shed) {
                ::close(fd);
            }
            e->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
    auto t = mTimer.lock();
    if (!mTurningAway) ALOGW("out of descriptors: turning connections away for a while");
    mTurningAway = true;
    t->acceptPaused = true;
    t->acceptAgainAt = Clock::now() + kAcceptPause;
    wakeAtLocked(*t, t->acceptAgainAt);
}

void Node::acceptAgain() {
    auto e = mEndpoints.lock();
    if (e->listenFd >= 0) {
        watch(e->listenFd, pool::kListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
    }
    if (e->managerListenFd >= 0) {
        watch(e->managerListenFd, pool::kManagerListenId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
    }
}

}  // namespace hwtransport
