// Registers the eID implementation, loaded as a passthrough library, as the "default" service and
// then serves calls on the main thread.
#define LOG_TAG "eid"

#include <hidl/HidlTransportSupport.h>
#include <hidl/LegacySupport.h>
#include <log/log.h>
#include <service_common/exit_status.h>
#include <vendor/nuvex/hardware/eid/1.0/IEidDevice.h>

using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::android::hardware::registerPassthroughServiceImplementation;
using ::vendor::nuvex::hardware::eid::V1_0::IEidDevice;

int main() {
    ALOGD("start eid hal service");
    // The single pool thread is the caller itself, so calls are served only once main joins.
    configureRpcThreadpool(1, true);
    ::android::status_t status = registerPassthroughServiceImplementation(
        IEidDevice::descriptor, IEidDevice::descriptor, "default");
    if (status != ::android::OK) return serviceExitStatus(status);
    joinRpcThreadpool();
    // Reached only if the join returns, which counts as a failure.
    return serviceExitStatus(::android::UNKNOWN_ERROR);
}
