#define LOG_TAG "hwtransport"

#include <errno.h>
#include <log/log.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "Node.h"
#include "PoolIds.h"

namespace hwtransport {

thread_local PoolState* tServing = nullptr;

namespace {

void nameThread(PoolState& pool) {
    // The name as the platform gives it, cut to what the kernel keeps.
    char name[32];
    snprintf(name, sizeof(name), "%s:%d_%X", pool.prefix, static_cast<int>(getpid()),
             static_cast<unsigned>(++pool.named));
    name[15] = '\0';
    pthread_setname_np(pthread_self(), name);
}

}  // namespace

void Node::configurePool(Pool id, size_t maxThreads) { pool(id).shared.lock()->max = maxThreads; }

PoolState& Node::servingPool(Pool preferred) {
    PoolState& p = pool(preferred);
    if (p.active) return p;
    PoolState& other = pool(preferred == Pool::kHwbinder ? Pool::kVndbinder : Pool::kHwbinder);
    return other.active ? other : mHwPool;
}

void Node::markPoolActive(PoolState& p) {
    {
        auto vndReads = mVndReads.lock();
        if (p.active.exchange(true)) return;
        // The vendor-binder pool reads the connections only while the HIDL pool does not.
        if (p.id == Pool::kVndbinder && !mHwPool.active && !*vndReads) {
            watchIn(mVndPool.epoll, mEpoll, pool::kReaderId, EPOLLIN, EPOLL_CTL_ADD);
            *vndReads = true;
        } else if (p.id == Pool::kHwbinder && *vndReads) {
            epoll_ctl(mVndPool.epoll, EPOLL_CTL_DEL, mEpoll, nullptr);
            *vndReads = false;
        }
    }
    if (mPoolActive.exchange(true)) return;
    // What a caller read ahead before there was a pool to serve it raises no event: the pool
    // comes for it now.
    std::vector<std::shared_ptr<Connection>> conns;
    {
        auto s = mState.lock();
        for (auto& [id, c] : s->live) conns.push_back(c);
    }
    for (auto& c : conns) {
        Connection::ReadLock r = c->readers();
        if (!r->reading) passOnLocked(c, r);
    }
}

void Node::startPool(Pool id) {
    PoolState& p = pool(id);
    {
        auto s = p.shared.lock();
        if (s->started) return;
        s->started = true;
    }
    // The endpoint comes with the first connection: only a process that reached someone can
    // be reached back.
    spawnPoolThread(p, SIZE_MAX);
    markPoolActive(p);
}

void Node::spawnPoolThread(PoolState& p, size_t limit) {
    size_t threads = p.threads.load();
    do {
        if (threads >= limit) return;
    } while (!p.threads.compare_exchange_weak(threads, threads + 1));
    try {
        std::thread([this, &p] { poolServe(p, false); }).detach();
    } catch (const std::system_error& e) {
        // The threads there are serve on.
        p.threads--;
        ALOGW("cannot add a pool thread: %s", e.what());
    }
}

bool Node::poolStarted(Pool id) { return pool(id).shared.lock()->started; }

size_t Node::poolMax(Pool id) { return pool(id).shared.lock()->max; }

void Node::joinPool(Pool id) {
    PoolState& p = pool(id);
    p.threads++;
    markPoolActive(p);
    poolServe(p, true);
}

void Node::shutdownPool() {
    mPoolShutdown = true;
    uint64_t one = 1;
    (void)!::write(mStopFd, &one, sizeof(one));
}

void Node::poolPush(PoolState& p, Work work) {
    auto s = p.shared.lock();
    s->queue.push_back(std::move(work));
    if (s->queue.size() == 1) {
        uint64_t one = 1;
        (void)!::write(p.workFd, &one, sizeof(one));
    }
}

void Node::runQueued(PoolState& p) {
    Work work;
    {
        auto s = p.shared.lock();
        if (s->queue.empty()) return;
        work = std::move(s->queue.front());
        s->queue.pop_front();
        // The event stays readable while work is left, so other threads come for it.
        if (s->queue.empty()) {
            uint64_t count;
            (void)!::read(p.workFd, &count, sizeof(count));
        }
    }
    work();
}

void Node::offCaller(Work work) {
    // A pool runs it, apart from a caller that may hold locks of its own; without a pool
    // nobody else would.
    if (mPoolActive) {
        poolPush(servingPool(Pool::kHwbinder), std::move(work));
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

void Node::poolServe(PoolState& p, bool joined) {
    tServing = &p;
    if (!joined) nameThread(p);
    while (!mPoolShutdown) {
        struct epoll_event ev;
        p.idle++;
        int n = epoll_wait(p.epoll, &ev, 1, -1);
        // Like the driver's looper requests: when the last idle thread takes work, another
        // one comes, up to the configured number.
        if (--p.idle == 0 && n > 0) {
            const size_t limit = std::max<size_t>(1, p.shared.lock()->max);
            spawnPoolThread(p, limit);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            ALOGE("epoll_wait failed: %s", strerror(errno));
            break;
        }
        if (n == 0) continue;
        PoolState* queue = &p;
        if (ev.data.u64 == pool::kReaderId) {
            // The connections' set, read in the HIDL pool's place; its queue is served too.
            if (epoll_wait(mEpoll, &ev, 1, 0) <= 0) continue;
            queue = &mHwPool;
        }
        if (ev.data.u64 == pool::kStopId) break;
        if (ev.data.u64 == pool::kWorkId) {
            runQueued(*queue);
            continue;
        }
        handleEvent(ev, true);
    }
    p.threads--;
    tServing = nullptr;
}

void Node::handleEvent(const struct epoll_event& ev, bool serve) {
    if (ev.data.u64 == pool::kListenId || ev.data.u64 == pool::kManagerListenId) {
        // Known once the start that watched it is done, which holds the lock until then.
        const int listenFd = [&] {
            auto e = mEndpoints.lock();
            return ev.data.u64 == pool::kListenId ? e->listenFd : e->managerListenFd;
        }();
        acceptReady(listenFd, ev.data.u64);
        return;
    }
    if (ev.data.u64 == pool::kTimerId) {
        timerFired();
        return;
    }
    if (ev.data.u64 == pool::kRoomId) {
        roomTold(serve);
        return;
    }
    if (ev.data.u64 & pool::kPeerBit) {
        peerEnded(ev.data.u64 & ~pool::kPeerBit);
        return;
    }
    const bool room = ev.data.u64 & pool::kOutBit;
    std::shared_ptr<Connection> c;
    {
        auto s = mState.lock();
        auto it = s->live.find(ev.data.u64 & ~pool::kOutBit);
        if (it != s->live.end()) c = it->second;
    }
    if (c && room) {
        flushOut(c);
    } else if (c && serve) {
        serveReady(c, ev.events);
    } else if (c) {
        readForPool(c, ev.events);
    } else if (!room) {
        newcomerReady(ev.data.u64);
    }
}

}  // namespace hwtransport
