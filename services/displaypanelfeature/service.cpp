// Runs the display-panel service with two separate binder pools, one on the vendor binder for test
// commands and one for HIDL calls, and ends only if registration fails or the HIDL pool returns.
#define LOG_TAG "vendor.nuvex.hardware.displaypanelfeature@1.0-service"

#include <binder/ProcessState.h>
#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <service_common/exit_status.h>

#include "DisplayPanelFeature.h"

using ::android::ProcessState;
using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::displaypanelfeature::V1_0::IDisplayPanelFeature;
using ::vendor::nuvex::hardware::displaypanelfeature::V1_0::implementation::DisplayPanelFeature;

int main() {
    // Has to precede the first self(), which would otherwise open the default binder driver.
    ProcessState::initWithDriver("/dev/vndbinder");
    ProcessState::self()->setThreadPoolMaxThreadCount(2);
    ProcessState::self()->startThreadPool();

    // The main thread counts as one of these two, because it joins below.
    configureRpcThreadpool(2, true /* callerWillJoin */);
    sp<IDisplayPanelFeature> feature = new DisplayPanelFeature();
    ::android::status_t status = feature->registerAsService("default");
    if (status == ::android::OK) {
        joinRpcThreadpool();
        return 0;
    }
    ALOGE("registerDisplayPanelFeature Service failed !!");
    // Only the low 8 bits of a status survive as an exit status: never let a failure read 0.
    return serviceExitStatus(status);
}
