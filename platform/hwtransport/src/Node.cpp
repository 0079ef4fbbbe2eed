#define LOG_TAG "hwtransport"

#include <device/path.h>
#include <errno.h>
#include <hwtransport/Transport.h>
#include <log/log.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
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

// How a connection is read. There is no reader thread per connection: whoever needs the next
// message takes the connection's read role and reads it. A thread waiting for a reply reads
// its connection itself, so its reply reaches it without passing through another thread; the
// pool's threads wait on an epoll set of the connections nobody waits on, and the one that
// reads a request serves it itself. A connection is armed in the epoll set (one-shot) only
// while no caller waits on it, so the pool does not take a caller's reply away from it.

namespace hwtransport {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::NO_INIT;
using android::OK;
using wire::ChainEntry;
using wire::Ref;

LocalObject::~LocalObject() = default;

namespace {

constexpr status_t kEndOfStream = 1;  // the peer closed the connection between messages
constexpr status_t kWouldBlock = 2;   // nothing to read yet
// The rest of a message that has begun must follow within this time.
constexpr int kPromptMs = 5000;

// epoll identifiers of the pool's own descriptors; connections count up from kFirstConnection.
constexpr uint64_t kWorkId = 1;
constexpr uint64_t kStopId = 2;
constexpr uint64_t kFirstConnection = 16;

// A message read. Its body lies in the connection's read buffer and stays valid only while
// the reader holds the read role, which is while it is handled.
struct Message {
    wire::Header h;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    std::vector<int> fds;
    std::vector<uint8_t> owned;  // the body, when read without a buffer
};

void closeAll(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

enum class Start {
    kWait,    // block until the first bytes come
    kNoWait,  // answer kWouldBlock when nothing is there
    kPrompt,  // the bytes are due now: wait at most kPromptMs
};

// Reads exactly n bytes, collecting any descriptors that come with them.
status_t recvExact(int fd, uint8_t* buf, size_t n, std::vector<int>* fds, Start start) {
    size_t got = 0;
    bool first = true;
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
        int flags = MSG_CMSG_CLOEXEC;
        if (!(first && start == Start::kWait)) flags |= MSG_DONTWAIT;
        ssize_t r = ::recvmsg(fd, &mh, flags);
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
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (got == 0 && first && start == Start::kNoWait) return kWouldBlock;
            struct pollfd p = {fd, POLLIN, 0};
            int ready = ::poll(&p, 1, kPromptMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return BAD_VALUE;  // a peer that stalls mid-message is dropped
            first = false;
            continue;
        }
        if (r <= 0) {
            return got == 0 && start != Start::kPrompt && fds->empty() ? kEndOfStream : DEAD_OBJECT;
        }
        got += static_cast<size_t>(r);
        first = false;
    }
    return OK;
}

// One whole message. Errors other than kEndOfStream and kWouldBlock mean the stream can no
// longer be followed.
status_t readMessage(int fd, Message* m, Start start) {
    uint8_t hb[wire::kHeaderSize];
    status_t err = recvExact(fd, hb, sizeof(hb), &m->fds, start);
    if (err != OK) return err;
    if ((err = wire::decodeHeader(hb, sizeof(hb), &m->h)) != OK) return err;
    m->owned.resize(m->h.bodyLength);
    m->body = m->owned.data();
    m->bodySize = m->owned.size();
    if (!m->owned.empty() &&
        (err = recvExact(fd, m->owned.data(), m->owned.size(), &m->fds, Start::kPrompt)) != OK) {
        return err == kEndOfStream ? DEAD_OBJECT : err;
    }
    if (m->fds.size() > wire::kMaxFds) return BAD_VALUE;
    return OK;
}

bool peerPid(int fd, uint32_t* pid) {
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *pid = static_cast<uint32_t>(cred.pid);
    return true;
}

// The first message of a connection: who is at the other end. A peer that connects but never
// introduces itself is given up on.
bool readHello(int fd, uint32_t selfPid, wire::Hello* hello) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, kPromptMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    Message m;
    uint32_t credPid = 0;
    bool ok =
        readMessage(fd, &m, Start::kPrompt) == OK && m.h.type == wire::kHello &&
        wire::decodeHello(m.body, m.bodySize, static_cast<uint32_t>(m.fds.size()), hello) == OK &&
        peerPid(fd, &credPid) && credPid == hello->pid && hello->pid != selfPid;
    closeAll(m.fds);
    return ok;
}

bool sendAll(int fd, const std::vector<uint8_t>& msg) {
    for (size_t sent = 0; sent < msg.size();) {
        ssize_t n = ::send(fd, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// What a connection has read ahead of the messages handed out, with the descriptors that
// came with it. One recv usually brings a whole message, often several. Descriptors travel
// with the first bytes of their message, and the kernel ends a read right after bytes that
// carry descriptors, so they belong to the message holding the last byte read.
class ReadBuffer {
  public:
    ~ReadBuffer() {
        for (auto& [at, fds] : mFds) closeAll(fds);
    }

    // The next whole message. Errors other than kEndOfStream and kWouldBlock mean the stream
    // can no longer be followed.
    status_t next(int fd, Message* m, Start start) {
        status_t err = fill(fd, wire::kHeaderSize, start);
        if (err != OK) return err;
        if ((err = wire::decodeHeader(mBuf.data() + mStart, wire::kHeaderSize, &m->h)) != OK) {
            return err;
        }
        const size_t total = wire::kHeaderSize + m->h.bodyLength;
        if ((err = fill(fd, total, Start::kPrompt)) != OK) {
            return err == kEndOfStream ? DEAD_OBJECT : err;
        }
        m->body = mBuf.data() + mStart + wire::kHeaderSize;
        m->bodySize = m->h.bodyLength;
        const uint64_t at = mBase + mStart;
        while (!mFds.empty() && mFds.front().first <= at) {
            if (mFds.front().first == at) {
                m->fds = std::move(mFds.front().second);
            } else {
                closeAll(mFds.front().second);
            }
            mFds.pop_front();
        }
        // The bytes stay where they are until the next read.
        mStart += total;
        return m->fds.size() > wire::kMaxFds ? BAD_VALUE : OK;
    }

    bool pending() const { return mEnd > mStart; }

  private:
    static constexpr size_t kReadAhead = 64 * 1024;
    static constexpr size_t kKeep = 1024 * 1024;

    status_t fill(int fd, size_t need, Start start) {
        if (mStart == mEnd) {
            mBase += mStart;
            mStart = mEnd = 0;
            if (mBuf.size() > kKeep) {
                mBuf.resize(kReadAhead);
                mBuf.shrink_to_fit();
            }
        }
        bool first = true;
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
        while (mEnd - mStart < need) {
            if (mBuf.size() - mStart < need || mEnd == mBuf.size()) {
                size_t unread = mEnd - mStart;
                if (mStart > 0) {
                    memmove(mBuf.data(), mBuf.data() + mStart, unread);
                    mBase += mStart;
                    mStart = 0;
                    mEnd = unread;
                }
                size_t size = std::max(need, kReadAhead);
                if (mBuf.size() < size) mBuf.resize(size);
            }
            struct iovec iov;
            iov.iov_base = mBuf.data() + mEnd;
            iov.iov_len = mBuf.size() - mEnd;
            struct msghdr mh;
            memset(&mh, 0, sizeof(mh));
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            mh.msg_control = control;
            mh.msg_controllen = sizeof(control);
            int flags = MSG_CMSG_CLOEXEC;
            if (!(first && start == Start::kWait)) flags |= MSG_DONTWAIT;
            ssize_t r = ::recvmsg(fd, &mh, flags);
            if (r < 0 && errno == EINTR) continue;
            std::vector<int> fds;
            for (struct cmsghdr* cm = r >= 0 ? CMSG_FIRSTHDR(&mh) : nullptr; cm != nullptr;
                 cm = CMSG_NXTHDR(&mh, cm)) {
                if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
                    size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    const int* p = reinterpret_cast<const int*>(CMSG_DATA(cm));
                    for (size_t i = 0; i < count; ++i) {
                        int received;
                        memcpy(&received, p + i, sizeof(int));
                        fds.push_back(received);
                    }
                }
            }
            if (r > 0 && (mh.msg_flags & MSG_CTRUNC)) {
                closeAll(fds);
                return BAD_VALUE;
            }
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (mEnd == mStart && first && start == Start::kNoWait) return kWouldBlock;
                // The rest of a message that has begun must follow promptly.
                struct pollfd p = {fd, POLLIN, 0};
                int ready = ::poll(&p, 1, kPromptMs);
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) return BAD_VALUE;
                first = false;
                continue;
            }
            if (r <= 0) {
                bool clean = mEnd == mStart && start != Start::kPrompt && fds.empty();
                closeAll(fds);
                return clean ? kEndOfStream : DEAD_OBJECT;
            }
            mEnd += static_cast<size_t>(r);
            if (!fds.empty()) attribute(std::move(fds));
            first = false;
        }
        return OK;
    }

    void attribute(std::vector<int>&& fds) {
        const size_t last = mEnd - 1;
        size_t pos = mStart;
        for (;;) {
            wire::Header h;
            if (mEnd - pos < wire::kHeaderSize ||
                wire::decodeHeader(mBuf.data() + pos, wire::kHeaderSize, &h) != OK) {
                break;
            }
            size_t next = pos + wire::kHeaderSize + h.bodyLength;
            if (next > last) break;
            pos = next;
        }
        const uint64_t at = mBase + pos;
        if (!mFds.empty() && mFds.back().first == at) {
            mFds.back().second.insert(mFds.back().second.end(), fds.begin(), fds.end());
        } else {
            mFds.emplace_back(at, std::move(fds));
        }
    }

    std::vector<uint8_t> mBuf;
    size_t mStart = 0;  // unread bytes are [mStart, mEnd)
    size_t mEnd = 0;
    uint64_t mBase = 0;                                      // stream offset of mBuf[0]
    std::deque<std::pair<uint64_t, std::vector<int>>> mFds;  // by their message's offset
};

// The chain of calls the current thread is serving, for nested calls back along it.
thread_local std::vector<ChainEntry> tChain;

}  // namespace

// ---------------------------------------------------------------------------------------------
// A connection to one peer process.

struct Incoming;

struct Waiter {
    bool done = false;
    status_t status = OK;
    Payload reply;
    std::deque<std::shared_ptr<Incoming>> nested;  // calls back into this thread
};

class Connection {
  public:
    Connection(int fd, uint32_t pid, uint64_t nonce, uint64_t id)
        : fd(fd), pid(pid), nonce(nonce), id(id) {}
    ~Connection() { ::close(fd); }

    status_t send(const std::vector<uint8_t>& msg, const std::vector<int>& fds);
    // Held while the connection's first message goes out, so nothing overtakes it.
    std::unique_lock<std::mutex> holdSends() { return std::unique_lock<std::mutex>(mSendLock); }
    void shutdownSocket() {
        dead = true;
        ::shutdown(fd, SHUT_RDWR);
    }

    const int fd;
    const uint32_t pid;
    const uint64_t nonce;
    const uint64_t id;
    std::atomic<bool> dead{false};
    std::atomic<bool> deathHandled{false};

    // Guards the read role and the calls waiting on this connection.
    std::mutex rm;
    std::condition_variable rcv;
    bool reading = false;  // a thread holds the read role
    bool armed = false;    // the pool's epoll set reports input
    ReadBuffer input;      // the role holder's alone
    std::unordered_map<uint64_t, Waiter*> waiters;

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

struct Incoming {
    std::shared_ptr<Connection> conn;
    uint64_t txid = 0;
    wire::Transaction tx;
    Payload payload;
    std::shared_ptr<LocalObject> target;
};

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
    // Runs death observers on the pool when it serves, else at once.
    void runObservers(std::vector<std::function<void()>> observers);

    // Thread pool.
    void configurePool(size_t maxThreads, bool callerJoins);
    void startPool();
    bool poolStarted();
    size_t poolMax();
    void joinPool();
    void shutdownPool();

  private:
    struct Export {
        std::shared_ptr<LocalObject> strong;
        std::map<std::pair<uint32_t, uint64_t>, uint32_t> counts;  // held, per peer (pid, nonce)
    };
    struct OnewayQueue {
        std::deque<std::shared_ptr<Incoming>> pending;
    };
    using ProxyKey = std::tuple<uint32_t, uint64_t, uint64_t>;
    using Work = std::function<void()>;

    Node();

    void acceptLoop(int listenFd);
    void serveAccepted(int fd);
    std::shared_ptr<Connection> addConnection(int fd, uint32_t pid, uint64_t nonce,
                                              const std::vector<uint8_t>* greeting = nullptr);
    std::shared_ptr<Connection> getOrConnect(uint32_t pid, uint64_t nonce);
    void onDeath(const std::shared_ptr<Connection>& conn);

    // Reading.
    void armLocked(Connection& c);
    void disarmLocked(Connection& c);
    void serveReady(const std::shared_ptr<Connection>& c);
    void readFailed(const std::shared_ptr<Connection>& c, status_t err);
    // After the read role is let go: another waiter takes it, or the pool watches again.
    void passOnLocked(const std::shared_ptr<Connection>& c);
    Work handleMessage(const std::shared_ptr<Connection>& c, Message& m, Waiter* reader);
    Work handleTransaction(const std::shared_ptr<Connection>& conn, Message& m, Waiter* reader);
    void handleReply(const std::shared_ptr<Connection>& conn, Message& m);
    Work handleRelease(const std::shared_ptr<Connection>& conn, Message& m);
    void handleAcquireFor(const std::shared_ptr<Connection>& conn, Message& m);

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
    void runOneway(std::shared_ptr<Incoming> in);
    void poolPush(Work work);
    // Runs work on the pool when this process serves one, else at once.
    void offCaller(Work work);
    void runQueued();
    void markPoolActive();
    // Adds a pool thread unless limit threads serve already.
    void spawnPoolThread(size_t limit);
    void poolServe();

    uint32_t mPid;
    uint64_t mNonce;
    std::atomic<uint64_t> mNextTxid{1};

    std::mutex mStartLock;
    bool mStarted = false;
    std::string mEndpoint;

    int mEpoll = -1;
    int mWorkFd = -1;
    int mStopFd = -1;

    std::mutex mLock;
    std::shared_ptr<LocalObject> mContext;
    std::map<uint32_t, std::shared_ptr<Connection>> mConns;  // the one used to send, per peer
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> mLive;  // by id, while alive
    uint64_t mNextConnection = kFirstConnection;
    std::set<std::pair<uint32_t, uint64_t>> mDeadPeers;
    std::unordered_map<uint64_t, Export> mExports;
    std::map<const LocalObject*, uint64_t> mExportIds;
    uint64_t mNextObject = 1;
    std::map<const LocalObject*, OnewayQueue> mOneway;  // present while one runs
    std::map<ProxyKey, std::weak_ptr<RemoteObject>> mProxies;
    std::shared_ptr<RemoteObject> mManager;

    std::mutex mPoolLock;
    std::deque<Work> mPoolQueue;
    size_t mPoolMax = 0;
    bool mPoolCallerJoins = false;
    bool mPoolStarted = false;
    std::atomic<bool> mPoolActive{false};  // some thread serves the pool
    std::atomic<size_t> mPoolThreads{0};   // threads serving the pool
    std::atomic<size_t> mPoolIdle{0};      // of which waiting for something to do
    std::atomic<bool> mPoolShutdown{false};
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
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    mWorkFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mEpoll < 0 || mWorkFd < 0 || mStopFd < 0) {
        LOG_ALWAYS_FATAL("cannot set up the transport's event set: %s", strerror(errno));
    }
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN;
    ev.data.u64 = kWorkId;
    epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWorkFd, &ev);
    ev.data.u64 = kStopId;
    epoll_ctl(mEpoll, EPOLL_CTL_ADD, mStopFd, &ev);
}

std::string endpointDir() { return device::path("/dev/hwbinder"); }
std::string managerEndpoint() { return endpointDir() + "/hwservicemanager"; }

bool managerPresent() {
    struct stat st;
    return lstat(managerEndpoint().c_str(), &st) == 0;
}

namespace {
std::string gEndpointPath;
void unlinkEndpoint() {
    if (!gEndpointPath.empty()) ::unlink(gEndpointPath.c_str());
}

bool fillAddress(const std::string& path, struct sockaddr_un* addr) {
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr->sun_path)) return false;
    memcpy(addr->sun_path, path.c_str(), path.size());
    return true;
}
}  // namespace

status_t Node::start() {
    std::lock_guard<std::mutex> guard(mStartLock);
    if (mStarted) return OK;
    struct stat st;
    std::string root = device::root();
    // Without a device root this process simply has no endpoint.
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return NO_INIT;
    std::string dir = endpointDir();
    ::mkdir(device::path("/dev").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + std::to_string(mPid);
    struct sockaddr_un addr;
    if (!fillAddress(path, &addr)) {
        ALOGE("endpoint path too long: %s", path.c_str());
        return NO_INIT;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return NO_INIT;
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd, 128) != 0) {
        ALOGE("cannot listen on %s: %s", path.c_str(), strerror(errno));
        ::close(fd);
        return NO_INIT;
    }
    mEndpoint = path;
    gEndpointPath = path;
    atexit(unlinkEndpoint);
    std::thread([this, fd] { acceptLoop(fd); }).detach();
    mStarted = true;
    return OK;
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
        // The introduction runs apart, so a silent peer holds up nobody else.
        std::thread([this, fd] { serveAccepted(fd); }).detach();
    }
}

void Node::serveAccepted(int fd) {
    wire::Hello hello;
    if (!readHello(fd, mPid, &hello)) {
        ::close(fd);
        return;
    }
    std::vector<uint8_t> msg;
    wire::encodeHello({mPid, mNonce}, &msg);
    // Known here before the peer hears back, so the peer's next steps find it.
    addConnection(fd, hello.pid, hello.nonce, &msg);
}

std::shared_ptr<Connection> Node::addConnection(int fd, uint32_t pid, uint64_t nonce,
                                                const std::vector<uint8_t>* greeting) {
    std::shared_ptr<Connection> conn;
    std::unique_lock<std::mutex> sends;
    {
        std::lock_guard<std::mutex> lock(mLock);
        conn = std::make_shared<Connection>(fd, pid, nonce, mNextConnection++);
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
        bool sent = sendAll(fd, *greeting);
        sends.unlock();
        if (!sent) {
            onDeath(conn);
            return conn;
        }
    }
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLONESHOT;
    ev.data.u64 = conn->id;
    epoll_ctl(mEpoll, EPOLL_CTL_ADD, conn->fd, &ev);
    std::lock_guard<std::mutex> lock(conn->rm);
    armLocked(*conn);
    return conn;
}

std::shared_ptr<Connection> Node::connectPath(const std::string& path) {
    struct sockaddr_un addr;
    if (!fillAddress(path, &addr)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Only a process that reaches someone needs an endpoint of its own, for calls back.
    if (start() != OK) {
        ::close(fd);
        return nullptr;
    }
    std::vector<uint8_t> msg;
    wire::encodeHello({mPid, mNonce}, &msg);
    wire::Hello hello;
    if (!sendAll(fd, msg) || !readHello(fd, mPid, &hello)) {
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<Connection> conn = addConnection(fd, hello.pid, hello.nonce);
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
    std::shared_ptr<Connection> conn = connectPath(endpointDir() + "/" + std::to_string(pid));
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
    }
    {
        std::lock_guard<std::mutex> lock(conn->rm);
        conn->armed = false;
        for (auto& [txid, w] : conn->waiters) {
            if (!w->done) {
                w->done = true;
                w->status = DEAD_OBJECT;
                w->reply.clear();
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

// ---------------------------------------------------------------------------------------------
// Reading

void Node::armLocked(Connection& c) {
    if (c.armed || c.reading || !c.waiters.empty() || c.dead || !mPoolActive) return;
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = c.id;
    if (epoll_ctl(mEpoll, EPOLL_CTL_MOD, c.fd, &ev) == 0) c.armed = true;
}

void Node::disarmLocked(Connection& c) {
    if (!c.armed) return;
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLONESHOT;
    ev.data.u64 = c.id;
    epoll_ctl(mEpoll, EPOLL_CTL_MOD, c.fd, &ev);
    c.armed = false;
}

void Node::serveReady(const std::shared_ptr<Connection>& c) {
    {
        std::lock_guard<std::mutex> lock(c->rm);
        c->armed = false;
        // Whoever holds the role arms the connection again when it lets go.
        if (c->reading || c->dead) return;
        c->reading = true;
    }
    Message m;
    status_t err = c->input.next(c->fd, &m, Start::kNoWait);
    Work work;
    if (err == OK) {
        work = handleMessage(c, m, nullptr);
    } else if (err != kWouldBlock) {
        closeAll(m.fds);
        readFailed(c, err);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(c->rm);
        c->reading = false;
        passOnLocked(c);
    }
    if (work) work();
}

void Node::passOnLocked(const std::shared_ptr<Connection>& c) {
    if (!c->waiters.empty()) {
        c->rcv.notify_all();
        return;
    }
    armLocked(*c);
    // Messages already read ahead raise no event: the pool comes for them.
    if (c->input.pending() && mPoolActive && !c->dead) {
        poolPush([this, c] { serveReady(c); });
    }
}

void Node::readFailed(const std::shared_ptr<Connection>& c, status_t err) {
    if (err != kEndOfStream && !c->dead) {
        ALOGW("dropping connection to pid %u: unreadable message (%d)", c->pid, err);
    }
    onDeath(c);
    std::lock_guard<std::mutex> lock(c->rm);
    c->reading = false;
    c->rcv.notify_all();
}

Node::Work Node::handleMessage(const std::shared_ptr<Connection>& c, Message& m, Waiter* reader) {
    switch (m.h.type) {
        case wire::kTransaction:
            return handleTransaction(c, m, reader);
        case wire::kReply:
            handleReply(c, m);
            return nullptr;
        case wire::kRelease: {
            Work work = handleRelease(c, m);
            closeAll(m.fds);
            if (work && reader != nullptr) {
                offCaller(std::move(work));
                return nullptr;
            }
            return work;
        }
        case wire::kAcquireFor:
            handleAcquireFor(c, m);
            closeAll(m.fds);
            return nullptr;
        default:
            ALOGW("unexpected message type %u from pid %u", m.h.type, c->pid);
            closeAll(m.fds);
            return nullptr;
    }
}

Node::Work Node::handleTransaction(const std::shared_ptr<Connection>& conn, Message& m,
                                   Waiter* reader) {
    auto in = std::make_shared<Incoming>();
    in->conn = conn;
    in->txid = m.h.txid;
    std::vector<Ref> refs;
    status_t err =
        m.fds.size() == m.h.fdCount
            ? wire::decodeTransaction(m.body, m.bodySize, m.h.fdCount, &in->tx, &in->payload, &refs)
            : BAD_VALUE;
    in->payload.fds = std::move(m.fds);
    in->payload.setOwnsFds(true);
    bool oneway = in->tx.flags & wire::kOneway;
    if (err == OK && oneway != (m.h.txid == 0)) err = BAD_VALUE;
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
        if (m.h.txid != 0) {
            Payload empty;
            sendReply(conn, m.h.txid, err, empty);
        }
        return nullptr;
    }
    if (!oneway) {
        // A call made while a thread of this process waits further up the chain, on this
        // connection, goes to that thread.
        for (auto it = in->tx.chain.rbegin(); it != in->tx.chain.rend(); ++it) {
            if (it->pid != mPid) continue;
            std::lock_guard<std::mutex> lock(conn->rm);
            auto w = conn->waiters.find(it->txid);
            if (w != conn->waiters.end() && !w->second->done) {
                if (w->second == reader) return [this, in] { execute(*in); };
                w->second->nested.push_back(in);
                conn->rcv.notify_all();
                return nullptr;
            }
            break;
        }
    }
    Work work;
    if (in->target->runsOnReceiveThread()) {
        return [this, in] { execute(*in); };
    } else if (oneway) {
        // Queued in the order read, before the read role passes on.
        std::lock_guard<std::mutex> lock(mLock);
        auto [q, fresh] = mOneway.try_emplace(in->target.get());
        if (!fresh) {
            q->second.pending.push_back(std::move(in));
            return nullptr;
        }
        work = [this, in] { runOneway(in); };
    } else {
        work = [this, in] { execute(*in); };
    }
    // A caller that read the request for someone else must get back to its own call.
    if (reader != nullptr) {
        poolPush(std::move(work));
        return nullptr;
    }
    return work;
}

void Node::handleReply(const std::shared_ptr<Connection>& conn, Message& m) {
    Payload payload;
    std::vector<Ref> refs;
    int32_t status = OK;
    status_t err = m.fds.size() == m.h.fdCount ? wire::decodeReply(m.body, m.bodySize, m.h.fdCount,
                                                                   &status, &payload, &refs)
                                               : BAD_VALUE;
    payload.fds = std::move(m.fds);
    payload.setOwnsFds(true);
    auto waiting = [&] {
        std::lock_guard<std::mutex> lock(conn->rm);
        auto it = conn->waiters.find(m.h.txid);
        return m.h.txid != 0 && it != conn->waiters.end() && !it->second->done;
    };
    if (!waiting()) {
        ALOGW("dropping a reply from pid %u that nobody waits for", conn->pid);
        return;
    }
    if (err == OK && status == OK) err = fromRefs(refs, conn, &payload.binders);
    if (err != OK) {
        ALOGW("malformed reply from pid %u", conn->pid);
        status = err;
    }
    if (status != OK) payload.clear();
    std::lock_guard<std::mutex> lock(conn->rm);
    auto it = conn->waiters.find(m.h.txid);
    if (it == conn->waiters.end() || it->second->done) return;
    it->second->done = true;
    it->second->status = status;
    it->second->reply = std::move(payload);
    conn->rcv.notify_all();
}

Node::Work Node::handleRelease(const std::shared_ptr<Connection>& conn, Message& m) {
    wire::Release rel;
    std::shared_ptr<LocalObject> dropped;
    if (wire::decodeRelease(m.body, m.bodySize, static_cast<uint32_t>(m.fds.size()), &rel) != OK) {
        ALOGW("malformed release from pid %u", conn->pid);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mExports.find(rel.object);
        if (it == mExports.end()) return nullptr;
        auto c = it->second.counts.find({conn->pid, conn->nonce});
        if (c == it->second.counts.end() || c->second < rel.count) {
            ALOGW("pid %u releases references it does not hold", conn->pid);
            return nullptr;
        }
        c->second -= rel.count;
        if (c->second == 0) it->second.counts.erase(c);
        if (it->second.counts.empty()) {
            mExportIds.erase(it->second.strong.get());
            dropped = std::move(it->second.strong);
            mExports.erase(it);
        }
    }
    if (!dropped) return nullptr;
    // The object may be destroyed then, after the read role has passed on.
    return [dropped]() mutable { dropped.reset(); };
}

void Node::handleAcquireFor(const std::shared_ptr<Connection>& conn, Message& m) {
    wire::AcquireFor acq;
    status_t err = m.h.txid != 0 ? wire::decodeAcquireFor(m.body, m.bodySize,
                                                          static_cast<uint32_t>(m.fds.size()), &acq)
                                 : BAD_VALUE;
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
    if (m.h.txid == 0) return;
    Payload empty;
    sendReply(conn, m.h.txid, err, empty);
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
    {
        std::lock_guard<std::mutex> lock(conn->rm);
        if (conn->dead) return DEAD_OBJECT;
        conn->waiters[txid] = &w;
        disarmLocked(*conn);
    }
    status_t err = conn->send(msg, fds);
    if (err == DEAD_OBJECT) onDeath(conn);
    std::unique_lock<std::mutex> lk(conn->rm);
    if (err != OK && !w.done) {
        w.done = true;
        w.status = err;
    }
    while (!w.done) {
        if (!w.nested.empty()) {
            std::shared_ptr<Incoming> in = std::move(w.nested.front());
            w.nested.pop_front();
            lk.unlock();
            execute(*in);
            lk.lock();
            continue;
        }
        if (conn->reading) {
            conn->rcv.wait(lk);
            continue;
        }
        // Nobody reads: this thread reads, and most likely finds its own reply.
        conn->reading = true;
        lk.unlock();
        Message m;
        status_t rerr = conn->input.next(conn->fd, &m, Start::kWait);
        Work work;
        if (rerr != OK) {
            closeAll(m.fds);
            readFailed(conn, rerr);
        } else {
            work = handleMessage(conn, m, &w);
        }
        lk.lock();
        if (rerr == OK) {
            conn->reading = false;
            if (conn->waiters.size() > 1) conn->rcv.notify_all();
        }
        if (work) {
            lk.unlock();
            work();
            lk.lock();
        }
    }
    conn->waiters.erase(txid);
    std::deque<std::shared_ptr<Incoming>> leftover;
    leftover.swap(w.nested);
    if (!conn->reading) passOnLocked(conn);
    lk.unlock();
    for (auto& in : leftover) poolPush([this, in] { execute(*in); });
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
    if (oneway) {
        status_t err = target->mConn->send(msg, data.fds);
        if (err == DEAD_OBJECT) onDeath(target->mConn);
        return err;
    }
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

void Node::runOneway(std::shared_ptr<Incoming> in) {
    while (in) {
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
        in = std::move(next);
    }
}

// ---------------------------------------------------------------------------------------------
// Thread pool

void Node::configurePool(size_t maxThreads, bool callerJoins) {
    std::lock_guard<std::mutex> lock(mPoolLock);
    mPoolMax = maxThreads;
    mPoolCallerJoins = callerJoins;
}

void Node::markPoolActive() {
    if (mPoolActive.exchange(true)) return;
    // Connections made before the pool served get armed now.
    std::vector<std::shared_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto& [id, c] : mLive) conns.push_back(c);
    }
    for (auto& c : conns) {
        std::lock_guard<std::mutex> lock(c->rm);
        // Including what a caller read ahead before there was a pool to serve it.
        if (!c->reading) passOnLocked(c);
    }
}

void Node::startPool() {
    {
        std::lock_guard<std::mutex> lock(mPoolLock);
        if (mPoolStarted) return;
        mPoolStarted = true;
    }
    // The endpoint comes with the first connection: only a process that reached someone can
    // be reached back.
    spawnPoolThread(SIZE_MAX);
    markPoolActive();
}

void Node::spawnPoolThread(size_t limit) {
    size_t threads = mPoolThreads.load();
    do {
        if (threads >= limit) return;
    } while (!mPoolThreads.compare_exchange_weak(threads, threads + 1));
    std::thread([this] { poolServe(); }).detach();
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
    mPoolThreads++;
    markPoolActive();
    poolServe();
}

void Node::shutdownPool() {
    mPoolShutdown = true;
    uint64_t one = 1;
    (void)!::write(mStopFd, &one, sizeof(one));
}

void Node::poolPush(Work work) {
    std::lock_guard<std::mutex> lock(mPoolLock);
    mPoolQueue.push_back(std::move(work));
    if (mPoolQueue.size() == 1) {
        uint64_t one = 1;
        (void)!::write(mWorkFd, &one, sizeof(one));
    }
}

void Node::runQueued() {
    Work work;
    {
        std::lock_guard<std::mutex> lock(mPoolLock);
        if (mPoolQueue.empty()) return;
        work = std::move(mPoolQueue.front());
        mPoolQueue.pop_front();
        // The event stays readable while work is left, so other threads come for it.
        if (mPoolQueue.empty()) {
            uint64_t count;
            (void)!::read(mWorkFd, &count, sizeof(count));
        }
    }
    work();
}

void Node::offCaller(Work work) {
    // The pool runs it, apart from a caller that may hold locks of its own; without a pool
    // nobody else would.
    if (mPoolActive) {
        poolPush(std::move(work));
    } else {
        work();
    }
}

void Node::runObservers(std::vector<std::function<void()>> observers) {
    if (observers.empty()) return;
    offCaller([observers = std::move(observers)] {
        for (auto& fn : observers) fn();
    });
}

void Node::poolServe() {
    while (!mPoolShutdown) {
        struct epoll_event ev;
        mPoolIdle++;
        int n = epoll_wait(mEpoll, &ev, 1, -1);
        // Like the driver's looper requests: when the last idle thread takes work, another
        // one comes, up to the configured number.
        if (--mPoolIdle == 0 && n > 0) {
            size_t limit;
            {
                std::lock_guard<std::mutex> lock(mPoolLock);
                limit = std::max<size_t>(1, mPoolMax);
            }
            spawnPoolThread(limit);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            ALOGE("epoll_wait failed: %s", strerror(errno));
            break;
        }
        if (n == 0) continue;
        if (ev.data.u64 == kStopId) break;
        if (ev.data.u64 == kWorkId) {
            runQueued();
            continue;
        }
        std::shared_ptr<Connection> c;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto it = mLive.find(ev.data.u64);
            if (it != mLive.end()) c = it->second;
        }
        if (c) serveReady(c);
    }
    mPoolThreads--;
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
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mDead) return;
        mDead = true;
        for (auto& [id, fn] : mObservers) observers.push_back(std::move(fn));
        mObservers.clear();
    }
    Node::self().runObservers(std::move(observers));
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
