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

// The vendor binder's calls have a pool of their own, apart from the HIDL runtime's.
status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    hwtransport::configureThreadPool(maxThreads, false, hwtransport::Pool::kVndbinder);
    return OK;
}

void ProcessState::startThreadPool() {
    hwtransport::startThreadPool(hwtransport::Pool::kVndbinder);
}

void ProcessState::joinThreadPool() {
    hwtransport::joinThreadPool(hwtransport::Pool::kVndbinder);
}

}  // namespace android
