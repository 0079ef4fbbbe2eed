// Registers one Rpmh as "default" and serves calls on the main thread; a refused registration and
// a return from the pool both end in exit status 1.
#define LOG_TAG "vendor.nuvex.hardware.rpmh@1.0-service"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <utils/StrongPointer.h>

#include "Rpmh.h"

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::rpmh::V1_0::IRpmh;
using ::vendor::nuvex::hardware::rpmh::V1_0::implementation::Rpmh;

int main() {
    sp<IRpmh> service = new Rpmh();
    // The joining main thread is the whole pool, so a call that blocks holds up the others.
    configureRpcThreadpool(1, true /*callerWillJoin*/);
    if (service->registerAsService("default") == ::android::OK) {
        joinRpcThreadpool();
        ALOGE("Service exited!");
    } else {
        ALOGE("Could not register service.");
    }
    // After a refused registration this drops the last reference, so the destructor logs its line
    // before the process exits.
    service = nullptr;
    return 1;
}
