// Runs the service process: it creates the service object, registers it as "default" and then
// serves calls on the main thread.
#define LOG_TAG "vendor.nuvex.hardware.nrms.nrmsHalService@1.0-service"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <utils/StrongPointer.h>

#include "NrmsHalService.h"

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::INrmsHalService;
using ::vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation::NrmsHalService;

int main() {
    sp<INrmsHalService> service = new NrmsHalService();
    // One thread in total, the caller's own, so calls are handled one after another. The pool must
    // be configured before it is joined.
    configureRpcThreadpool(1, true /*callerWillJoin*/);
    if (service->registerAsService("default") != ::android::OK) {
        ALOGE("Could not register service.");
        return 1;
    }
    joinRpcThreadpool();
    ALOGE("Service exited!");
    return 1;
}
