/*
 * Starts a detached pthread and calls threadLoop() on it until that returns false or an exit is
 * requested. run() hands a heap-allocated Start to entry(), which frees it. mLock guards the flags
 * and mTid that both sides share, and join() waits on mExited where pthread_join cannot serve a
 * detached thread. A strong reference taken in run() keeps the object alive until entry() is done
 * with it.
 */
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utils/Thread.h>

#include <string>

namespace android {

Thread::Thread(bool /*canCallJava*/) {}

Thread::~Thread() = default;

namespace {
struct Start {
    Thread* thread;
    std::string name;
    int32_t priority;
};
}  // namespace

status_t Thread::run(const char* name, int32_t priority, size_t stack) {
    std::lock_guard<std::mutex> l(mLock);
    if (mRunning) return INVALID_OPERATION;
    mExitPending = false;
    // Set before the thread exists, so a join() right after run() waits even if the new thread has
    // not been scheduled yet.
    mRunning = true;
    // The thread's own reference, released when the loop ends.
    incStrong(this);
    auto* start = new Start{this, name != nullptr ? name : "", priority};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack != 0) pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    int err = pthread_create(&t, &attr, &Thread::entry, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        mRunning = false;
        mExited.notify_all();
        // Not under mLock: the last reference may go here.
        decStrong(this);
        return UNKNOWN_ERROR;
    }
    return OK;
}

void* Thread::entry(void* arg) {
    auto* start = static_cast<Start*>(arg);
    Thread* self = start->thread;
    if (!start->name.empty()) {
        // The kernel keeps 15 characters of a thread name.
        pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    }
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    // Without privileges a raised priority is refused: the thread keeps its default one.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), start->priority);
    delete start;
    {
        // Published before readyToRun(), so a join() made there or in threadLoop() recognises its
        // own thread.
        std::lock_guard<std::mutex> l(self->mLock);
        self->mTid = static_cast<unsigned long>(tid);
    }
    bool go = self->readyToRun() == OK;
    while (go) {
        go = self->threadLoop();
        std::lock_guard<std::mutex> l(self->mLock);
        // Checked only after a pass: an exit requested before the first one still lets
        // threadLoop() run once.
        if (self->mExitPending) go = false;
    }
    {
        std::lock_guard<std::mutex> l(self->mLock);
        self->mRunning = false;
        self->mTid = 0;
        self->mExited.notify_all();
    }
    self->decStrong(self);
    return nullptr;
}

void Thread::requestExit() {
    std::lock_guard<std::mutex> l(mLock);
    mExitPending = true;
}

status_t Thread::readyToRun() { return OK; }

// Called on the thread itself it returns WOULD_BLOCK, yet the request stands and the loop ends
// after the current pass.
status_t Thread::requestExitAndWait() {
    requestExit();
    return join();
}

status_t Thread::join() {
    std::unique_lock<std::mutex> l(mLock);
    if (mRunning && mTid == static_cast<unsigned long>(syscall(SYS_gettid))) return WOULD_BLOCK;
    // A thread never started, or already ended, returns at once.
    mExited.wait(l, [&] { return !mRunning; });
    return OK;
}

bool Thread::isRunning() const {
    std::lock_guard<std::mutex> l(mLock);
    return mRunning;
}

bool Thread::exitPending() const {
    std::lock_guard<std::mutex> l(mLock);
    return mExitPending;
}

}  // namespace android
