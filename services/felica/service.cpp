// Hosts the FeliCa device object as a HIDL service: main registers it as voskStor1, aborts when
// that fails, and then serves calls on its own thread.
#define LOG_TAG "VoskNfcHal-main"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <utils/StrongPointer.h>

#include "FelicaDevice.h"

using ::android::OK;
using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::felica::V1_0::IFelicaDevice;
using ::vendor::nuvex::hardware::felica::V1_0::implementation::FelicaDevice;

int main() {
    ALOGD("vendor.vosk.hardware.storagedevice is starting");
    // The pool holds one thread, and callerWillJoin makes it this one, so calls are served one
    // after another once joinRpcThreadpool runs.
    configureRpcThreadpool(1, true /*callerWillJoin*/);
    sp<IFelicaDevice> service = new FelicaDevice();
    ::android::status_t status = service->registerAsService("voskStor1");
    ALOGD("vendor.vosk.hardware.storagedevice is starting -- No vosk securestore handle ");
    LOG_ALWAYS_FATAL_IF(status != OK, "Error while registering eSE power manager service: %d",
                        status);
    joinRpcThreadpool();
    service = nullptr;
    return 0;
}
