// Builds the process's one node and defines free functions that pass their work on to it. The
// constructor makes the descriptors its threads wait on and registers them in the epoll sets
// before any other thread can reach the node. Finding the manager looks under the state's lock,
// connects without it, then looks again, so threads that arrive together share one proxy.
#define LOG_TAG "hwtransport"

#include "Node.h"

#include <log/log.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "PoolIds.h"

namespace hwtransport {

LocalObject::~LocalObject() = default;

void guardFault(const char* what) { LOG_ALWAYS_FATAL("%s", what); }

Node& Node::self() {
    // Never destroyed: transport threads may still run while the process exits.
    static Node* node = new Node();
    return *node;
}

Node::Node() : mPid(static_cast<uint32_t>(getpid())) {
    // A failed or short read falls back to the clock with the pid in the upper half: pid 5 at
    // second 1000 gives 5 * 2^32 + 1000, so two processes starting in the same second still
    // differ.
    if (getrandom(&mNonce, sizeof(mNonce), 0) != sizeof(mNonce)) {
        mNonce = uint64_t(time(nullptr)) ^ (uint64_t(mPid) << 32);
    }
    if (mNonce == 0) mNonce = 1;
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    mWaitSet = epoll_create1(EPOLL_CLOEXEC);
    mStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    mRoomFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // One thread that waits at a time is the most common, and is so from the start.
    if (int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); wake >= 0) {
        mSpareWakes.lock()->push_back(wake);
    }
    mHwPool.epoll = mEpoll;
    mHwPool.workFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mVndPool.epoll = epoll_create1(EPOLL_CLOEXEC);
    mVndPool.workFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Both one-shot watches go quiet after firing, until they are armed again with EPOLL_CTL_MOD.
    if (mEpoll < 0 || mWaitSet < 0 || mStopFd < 0 || mTimerFd < 0 || mRoomFd < 0 ||
        mHwPool.workFd < 0 || mVndPool.epoll < 0 || mVndPool.workFd < 0 ||
        !watch(mTimerFd, pool::kTimerId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD) ||
        !watch(mRoomFd, pool::kRoomId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD)) {
        LOG_ALWAYS_FATAL("cannot set up the transport's event set: %s", strerror(errno));
    }
    // Level-triggered, unlike the one-shot watches above: queued work or a stop keeps being
    // reported while its descriptor stays readable. Neither goes into mWaitSet, so they don't wake
    // threads waiting there.
    for (PoolState* p : {&mHwPool, &mVndPool}) {
        watchIn(p->epoll, p->workFd, pool::kWorkId, EPOLLIN, EPOLL_CTL_ADD);
        watchIn(p->epoll, mStopFd, pool::kStopId, EPOLLIN, EPOLL_CTL_ADD);
    }
}

// The answer is mEpoll's alone. Each set keeps its own one-shot state, so one event can be
// reported once in each.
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
    // Events carry the id and not the descriptor, whose number the kernel reuses after a close.
    ev.data.u64 = id;
    return epoll_ctl(set, op, fd, &ev) == 0;
}

std::shared_ptr<RemoteObject> Node::connectManager() {
    // The manager is sought at its address again once the connection to it closed: the
    // process there may be another one.
    auto reachable = [](const std::shared_ptr<RemoteObject>& m) {
        std::shared_ptr<Connection> conn = m ? m->connection() : nullptr;
        return conn && !conn->dead;
    };
    {
        auto s = mState.lock();
        if (reachable(s->manager)) return s->manager;
    }
    Address a;
    std::shared_ptr<Connection> conn = managerAddress(&a) ? connectTo(a, 0) : nullptr;
    if (!conn) return nullptr;
    auto s = mState.lock();
    // Another thread may have stored a reachable manager while this one connected; its proxy wins.
    if (reachable(s->manager)) return s->manager;
    ProxyKey key{conn->pid, conn->nonce, 0};
    std::shared_ptr<RemoteObject> proxy = s->proxies[key].lock();
    if (!proxy) {
        proxy.reset(new RemoteObject(conn, conn->pid, conn->nonce, 0, false));
        s->proxies[key] = proxy;
    } else {
        // The same pid and nonce mean the same process, so existing holders keep their proxy and
        // it moves to the new connection. A restarted manager has another key and gets a new
        // proxy.
        proxy->setConnection(conn);
    }
    // The map holds only a weak pointer; this strong one keeps the proxy alive between calls.
    s->manager = proxy;
    return proxy;
}

// On false, pid and uid are left untouched.
bool managerHolder(pid_t* pid, uid_t* uid) {
    struct ucred cred;
    if (!Node::self().managerHolder(&cred)) return false;
    *pid = cred.pid;
    *uid = cred.uid;
    return true;
}

// A thread that joins is one of the pool's maxThreads whether or not it said it would.
void configureThreadPool(size_t maxThreads, bool /*callerWillJoin*/, Pool pool) {
    Node::self().configurePool(pool, maxThreads);
}
void startThreadPool(Pool pool) { Node::self().startPool(pool); }
bool isThreadPoolStarted(Pool pool) { return Node::self().poolStarted(pool); }
size_t threadPoolMaxThreads(Pool pool) { return Node::self().poolMax(pool); }
void joinThreadPool(Pool pool) { Node::self().joinPool(pool); }
void shutdownThreadPool() { Node::self().shutdownPool(); }
status_t startEndpoint() { return Node::self().start(); }
status_t publishManager() { return Node::self().publishManager(); }
std::shared_ptr<RemoteObject> connectManager() { return Node::self().connectManager(); }
void setContextObject(std::shared_ptr<LocalObject> root) {
    Node::self().setContext(std::move(root));
}
size_t peerRecords() { return Node::self().peerRecords(); }

}  // namespace hwtransport
