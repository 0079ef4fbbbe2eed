#pragma once
// Per-process binder state: the thread pool that serves incoming calls from other processes.

#include <stddef.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {
namespace hardware {

class ProcessState : public virtual RefBase {
  public:
    static sp<ProcessState> self();

    // Starts the pool's threads (once): the configured maximum, less the caller when it will
    // join, and at least one.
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
};

}  // namespace hardware
}  // namespace android
