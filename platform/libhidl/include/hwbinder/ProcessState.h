#pragma once
// Per-process binder state: the thread pool that serves incoming calls.

#include <stddef.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <condition_variable>
#include <mutex>

namespace android {
namespace hardware {

class ProcessState : public virtual RefBase {
  public:
    static sp<ProcessState> self();

    void startThreadPool();
    status_t setThreadPoolConfiguration(size_t maxThreads, bool callerJoinsPool);
    size_t getMaxThreads();
    bool isThreadPoolStarted();
    // Serves calls on the calling thread; returns only when the pool is shut down.
    void joinThreadPool();
    // Ends joinThreadPool() in every thread that joined (used when a process shuts down).
    void shutdownThreadPool();

  private:
    ProcessState() = default;
    ~ProcessState() override = default;

    std::mutex mLock;
    std::condition_variable mCond;
    size_t mMaxThreads = 0;
    bool mCallerJoins = false;
    bool mThreadPoolStarted = false;
    bool mShutdown = false;
};

}  // namespace hardware
}  // namespace android
