// Registers the charger service, then answers its calls on the main thread; a failed registration
// ends the process with a non-zero status.
#define LOG_TAG "vendor.nuvex.hardware.charger@1.0-service"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <service_common/exit_status.h>

#include "Charger.h"

using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::charger::V1_0::implementation::registerChargerService;

int main() {
    // callerWillJoin makes the main thread the pool's one thread, so calls are served one at a
    // time.
    configureRpcThreadpool(1, true /* callerWillJoin */);
    ::android::status_t status = registerChargerService();
    if (status != ::android::OK) {
        ALOGE("nuvex charger service fail");
        return serviceExitStatus(status);
    }
    joinRpcThreadpool();
    ALOGE("nuvex charger service start");
    return 0;
}
