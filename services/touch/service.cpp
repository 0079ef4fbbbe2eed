// Runs the touch service process: it registers the service and then serves calls on the main
// thread until the pool ends.
#define LOG_TAG "vendor.nuvex.hardware.touch@1.0-service"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <service_common/exit_status.h>

#include "NuvexTouch.h"

using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::touch::V1_0::implementation::registerNuvexTouchService;

int main() {
    configureRpcThreadpool(1, true /* callerWillJoin */);
    ::android::status_t status = registerNuvexTouchService();
    if (status != ::android::OK) {
        ALOGE("nuvex touch service fail");
        // A failed registration ends the process here, before it joins the pool, with an exit
        // status derived from the error.
        return serviceExitStatus(status);
    }
    joinRpcThreadpool();
    ALOGE("nuvex touch service start");
    return 0;
}
