// Runs the thermal service process: it sets up the thread pool, registers the service and then
// lends the main thread to the pool to handle calls.
#define LOG_TAG "vendor.nuvex.hardware.thermalmntcfg@1.0-service"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <service_common/exit_status.h>

#include "ThermalMntCfg.h"

using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation::registerThermalMntCfgService;

int main() {
    // The single thread of the pool is the main one, which joins below, so calls are handled one
    // at a time.
    configureRpcThreadpool(1, true /*callerWillJoin*/);
    ::android::status_t status = registerThermalMntCfgService();
    if (status != ::android::OK) {
        ALOGE("nuvex ThermalMntCfg service fail");
        return serviceExitStatus(status);
    }
    joinRpcThreadpool();
    ALOGE("nuvex ThermalMntCfg service start");
    return 0;
}
