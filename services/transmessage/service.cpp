// Hosts the transmessage HIDL service: cleans up leftovers, registers the service, then serves
// calls on the main thread.
#define LOG_TAG "vendor.nuvex.hardware.transmessage@1.0-service"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <utils/StrongPointer.h>

#include "Transmessge.h"
#include "TransmessgeFiles.h"

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::transmessage::V1_0::ITransmessge;
using ::vendor::nuvex::hardware::transmessage::V1_0::implementation::removeLeftoverFiles;
using ::vendor::nuvex::hardware::transmessage::V1_0::implementation::Transmessge;

int main() {
    // Done before registering, so no client call can arrive while it runs.
    removeLeftoverFiles();
    sp<ITransmessge> service = new Transmessge();
    // The joining main thread is the one thread counted here, so incoming calls run one at a time.
    configureRpcThreadpool(1, true /*callerWillJoin*/);
    if (service->registerAsService("default") == ::android::OK) {
        joinRpcThreadpool();
        ALOGE("Service transmessge exited!");
    } else {
        ALOGE("Could not register transmessge service.");
    }
    service = nullptr;
    // Reached only when registration failed or the thread pool returned, both failures.
    return 1;
}
