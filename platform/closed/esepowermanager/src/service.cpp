// Registers the power manager as the "default" HIDL service and then serves its calls on the main
// thread. The pool is set up before registration, since calls may come as soon as the name is
// known.
#define LOG_TAG "vendor.qti.esepowermanager@1.0-service"

#include <esepowermanager/EsePowerManager.h>
#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <service_common/exit_status.h>

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::qti::esepowermanager::V1_0::IEsePowerManager;
using ::vendor::qti::esepowermanager::V1_0::implementation::EsePowerManager;

int main() {
    configureRpcThreadpool(1, true);
    sp<IEsePowerManager> manager = new EsePowerManager();
    ::android::status_t status = manager->registerAsService("default");
    if (status != ::android::OK) {
        ALOGE("Cannot register the eSE power manager (%d)", status);
        return serviceExitStatus(status);
    }
    joinRpcThreadpool();
    // Serving isn't meant to end, so getting here counts as a failure.
    return serviceExitStatus(::android::UNKNOWN_ERROR);
}
