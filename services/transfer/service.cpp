// Hosts one VendorTransfer on a thread that main starts and waits for. That thread sets up the RPC
// pool, creates the object and joins the pool; should it end or fail to start, main sleeps in a
// loop, keeping the process alive.
#define LOG_TAG "VENDOR_TRANSFER"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VendorTransfer.h"

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::nuvex::hardware::transfer::V1_0::implementation::VendorTransfer;

namespace {

int cpp_main() {
    ALOGI("vendor transfer runs");
    // Replaces the size of 1 set by transferService, before the new object registers itself.
    configureRpcThreadpool(20, true /* callerWillJoin */);
    sp<VendorTransfer> transfer = new VendorTransfer("ATMWiFiHidlServer");
    joinRpcThreadpool();
    transfer.clear();
    return 0;
}

void* transferService(void* data) {
    ALOGI("transferService - data:%p", data);
    configureRpcThreadpool(1, true /* callerWillJoin */);
    cpp_main();
    joinRpcThreadpool();
    ALOGI("transferService - ret:%d", 0);
    return nullptr;
}

}  // namespace

int main() {
    umask(0);
    ALOGI("transferService 6.8 doing");
    pthread_t thread;
    if (pthread_create(&thread, nullptr, transferService, nullptr) == 0) {
        pthread_join(thread, nullptr);
    }
    for (;;) {
        ALOGD("transferService loop");
        sleep(2000);
    }
}
