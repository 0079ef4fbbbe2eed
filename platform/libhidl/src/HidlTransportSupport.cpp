/*
 * Supplies the binder runtime with its process-wide services: thread pool setup, interface cast
 * checks, the debuggable test and the maps that stubs and proxies are looked up in. It also runs
 * queued tasks on a background thread. A TaskRunner accepts tasks after start has given it a
 * queue; the first accepted push launches the thread, which shares ownership of that queue and so
 * can outlive the runner.
 */
#include <cutils/properties.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/Static.h>
#include <hidl/TaskRunner.h>
#include <hwbinder/ProcessState.h>
#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace android {
namespace hardware {

using ::android::hidl::base::V1_0::IBase;

void configureRpcThreadpool(size_t maxThreads, bool callerWillJoin) {
    ProcessState::self()->setThreadPoolConfiguration(maxThreads, callerWillJoin);
}

void joinRpcThreadpool() { ProcessState::self()->joinThreadPool(); }

namespace details {

Return<bool> canCastInterface(IBase* interface, const char* castTo, bool emitError) {
    if (interface == nullptr) return false;
    // Every interface is an IBase; no need to ask.
    if (strcmp(castTo, IBase::descriptor) == 0) return true;
    bool canCast = false;
    Return<void> ret = interface->interfaceChain([&](const hidl_vec<hidl_string>& types) {
        for (size_t i = 0; i < types.size(); ++i) {
            if (types[i] == castTo) {
                canCast = true;
                break;
            }
        }
    });
    // On a proxy the chain query is a remote call and can fail. With emitError the caller gets the
    // failed status itself; without it, a failure looks the same as "not that interface".
    if (!ret.isOk()) {
        if (emitError) return ret.status();
        return false;
    }
    return canCast;
}

SchedPrio getMinSchedulerPolicy(const sp<IBase>& /*object*/) { return {SCHED_OTHER, 0}; }

bool getRequestingSid(const sp<IBase>& /*object*/) { return false; }

bool debuggable() {
    char value[PROPERTY_VALUE_MAX];
    property_get("ro.debuggable", value, "0");
    return strcmp(value, "1") == 0;
}

pid_t getPidIfSharable() { return debuggable() ? getpid() : -1; }

// Never destroyed: stubs may be released while the process exits.
BnMap& gBnMap = *new BnMap();

BnConstructorMap& getBnConstructorMap() {
    // Built on the first call, so code that registers during static initialization finds a map
    // whatever order the source files are initialized in.
    static BnConstructorMap* map = new BnConstructorMap();
    return *map;
}

BsConstructorMap& getBsConstructorMap() {
    static BsConstructorMap* map = new BsConstructorMap();
    return *map;
}

// ------------------------------------------------------------------------------------------

struct TaskRunner::Queue {
    std::mutex lock;
    std::condition_variable cond;
    std::deque<Task> tasks;
    size_t limit = 0;
    bool threadStarted = false;
    bool stopped = false;
};

TaskRunner::TaskRunner() = default;

TaskRunner::~TaskRunner() {
    if (mQueue == nullptr) return;
    // Stopping does not drop work: the thread leaves its loop once the queue is empty, so tasks
    // already accepted still run. Nothing here waits for them.
    std::lock_guard<std::mutex> l(mQueue->lock);
    mQueue->stopped = true;
    mQueue->cond.notify_all();
}

void TaskRunner::start(size_t limit) {
    auto queue = std::make_shared<Queue>();
    queue->limit = limit;
    mQueue = queue;
}

bool TaskRunner::push(const Task& task) {
    if (mQueue == nullptr || !task) return false;
    std::shared_ptr<Queue> queue = mQueue;
    std::lock_guard<std::mutex> l(queue->lock);
    // The limit counts waiting tasks, not the running one. With limit 2, one task running and two
    // waiting, the next push returns false.
    if (queue->tasks.size() >= queue->limit) return false;
    queue->tasks.push_back(task);
    if (!queue->threadStarted) {
        queue->threadStarted = true;
        std::thread([queue] {
            std::unique_lock<std::mutex> lock(queue->lock);
            for (;;) {
                queue->cond.wait(lock, [&] { return !queue->tasks.empty() || queue->stopped; });
                if (queue->tasks.empty()) return;
                Task next = std::move(queue->tasks.front());
                queue->tasks.pop_front();
                // The task runs unlocked, so it can push to the same runner without deadlock.
                lock.unlock();
                next();
                next = nullptr;  // let go of what the task holds before waiting again
                lock.lock();
            }
        }).detach();
    }
    queue->cond.notify_one();
    return true;
}

}  // namespace details
}  // namespace hardware
}  // namespace android
