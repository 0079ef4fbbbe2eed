// Registers one EarProtection object as the "default" service and serves its calls on the main
// thread; a refused registration becomes the exit status.
#define LOG_TAG "vendor.nuvex.hardware.earprotection@1.0-service"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <service_common/exit_status.h>
#include <utils/StrongPointer.h>

#include "EarProtection.h"

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::earprotection::V1_0::implementation::EarProtection;

int main() {
    sp<EarProtection> service = new EarProtection();
    // Set before registration. The joining main thread is the pool's one thread, so calls reach
    // the object's unlocked fields one at a time.
    configureRpcThreadpool(1, true /*callerWillJoin*/);
    ::android::status_t status = service->registerAsService("default");
    if (status != ::android::OK) {
        ALOGE("Cannot register IEarProtection HAL service");
        service = nullptr;
        return serviceExitStatus(status);
    }
    ALOGD("IEarProtection HAL service Ready.");
    joinRpcThreadpool();
    return 1;
}
