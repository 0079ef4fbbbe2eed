// Starts the crypto-engine service: the start-up command goes out first, then registration as
// "default" opens it to clients.
#define LOG_TAG "cryptoeng_hidl"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>

#include "cryptoeng_hidl.h"

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;

int main() {
    ALOGE("cryptoeng service starting");
    sp<cryptoeng_hidl> service = new cryptoeng_hidl();
    service->cryptoeng_init();
    configureRpcThreadpool(1, false /* callerWillJoin */);
    ::android::status_t status = service->registerAsService("default");
    if (status != ::android::OK) {
        ALOGE("Cannot register cryptoeng HAL service error=%d", status);
        return -1;
    }
    joinRpcThreadpool();
    // Joining the pool does not normally return, so getting here counts as a failure.
    return -1;
}
