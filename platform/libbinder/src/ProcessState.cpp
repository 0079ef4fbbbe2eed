#include <binder/ProcessState.h>
#include <hwtransport/Transport.h>

#include <mutex>

namespace android {

namespace {
std::mutex gLock;
sp<ProcessState>* gSelf = nullptr;  // never destroyed: pool threads may outlive main
}  // namespace

sp<ProcessState> ProcessState::self() { return initWithDriver("/dev/binder"); }

sp<ProcessState> ProcessState::initWithDriver(const char* driver) {
    std::lock_guard<std::mutex> l(gLock);
    if (gSelf == nullptr) gSelf = new sp<ProcessState>(new ProcessState(driver));
    return *gSelf;
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    hwtransport::configureThreadPool(maxThreads, false);
    return OK;
}

void ProcessState::startThreadPool() { hwtransport::startThreadPool(); }

void ProcessState::joinThreadPool() { hwtransport::joinThreadPool(); }

}  // namespace android
