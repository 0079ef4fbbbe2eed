/*
 * Registers the service, then turns the main thread into its only RPC thread.
 */
#include <hidl/HidlTransportSupport.h>
#include <service_common/exit_status.h>

#include "NuvexProject.h"

using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::stability::nuvex_project::V1_0::implementation::
    registerNuvexProjectService;

int main() {
    // The count of one includes the main thread, so calls run one after another.
    configureRpcThreadpool(1, true /* callerWillJoin */);
    ::android::status_t status = registerNuvexProjectService();
    if (status != ::android::OK) return serviceExitStatus(status);
    joinRpcThreadpool();
    return 0;
}
