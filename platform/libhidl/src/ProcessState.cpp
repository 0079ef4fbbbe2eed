#include <hwbinder/ProcessState.h>

namespace android {
namespace hardware {

sp<ProcessState> ProcessState::self() {
    // Never destroyed: threads may still use it while the process exits.
    static sp<ProcessState>* gSelf = new sp<ProcessState>(new ProcessState());
    return *gSelf;
}

void ProcessState::startThreadPool() {
    std::lock_guard<std::mutex> l(mLock);
    mThreadPoolStarted = true;
}

status_t ProcessState::setThreadPoolConfiguration(size_t maxThreads, bool callerJoinsPool) {
    std::lock_guard<std::mutex> l(mLock);
    mMaxThreads = maxThreads;
    mCallerJoins = callerJoinsPool;
    return OK;
}

size_t ProcessState::getMaxThreads() {
    std::lock_guard<std::mutex> l(mLock);
    return mMaxThreads;
}

bool ProcessState::isThreadPoolStarted() {
    std::lock_guard<std::mutex> l(mLock);
    return mThreadPoolStarted;
}

void ProcessState::joinThreadPool() {
    std::unique_lock<std::mutex> l(mLock);
    mThreadPoolStarted = true;
    mCond.wait(l, [this] { return mShutdown; });
}

void ProcessState::shutdownThreadPool() {
    std::lock_guard<std::mutex> l(mLock);
    mShutdown = true;
    mCond.notify_all();
}

}  // namespace hardware
}  // namespace android
