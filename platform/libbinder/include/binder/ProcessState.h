#pragma once
// The process's state on a binder driver and its thread pool. Incoming vendor-binder calls are
// served by a pool of their own, apart from the HIDL runtime's.

#include <stddef.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <string>

namespace android {

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();
    // The first call names the driver; later calls answer the same state.
    static sp<ProcessState> initWithDriver(const char* driver);

    const std::string& getDriverName() const { return mDriver; }
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);
    void startThreadPool();
    void joinThreadPool();

private:
    explicit ProcessState(const char* driver) : mDriver(driver) {}
    const std::string mDriver;
};

}  // namespace android
