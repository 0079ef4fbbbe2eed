// Builds the feature object, registers it and then lends the main thread to serving calls;
// reaching the end means failure, hence exit status 1.
#define LOG_TAG "vendor.nuvex.hardware.mmdisplay@1.0-service"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <unistd.h>

#include "MMDisplayFeature.h"

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::mmdisplayfeature::V1_0::IMMDisplayFeature;
using ::vendor::nuvex::hardware::mmdisplayfeature::V1_0::implementation::MMDisplayFeature;

int main() {
    sleep(20);
    // Blocks until the post-processing service is found, so registration waits for it.
    sp<IMMDisplayFeature> feature = new MMDisplayFeature();
    // With one thread and the caller joining, main itself serves the calls.
    configureRpcThreadpool(1, true /* callerWillJoin */);
    if (feature->registerAsService("default") == ::android::OK) {
        ALOGI("IMMDisplayFeature HAL service Ready.");
        joinRpcThreadpool();
    }
    ALOGE("Cannot register IMMDisplayFeature HAL service");
    feature.clear();
    return 1;
}
