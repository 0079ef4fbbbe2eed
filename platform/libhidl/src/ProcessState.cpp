#include <hwbinder/ProcessState.h>
#include <hwtransport/Transport.h>

namespace android {
namespace hardware {

// The pool is the transport's: its threads read the process's connections and serve what
// they read.

sp<ProcessState> ProcessState::self() {
    // Never destroyed: threads may still use it while the process exits.
    static sp<ProcessState>* gSelf = new sp<ProcessState>(new ProcessState());
    return *gSelf;
}

void ProcessState::startThreadPool() { hwtransport::startThreadPool(); }

status_t ProcessState::setThreadPoolConfiguration(size_t maxThreads, bool callerJoinsPool) {
    hwtransport::configureThreadPool(maxThreads, callerJoinsPool);
    return OK;
}

size_t ProcessState::getMaxThreads() { return hwtransport::threadPoolMaxThreads(); }

bool ProcessState::isThreadPoolStarted() { return hwtransport::isThreadPoolStarted(); }

void ProcessState::joinThreadPool() { hwtransport::joinThreadPool(); }

void ProcessState::shutdownThreadPool() { hwtransport::shutdownThreadPool(); }

}  // namespace hardware
}  // namespace android
