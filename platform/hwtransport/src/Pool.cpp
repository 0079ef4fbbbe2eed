#define LOG_TAG "hwtransport"

#include <errno.h>
#include <log/log.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "Node.h"
#include "PoolIds.h"

namespace hwtransport {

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
    try {
        std::thread([this] { poolServe(); }).detach();
    } catch (const std::system_error& e) {
        // The threads there are serve on.
        mPoolThreads--;
        ALOGW("cannot add a pool thread: %s", e.what());
    }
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
        if (ev.data.u64 == pool::kStopId) break;
        if (ev.data.u64 == pool::kWorkId) {
            runQueued();
            continue;
        }
        if (ev.data.u64 == pool::kListenId) {
            acceptReady();
            continue;
        }
        std::shared_ptr<Connection> c;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto it = mLive.find(ev.data.u64);
            if (it != mLive.end()) c = it->second;
        }
        if (c) {
            serveReady(c);
        } else {
            newcomerReady(ev.data.u64);
        }
    }
    mPoolThreads--;
}

}  // namespace hwtransport
