#define LOG_TAG "hwtransport"

#include <device/path.h>
#include <errno.h>
#include <hwtransport/Transport.h>
#include <log/log.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace hwtransport {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::NO_INIT;
using android::OK;
using wire::ChainEntry;
using wire::Ref;

LocalObject::~LocalObject() = default;

// ---------------------------------------------------------------------------------------------
// Socket I/O

class Connection {
  public:
    Connection(int fd, uint32_t pid, uint64_t nonce) : fd(fd), pid(pid), nonce(nonce) {}
    ~Connection() { ::close(fd); }

    status_t send(const std::vector<uint8_t>& msg, const std::vector<int>& fds);
    void kill() {
        dead = true;
        ::shutdown(fd, SHUT_RDWR);
    }

    const int fd;
    const uint32_t pid;
    const uint64_t nonce;
    std::atomic<bool> dead{false};

  private:
    std::mutex mSendLock;
};

status_t Connection::send(const std::vector<uint8_t>& msg, const std::vector<int>& fds) {
    if (fds.size() > wire::kMaxFds) return BAD_VALUE;
    std::lock_guard<std::mutex> lock(mSendLock);
    if (dead) return DEAD_OBJECT;
    size_t sent = 0;
    bool fdsSent = fds.empty();
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    while (sent < msg.size()) {
        struct iovec iov;
        iov.iov_base = const_cast<uint8_t*>(msg.data() + sent);
        iov.iov_len = msg.size() - sent;
        struct msghdr mh;
        memset(&mh, 0, sizeof(mh));
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        if (!fdsSent) {
            size_t len = sizeof(int) * fds.size();
            mh.msg_control = control;
            mh.msg_controllen = CMSG_SPACE(len);
            memset(control, 0, sizeof(control));
            struct cmsghdr* cm = CMSG_FIRSTHDR(&mh);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(len);
            memcpy(CMSG_DATA(cm), fds.data(), len);
        }
        ssize_t n = ::sendmsg(fd, &mh, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF && !fdsSent ? BAD_VALUE : DEAD_OBJECT;
        }
        fdsSent = true;
        sent += static_cast<size_t>(n);
    }
    return OK;
}

namespace {

constexpr status_t kEndOfStream = 1;  // the peer closed the connection between messages

void closeAll(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

// Reads exactly n bytes, collecting any descriptors that come with them.
status_t recvAll(int fd, uint8_t* buf, size_t n, std::vector<int>* fds, bool* sawNothing) {
    size_t got = 0;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    while (got < n) {
        struct iovec iov;
        iov.iov_base = buf + got;
        iov.iov_len = n - got;
        struct msghdr mh;
        memset(&mh, 0, sizeof(mh));
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof(control);
        ssize_t r = ::recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
        for (struct cmsghdr* cm = r >= 0 ? CMSG_FIRSTHDR(&mh) : nullptr; cm != nullptr;
             cm = CMSG_NXTHDR(&mh, cm)) {
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
                size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const int* p = reinterpret_cast<const int*>(CMSG_DATA(cm));
                for (size_t i = 0; i < count; ++i) {
                    int received;
                    memcpy(&received, p + i, sizeof(int));
                    fds->push_back(received);
                }
            }
        }
        if (r > 0 && (mh.msg_flags & MSG_CTRUNC)) return BAD_VALUE;
        if (r <= 0) {
            if (sawNothing) *sawNothing = (got == 0);
            return DEAD_OBJECT;
        }
        got += static_cast<size_t>(r);
    }
    return OK;
}

// One whole message. Errors other than kEndOfStream mean the stream can no longer be followed.
status_t readMessage(int fd, wire::Header* h, std::vector<uint8_t>* body, std::vector<int>* fds) {
    uint8_t hb[wire::kHeaderSize];
    bool nothing = false;
    status_t err = recvAll(fd, hb, sizeof(hb), fds, &nothing);
    if (err == DEAD_OBJECT && nothing && fds->empty()) return kEndOfStream;
    if (err != OK) return err;
    if ((err = wire::decodeHeader(hb, sizeof(hb), h)) != OK) return err;
    body->resize(h->bodyLength);
    if ((err = recvAll(fd, body->data(), body->size(), fds, nullptr)) != OK) return err;
    if (fds->size() > wire::kMaxFds) return BAD_VALUE;
    return OK;
}

bool peerPid(int fd, uint32_t* pid) {
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *pid = static_cast<uint32_t>(cred.pid);
    return true;
}

void setRecvTimeout(int fd, int seconds) {
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// The chain of calls the current thread is serving, for nested calls back along it.
thread_local std::vector<ChainEntry> tChain;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The process's side of the device.

class Node {
  public:
    static Node& self();

    status_t start();
    std::shared_ptr<Connection> connectPath(const std::string& path);
    std::shared_ptr<RemoteObject> connectManager();
    void setContext(std::shared_ptr<LocalObject> root) {
        std::lock_guard<std::mutex> lock(mLock);
        mContext = std::move(root);
    }

    status_t transact(RemoteObject* target, uint32_t code, Payload& data, Payload* reply,
                      uint32_t flags);
    void releaseProxy(RemoteObject* proxy);

    // Thread pool.
    void configurePool(size_t maxThreads, bool callerJoins);
    void startPool();
    bool poolStarted();
    size_t poolMax();
    void joinPool();
    void shutdownPool();

  private:
    struct Incoming {
        std::shared_ptr<Connection> conn;
        uint64_t txid = 0;
        wire::Transaction tx;
        Payload payload;
        std::shared_ptr<LocalObject> target;
    };
    struct Waiter {
        std::shared_ptr<Connection> conn;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        status_t status = OK;
        Payload reply;
        std::deque<std::shared_ptr<Incoming>> nested;
    };
    struct Export {
        std::shared_ptr<LocalObject> strong;
        std::map<std::pair<uint32_t, uint64_t>, uint32_t> counts;  // held, per peer (pid, nonce)
    };
    struct OnewayQueue {
        bool busy = false;
        std::deque<std::shared_ptr<Incoming>> pending;
    };
    using ProxyKey = std::tuple<uint32_t, uint64_t, uint64_t>;

    Node();

    void acceptLoop(int listenFd);
    void serveAccepted(int fd);
    std::shared_ptr<Connection> addConnection(int fd, uint32_t pid, uint64_t nonce);
    std::shared_ptr<Connection> getOrConnect(uint32_t pid, uint64_t nonce);
    void readLoop(std::shared_ptr<Connection> conn);
    void onDeath(const std::shared_ptr<Connection>& conn);

    void handleTransaction(const std::shared_ptr<Connection>& conn, const wire::Header& h,
                           std::vector<uint8_t>& body, std::vector<int>& fds);
    void handleReply(const std::shared_ptr<Connection>& conn, const wire::Header& h,
                     std::vector<uint8_t>& body, std::vector<int>& fds);
    void handleRelease(const std::shared_ptr<Connection>& conn, std::vector<uint8_t>& body,
                       uint32_t fdCount);
    void handleAcquireFor(const std::shared_ptr<Connection>& conn, const wire::Header& h,
                          std::vector<uint8_t>& body, uint32_t fdCount);

    status_t toRefs(const std::vector<Binder>& binders, const std::shared_ptr<Connection>& dest,
                    std::vector<Ref>* refs);
    status_t fromRefs(const std::vector<Ref>& refs, const std::shared_ptr<Connection>& source,
                      std::vector<Binder>* binders);
    uint64_t exportFor(const std::shared_ptr<LocalObject>& local, const Connection& peer);
    status_t acquireFor(RemoteObject* remote, const std::shared_ptr<Connection>& dest);
    status_t waitReply(uint64_t txid, const std::shared_ptr<Connection>& conn,
                       const std::vector<uint8_t>& msg, const std::vector<int>& fds,
                       Payload* reply);

    void execute(Incoming& in);
    void sendReply(const std::shared_ptr<Connection>& conn, uint64_t txid, status_t status,
                   Payload& reply);
    void dispatchOneway(std::shared_ptr<Incoming> in);
    void runOneway(std::shared_ptr<Incoming> in);
    void poolPush(std::function<void()> work);
    void poolServe();

    uint32_t mPid;
    uint64_t mNonce;
    std::atomic<uint64_t> mNextTxid{1};

    std::once_flag mStartOnce;
    status_t mStartStatus = NO_INIT;
    std::string mEndpoint;

    std::mutex mLock;
    std::shared_ptr<LocalObject> mContext;
    std::map<uint32_t, std::shared_ptr<Connection>> mConns;  // the one used to send, per peer
    std::vector<std::weak_ptr<Connection>> mLive;
    std::set<std::pair<uint32_t, uint64_t>> mDeadPeers;
    std::unordered_map<uint64_t, Export> mExports;
    std::map<const LocalObject*, uint64_t> mExportIds;
    uint64_t mNextObject = 1;
    std::map<const LocalObject*, OnewayQueue> mOneway;
    std::map<ProxyKey, std::weak_ptr<RemoteObject>> mProxies;
    std::unordered_map<uint64_t, Waiter*> mWaiters;
    std::shared_ptr<RemoteObject> mManager;

    std::mutex mPoolLock;
    std::condition_variable mPoolCond;
    std::deque<std::function<void()>> mPoolQueue;
    size_t mPoolMax = 0;
    bool mPoolCallerJoins = false;
    bool mPoolStarted = false;
    bool mPoolShutdown = false;
};

Node& Node::self() {
    // Never destroyed: transport threads may still run while the process exits.
    static Node* node = new Node();
    return *node;
}

Node::Node() : mPid(static_cast<uint32_t>(getpid())) {
    std::random_device rd;
    mNonce = (uint64_t(rd()) << 32) ^ rd() ^ uint64_t(time(nullptr));
    if (mNonce == 0) mNonce = 1;
}

std::string endpointDir() { return device::path("/dev/hwbinder"); }
std::string managerEndpoint() { return endpointDir() + "/hwservicemanager"; }

namespace {
std::string gEndpointPath;
void unlinkEndpoint() {
    if (!gEndpointPath.empty()) ::unlink(gEndpointPath.c_str());
}
}  // namespace

status_t Node::start() {
    std::call_once(mStartOnce, [this] {
        struct stat st;
        std::string root = device::root();
        if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            ALOGE("no device root at %s", root.c_str());
            return;
        }
        std::string dir = endpointDir();
        ::mkdir(device::path("/dev").c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);
        std::string path = dir + "/" + std::to_string(mPid);
        struct sockaddr_un addr;
        memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof(addr.sun_path)) {
            ALOGE("endpoint path too long: %s", path.c_str());
            return;
        }
        memcpy(addr.sun_path, path.c_str(), path.size());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(fd, 128) != 0) {
            ALOGE("cannot listen on %s: %s", path.c_str(), strerror(errno));
            ::close(fd);
            return;
        }
        mEndpoint = path;
        gEndpointPath = path;
        atexit(unlinkEndpoint);
        std::thread([this, fd] { acceptLoop(fd); }).detach();
        mStartStatus = OK;
    });
    return mStartStatus;
}

void Node::acceptLoop(int listenFd) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
                usleep(10000);
                continue;
            }
            ALOGE("accept failed: %s", strerror(errno));
            return;
        }
        std::thread([this, fd] { serveAccepted(fd); }).detach();
    }
}

void Node::serveAccepted(int fd) {
    // A peer that connects but never introduces itself must not hold a thread for ever.
    setRecvTimeout(fd, 5);
    wire::Header h;
    std::vector<uint8_t> body;
    std::vector<int> fds;
    wire::Hello hello;
    uint32_t credPid = 0;
    if (readMessage(fd, &h, &body, &fds) != OK || h.type != wire::kHello ||
        wire::decodeHello(body.data(), body.size(), static_cast<uint32_t>(fds.size()), &hello) !=
            OK ||
        !peerPid(fd, &credPid) || credPid != hello.pid || hello.pid == mPid) {
        closeAll(fds);
        ::close(fd);
        return;
    }
    setRecvTimeout(fd, 0);
    std::shared_ptr<Connection> conn = addConnection(fd, hello.pid, hello.nonce);
    std::vector<uint8_t> msg;
    wire::encodeHello({mPid, mNonce}, &msg);
    if (conn->send(msg, {}) != OK) {
        onDeath(conn);
        return;
    }
    readLoop(conn);
}

std::shared_ptr<Connection> Node::addConnection(int fd, uint32_t pid, uint64_t nonce) {
    auto conn = std::make_shared<Connection>(fd, pid, nonce);
    std::lock_guard<std::mutex> lock(mLock);
    if (mDeadPeers.count({pid, nonce})) {
        conn->kill();
        return conn;
    }
    mLive.erase(std::remove_if(mLive.begin(), mLive.end(),
                               [](const std::weak_ptr<Connection>& w) { return w.expired(); }),
                mLive.end());
    mLive.push_back(conn);
    auto it = mConns.find(pid);
    if (it == mConns.end() || it->second->dead) mConns[pid] = conn;
    return conn;
}

std::shared_ptr<Connection> Node::connectPath(const std::string& path) {
    if (start() != OK) return nullptr;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return nullptr;
    memcpy(addr.sun_path, path.c_str(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::vector<uint8_t> msg;
    wire::encodeHello({mPid, mNonce}, &msg);
    status_t err = OK;
    for (size_t sent = 0; sent < msg.size() && err == OK;) {
        ssize_t n = ::send(fd, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = DEAD_OBJECT;
        if (n > 0) sent += static_cast<size_t>(n);
    }
    setRecvTimeout(fd, 5);
    wire::Header h;
    std::vector<uint8_t> body;
    std::vector<int> fds;
    wire::Hello hello;
    uint32_t credPid = 0;
    if (err != OK || readMessage(fd, &h, &body, &fds) != OK || h.type != wire::kHello ||
        wire::decodeHello(body.data(), body.size(), static_cast<uint32_t>(fds.size()), &hello) !=
            OK ||
        !peerPid(fd, &credPid) || credPid != hello.pid || hello.pid == mPid) {
        closeAll(fds);
        ::close(fd);
        return nullptr;
    }
    setRecvTimeout(fd, 0);
    std::shared_ptr<Connection> conn = addConnection(fd, hello.pid, hello.nonce);
    if (conn->dead) return nullptr;
    std::thread([this, conn] { readLoop(conn); }).detach();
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
    std::shared_ptr<Connection> conn = connectPath(endpointDir() + "/" + std::to_string(pid));
    if (!conn || conn->nonce != nonce) return nullptr;
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mConns.find(pid);
    return it != mConns.end() && !it->second->dead && it->second->nonce == nonce ? it->second
                                                                                 : conn;
}

void Node::readLoop(std::shared_ptr<Connection> conn) {
    for (;;) {
        wire::Header h;
        std::vector<uint8_t> body;
        std::vector<int> fds;
        status_t err = readMessage(conn->fd, &h, &body, &fds);
        if (err != OK) {
            closeAll(fds);
            if (err != kEndOfStream && !conn->dead) {
                ALOGW("dropping connection to pid %u: unreadable message (%d)", conn->pid, err);
            }
            break;
        }
        switch (h.type) {
            case wire::kTransaction:
                handleTransaction(conn, h, body, fds);
                break;
            case wire::kReply:
                handleReply(conn, h, body, fds);
                break;
            case wire::kRelease:
                handleRelease(conn, body, static_cast<uint32_t>(fds.size()));
                closeAll(fds);
                break;
            case wire::kAcquireFor:
                handleAcquireFor(conn, h, body, static_cast<uint32_t>(fds.size()));
                closeAll(fds);
                break;
            default:
                ALOGW("unexpected message type %u from pid %u", h.type, conn->pid);
                closeAll(fds);
                break;
        }
    }
    onDeath(conn);
}

void Node::onDeath(const std::shared_ptr<Connection>& conn) {
    conn->kill();
    std::vector<std::shared_ptr<Connection>> others;
    std::vector<std::shared_ptr<LocalObject>> released;
    std::vector<std::shared_ptr<RemoteObject>> proxies;
    std::vector<Waiter*> waiters;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mConns.find(conn->pid);
        if (it != mConns.end() && it->second == conn) mConns.erase(it);
        if (mDeadPeers.insert({conn->pid, conn->nonce}).second) {
            for (auto& w : mLive) {
                auto c = w.lock();
                if (c && c != conn && c->pid == conn->pid && c->nonce == conn->nonce) {
                    others.push_back(c);
                }
            }
            for (auto e = mExports.begin(); e != mExports.end();) {
                e->second.counts.erase({conn->pid, conn->nonce});
                if (e->second.counts.empty()) {
                    mExportIds.erase(e->second.strong.get());
                    released.push_back(std::move(e->second.strong));
                    e = mExports.erase(e);
                } else {
                    ++e;
                }
            }
            for (auto& [key, weak] : mProxies) {
                if (std::get<0>(key) == conn->pid && std::get<1>(key) == conn->nonce) {
                    if (auto p = weak.lock()) proxies.push_back(std::move(p));
                }
            }
            if (mManager && mManager->mOwnerPid == conn->pid) mManager.reset();
        }
        for (auto& [txid, w] : mWaiters) {
            if (w->conn == conn) waiters.push_back(w);
        }
    }
    for (Waiter* w : waiters) {
        std::lock_guard<std::mutex> lock(w->m);
        if (!w->done) {
            w->done = true;
            w->status = DEAD_OBJECT;
            w->reply.clear();
        }
        w->cv.notify_all();
    }
    for (auto& c : others) c->kill();
    for (auto& p : proxies) p->markDead();
    released.clear();
}

// ---------------------------------------------------------------------------------------------
// References

uint64_t Node::exportFor(const std::shared_ptr<LocalObject>& local, const Connection& peer) {
    std::lock_guard<std::mutex> lock(mLock);
    uint64_t id;
    auto it = mExportIds.find(local.get());
    if (it != mExportIds.end()) {
        id = it->second;
    } else {
        id = mNextObject++;
        mExportIds[local.get()] = id;
        mExports[id].strong = local;
    }
    // Counted before the reference leaves, so the object outlives the message carrying it.
    mExports[id].counts[{peer.pid, peer.nonce}]++;
    return id;
}

status_t Node::toRefs(const std::vector<Binder>& binders, const std::shared_ptr<Connection>& dest,
                      std::vector<Ref>* refs) {
    refs->clear();
    for (const Binder& b : binders) {
        Ref r;
        if (b.isNull()) {
            r.flags = Ref::kNullRef;
        } else if (b.local) {
            r.pid = mPid;
            r.nonce = mNonce;
            r.object = exportFor(b.local, *dest);
        } else {
            RemoteObject* remote = b.remote.get();
            if (!remote->isAlive()) return DEAD_OBJECT;
            r.pid = remote->mOwnerPid;
            r.nonce = remote->mOwnerNonce;
            r.object = remote->mObject;
            if (remote->mOwnerPid != dest->pid) {
                if (status_t err = acquireFor(remote, dest); err != OK) return err;
            }
        }
        refs->push_back(r);
    }
    return OK;
}

status_t Node::fromRefs(const std::vector<Ref>& refs, const std::shared_ptr<Connection>& source,
                        std::vector<Binder>* binders) {
    binders->assign(refs.size(), Binder{});
    // Own objects first: a reference to one this process does not serve to the sender makes the
    // whole message invalid before any reference is taken.
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (size_t i = 0; i < refs.size(); ++i) {
            const Ref& r = refs[i];
            if ((r.flags & Ref::kNullRef) || r.pid != mPid) continue;
            auto it = mExports.find(r.object);
            if (r.nonce != mNonce || it == mExports.end() ||
                !it->second.counts.count({source->pid, source->nonce})) {
                return BAD_VALUE;
            }
            (*binders)[i].local = it->second.strong;
        }
    }
    for (size_t i = 0; i < refs.size(); ++i) {
        const Ref& r = refs[i];
        if ((r.flags & Ref::kNullRef) || r.pid == mPid) continue;
        std::shared_ptr<Connection> conn = r.pid == source->pid
                                               ? (r.nonce == source->nonce ? source : nullptr)
                                               : getOrConnect(r.pid, r.nonce);
        std::shared_ptr<RemoteObject> proxy;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> lock(mLock);
            ProxyKey key{r.pid, r.nonce, r.object};
            auto it = mProxies.find(key);
            if (it != mProxies.end()) proxy = it->second.lock();
            if (!proxy) {
                proxy.reset(new RemoteObject(conn, r.pid, r.nonce, r.object, conn != nullptr));
                mProxies[key] = proxy;
                fresh = true;
            }
            if (proxy->mCounted) proxy->mAcquired++;
        }
        if (fresh && (!conn || conn->dead)) proxy->markDead();
        (*binders)[i].remote = std::move(proxy);
    }
    return OK;
}

status_t Node::acquireFor(RemoteObject* remote, const std::shared_ptr<Connection>& dest) {
    if (!remote->mConn) return DEAD_OBJECT;
    uint64_t txid = mNextTxid++;
    std::vector<uint8_t> msg;
    wire::encodeAcquireFor(txid, {remote->mObject, dest->pid, dest->nonce}, &msg);
    Payload reply;
    return waitReply(txid, remote->mConn, msg, {}, &reply);
}

void Node::releaseProxy(RemoteObject* proxy) {
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mProxies.find(ProxyKey{proxy->mOwnerPid, proxy->mOwnerNonce, proxy->mObject});
        if (it != mProxies.end() && it->second.expired()) mProxies.erase(it);
        count = proxy->mAcquired;
    }
    if (count > 0 && proxy->mConn && !proxy->mConn->dead) {
        std::vector<uint8_t> msg;
        wire::encodeRelease({proxy->mObject, count}, &msg);
        proxy->mConn->send(msg, {});
    }
}

// ---------------------------------------------------------------------------------------------
// Calls

status_t Node::waitReply(uint64_t txid, const std::shared_ptr<Connection>& conn,
                         const std::vector<uint8_t>& msg, const std::vector<int>& fds,
                         Payload* reply) {
    Waiter w;
    w.conn = conn;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (conn->dead) return DEAD_OBJECT;
        mWaiters[txid] = &w;
    }
    status_t err = conn->send(msg, fds);
    if (err == OK) {
        for (;;) {
            std::unique_lock<std::mutex> lk(w.m);
            w.cv.wait(lk, [&w] { return w.done || !w.nested.empty(); });
            if (!w.nested.empty()) {
                std::shared_ptr<Incoming> in = std::move(w.nested.front());
                w.nested.pop_front();
                lk.unlock();
                execute(*in);
                continue;
            }
            break;
        }
    }
    std::deque<std::shared_ptr<Incoming>> leftover;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mWaiters.erase(txid);
    }
    {
        std::lock_guard<std::mutex> lk(w.m);
        leftover.swap(w.nested);
    }
    for (auto& in : leftover) poolPush([this, in] { execute(*in); });
    if (err != OK) return err;
    if (w.status == OK) *reply = std::move(w.reply);
    return w.status;
}

status_t Node::transact(RemoteObject* target, uint32_t code, Payload& data, Payload* reply,
                        uint32_t flags) {
    if (!target->mConn || target->mConn->dead) return DEAD_OBJECT;
    std::vector<Ref> refs;
    if (status_t err = toRefs(data.binders, target->mConn, &refs); err != OK) return err;
    wire::Transaction tx;
    tx.object = target->mObject;
    tx.code = code;
    tx.flags = flags & wire::kOneway;
    tx.chain = tChain;
    bool oneway = tx.flags & wire::kOneway;
    uint64_t txid = oneway ? 0 : mNextTxid++;
    std::vector<uint8_t> msg;
    if (status_t err = wire::encodeTransaction(txid, tx, data, refs, &msg); err != OK) return err;
    if (oneway) return target->mConn->send(msg, data.fds);
    Payload scratch;
    Payload* out = reply ? reply : &scratch;
    out->clear();
    return waitReply(txid, target->mConn, msg, data.fds, out);
}

void Node::execute(Incoming& in) {
    std::vector<ChainEntry> saved = std::move(tChain);
    tChain = in.tx.chain;
    tChain.push_back({in.conn->pid, in.txid});
    if (tChain.size() > wire::kMaxChain) tChain.erase(tChain.begin());
    Payload reply;
    bool oneway = in.tx.flags & wire::kOneway;
    status_t status = in.target->onTransact(in.tx.code, in.payload, &reply, in.tx.flags);
    tChain = std::move(saved);
    in.payload.clear();
    if (!oneway) sendReply(in.conn, in.txid, status, reply);
}

void Node::sendReply(const std::shared_ptr<Connection>& conn, uint64_t txid, status_t status,
                     Payload& reply) {
    std::vector<Ref> refs;
    std::vector<uint8_t> msg;
    if (status == OK) status = toRefs(reply.binders, conn, &refs);
    if (status == OK) status = wire::encodeReply(txid, OK, reply, refs, &msg);
    if (status != OK) {
        Payload empty;
        refs.clear();
        wire::encodeReply(txid, status, empty, refs, &msg);
        conn->send(msg, {});
        return;
    }
    // A caller that died meanwhile is no concern of the server.
    conn->send(msg, reply.fds);
}

void Node::handleTransaction(const std::shared_ptr<Connection>& conn, const wire::Header& h,
                             std::vector<uint8_t>& body, std::vector<int>& fds) {
    auto in = std::make_shared<Incoming>();
    in->conn = conn;
    in->txid = h.txid;
    std::vector<Ref> refs;
    status_t err = fds.size() == h.fdCount
                       ? wire::decodeTransaction(body.data(), body.size(), h.fdCount, &in->tx,
                                                 &in->payload, &refs)
                       : BAD_VALUE;
    in->payload.fds = std::move(fds);
    in->payload.setOwnsFds(true);
    bool oneway = in->tx.flags & wire::kOneway;
    if (err == OK && oneway != (h.txid == 0)) err = BAD_VALUE;
    if (err == OK) {
        std::lock_guard<std::mutex> lock(mLock);
        if (in->tx.object == 0) {
            in->target = mContext;
        } else {
            auto it = mExports.find(in->tx.object);
            if (it != mExports.end() && it->second.counts.count({conn->pid, conn->nonce})) {
                in->target = it->second.strong;
            }
        }
        if (!in->target) err = BAD_VALUE;
    }
    if (err == OK) err = fromRefs(refs, conn, &in->payload.binders);
    if (err != OK) {
        ALOGW("refusing a malformed transaction from pid %u", conn->pid);
        in->payload.clear();
        if (h.txid != 0) {
            Payload empty;
            sendReply(conn, h.txid, err, empty);
        }
        return;
    }
    if (!oneway) {
        // A call made while this process waits further up the chain goes to the waiting thread.
        std::lock_guard<std::mutex> lock(mLock);
        for (auto it = in->tx.chain.rbegin(); it != in->tx.chain.rend(); ++it) {
            if (it->pid != mPid) continue;
            auto w = mWaiters.find(it->txid);
            if (w != mWaiters.end()) {
                std::lock_guard<std::mutex> lk(w->second->m);
                w->second->nested.push_back(in);
                w->second->cv.notify_all();
                return;
            }
            break;
        }
    }
    if (in->target->runsOnReceiveThread()) {
        execute(*in);
    } else if (oneway) {
        dispatchOneway(std::move(in));
    } else {
        poolPush([this, in] { execute(*in); });
    }
}

void Node::dispatchOneway(std::shared_ptr<Incoming> in) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        OnewayQueue& q = mOneway[in->target.get()];
        if (q.busy) {
            q.pending.push_back(std::move(in));
            return;
        }
        q.busy = true;
    }
    poolPush([this, in] { runOneway(in); });
}

void Node::runOneway(std::shared_ptr<Incoming> in) {
    execute(*in);
    std::shared_ptr<Incoming> next;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mOneway.find(in->target.get());
        if (it != mOneway.end()) {
            if (it->second.pending.empty()) {
                mOneway.erase(it);
            } else {
                next = std::move(it->second.pending.front());
                it->second.pending.pop_front();
            }
        }
    }
    if (next) poolPush([this, next] { runOneway(next); });
}

void Node::handleReply(const std::shared_ptr<Connection>& conn, const wire::Header& h,
                       std::vector<uint8_t>& body, std::vector<int>& fds) {
    Payload payload;
    std::vector<Ref> refs;
    int32_t status = OK;
    status_t err = fds.size() == h.fdCount ? wire::decodeReply(body.data(), body.size(), h.fdCount,
                                                               &status, &payload, &refs)
                                           : BAD_VALUE;
    payload.fds = std::move(fds);
    payload.setOwnsFds(true);
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mWaiters.find(h.txid);
        if (h.txid == 0 || it == mWaiters.end() || it->second->conn != conn) {
            ALOGW("dropping a reply from pid %u that nobody waits for", conn->pid);
            return;
        }
    }
    if (err == OK && status == OK) err = fromRefs(refs, conn, &payload.binders);
    if (err != OK) {
        ALOGW("malformed reply from pid %u", conn->pid);
        status = err;
    }
    if (status != OK) payload.clear();
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mWaiters.find(h.txid);
    if (it == mWaiters.end()) return;
    Waiter* w = it->second;
    std::lock_guard<std::mutex> lk(w->m);
    if (!w->done) {
        w->done = true;
        w->status = status;
        w->reply = std::move(payload);
    }
    w->cv.notify_all();
}

void Node::handleRelease(const std::shared_ptr<Connection>& conn, std::vector<uint8_t>& body,
                         uint32_t fdCount) {
    wire::Release rel;
    std::shared_ptr<LocalObject> dropped;
    if (wire::decodeRelease(body.data(), body.size(), fdCount, &rel) != OK) {
        ALOGW("malformed release from pid %u", conn->pid);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mExports.find(rel.object);
        if (it == mExports.end()) return;
        auto c = it->second.counts.find({conn->pid, conn->nonce});
        if (c == it->second.counts.end() || c->second < rel.count) {
            ALOGW("pid %u releases references it does not hold", conn->pid);
            return;
        }
        c->second -= rel.count;
        if (c->second == 0) it->second.counts.erase(c);
        if (it->second.counts.empty()) {
            mExportIds.erase(it->second.strong.get());
            dropped = std::move(it->second.strong);
            mExports.erase(it);
        }
    }
    // The object may be destroyed here, outside the lock.
    dropped.reset();
}

void Node::handleAcquireFor(const std::shared_ptr<Connection>& conn, const wire::Header& h,
                            std::vector<uint8_t>& body, uint32_t fdCount) {
    wire::AcquireFor acq;
    status_t err =
        h.txid != 0 ? wire::decodeAcquireFor(body.data(), body.size(), fdCount, &acq) : BAD_VALUE;
    auto holds = [&] {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mExports.find(acq.object);
        return it != mExports.end() && it->second.counts.count({conn->pid, conn->nonce}) > 0;
    };
    if (err == OK && !holds()) err = BAD_VALUE;
    if (err == OK && acq.pid != mPid) {
        std::shared_ptr<Connection> dest = getOrConnect(acq.pid, acq.nonce);
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mExports.find(acq.object);
        if (!dest) {
            err = DEAD_OBJECT;
        } else if (it == mExports.end() || !it->second.counts.count({conn->pid, conn->nonce})) {
            err = BAD_VALUE;
        } else {
            it->second.counts[{dest->pid, dest->nonce}]++;
        }
    }
    if (h.txid == 0) return;
    Payload empty;
    sendReply(conn, h.txid, err, empty);
}

// ---------------------------------------------------------------------------------------------
// Thread pool

void Node::configurePool(size_t maxThreads, bool callerJoins) {
    std::lock_guard<std::mutex> lock(mPoolLock);
    mPoolMax = maxThreads;
    mPoolCallerJoins = callerJoins;
}

void Node::startPool() {
    size_t spawn;
    {
        std::lock_guard<std::mutex> lock(mPoolLock);
        if (mPoolStarted) return;
        mPoolStarted = true;
        size_t n =
            mPoolMax > (mPoolCallerJoins ? 1u : 0u) ? mPoolMax - (mPoolCallerJoins ? 1 : 0) : 0;
        spawn = std::max<size_t>(1, n);
    }
    start();
    for (size_t i = 0; i < spawn; ++i) std::thread([this] { poolServe(); }).detach();
}

bool Node::poolStarted() {
    std::lock_guard<std::mutex> lock(mPoolLock);
    return mPoolStarted;
}

size_t Node::poolMax() {
    std::lock_guard<std::mutex> lock(mPoolLock);
    return mPoolMax;
}

void Node::joinPool() {
    start();
    poolServe();
}

void Node::shutdownPool() {
    std::lock_guard<std::mutex> lock(mPoolLock);
    mPoolShutdown = true;
    mPoolCond.notify_all();
}

void Node::poolPush(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mPoolLock);
    mPoolQueue.push_back(std::move(work));
    mPoolCond.notify_one();
}

void Node::poolServe() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(mPoolLock);
            mPoolCond.wait(lock, [this] { return mPoolShutdown || !mPoolQueue.empty(); });
            if (mPoolShutdown) return;
            work = std::move(mPoolQueue.front());
            mPoolQueue.pop_front();
        }
        work();
    }
}

// ---------------------------------------------------------------------------------------------
// Manager and public entry points

std::shared_ptr<RemoteObject> Node::connectManager() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mManager && mManager->isAlive()) return mManager;
    }
    std::shared_ptr<Connection> conn = connectPath(managerEndpoint());
    if (!conn) return nullptr;
    std::lock_guard<std::mutex> lock(mLock);
    if (mManager && mManager->isAlive()) return mManager;
    ProxyKey key{conn->pid, conn->nonce, 0};
    std::shared_ptr<RemoteObject> proxy = mProxies[key].lock();
    if (!proxy) {
        proxy.reset(new RemoteObject(conn, conn->pid, conn->nonce, 0, false));
        mProxies[key] = proxy;
    }
    mManager = proxy;
    return proxy;
}

RemoteObject::RemoteObject(std::shared_ptr<Connection> conn, uint32_t pid, uint64_t nonce,
                           uint64_t object, bool counted)
    : mConn(std::move(conn)),
      mOwnerPid(pid),
      mOwnerNonce(nonce),
      mObject(object),
      mCounted(counted) {}

RemoteObject::~RemoteObject() { Node::self().releaseProxy(this); }

status_t RemoteObject::transact(uint32_t code, Payload& data, Payload* reply, uint32_t flags) {
    if (!isAlive()) return DEAD_OBJECT;
    return Node::self().transact(this, code, data, reply, flags);
}

bool RemoteObject::isAlive() const {
    std::lock_guard<std::mutex> lock(mLock);
    return !mDead && mConn && !mConn->dead;
}

uint64_t RemoteObject::addDeathObserver(std::function<void()> observer) {
    std::unique_lock<std::mutex> lock(mLock);
    uint64_t id = mNextObserver++;
    if (mDead) {
        lock.unlock();
        observer();
        return id;
    }
    mObservers[id] = std::move(observer);
    return id;
}

bool RemoteObject::removeDeathObserver(uint64_t id) {
    std::lock_guard<std::mutex> lock(mLock);
    return mObservers.erase(id) > 0;
}

void RemoteObject::markDead() {
    std::map<uint64_t, std::function<void()>> observers;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mDead) return;
        mDead = true;
        observers.swap(mObservers);
    }
    for (auto& [id, fn] : observers) fn();
}

void configureThreadPool(size_t maxThreads, bool callerWillJoin) {
    Node::self().configurePool(maxThreads, callerWillJoin);
}
void startThreadPool() { Node::self().startPool(); }
bool isThreadPoolStarted() { return Node::self().poolStarted(); }
size_t threadPoolMaxThreads() { return Node::self().poolMax(); }
void joinThreadPool() { Node::self().joinPool(); }
void shutdownThreadPool() { Node::self().shutdownPool(); }
status_t startEndpoint() { return Node::self().start(); }
std::shared_ptr<RemoteObject> connectManager() { return Node::self().connectManager(); }
void setContextObject(std::shared_ptr<LocalObject> root) {
    Node::self().setContext(std::move(root));
}

}  // namespace hwtransport
