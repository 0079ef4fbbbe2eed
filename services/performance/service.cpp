/*
 * Runs the performance service process: it limits the RPC pool to one thread, registers the
 * service, then joins, so the main thread serves every call itself.
 */
#include <hidl/HidlTransportSupport.h>
#include <service_common/exit_status.h>

#include "Performance.h"

using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::performance::V1_0::implementation::registerPerformanceService;

int main() {
    configureRpcThreadpool(1, true /* callerWillJoin */);
    ::android::status_t status = registerPerformanceService();
    if (status != ::android::OK) return serviceExitStatus(status);
    joinRpcThreadpool();
    return 0;
}
