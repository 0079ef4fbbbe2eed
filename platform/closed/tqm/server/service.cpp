#define LOG_TAG "vendor.murel.hardware.tqm@2.0-service"

// The tuning service of a simulated device. SIGUSR1 stands for a tuning change made with the
// maker's tools: the stored 'iea' moves to its next value and every client is told.

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "Tqm.h"

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using ::vendor::murel::hardware::tqm::V2_0::implementation::Tqm;

namespace {
constexpr int32_t code(const char (&c)[5]) {
    return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24;
}
}  // namespace

int main() {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

    configureRpcThreadpool(2, true /* callerWillJoin */);
    sp<Tqm> tqm = new Tqm();
    tqm->setProfile(2);
    tqm->setProfileName(0, "Dynamic");
    tqm->setTuningList(0, {'D', 'y', 'n', 'a', 'm', 'i', 'c', 0, 'M', 'u', 's', 'i', 'c', 0});
    tqm->storeParam(0x40000000, code("deon"), {1});
    tqm->storeParam(0x40000000, code("iea\0"), {7});
    tqm->storeParam(2, code("dom\0"), {1, 0, 1});
    tqm->storeParam(8, code("geon"), {1});
    if (tqm->registerAsService() != ::android::OK) {
        ALOGE("tuning service registration failed");
        return 1;
    }
    std::thread([tqm, usr1] {
        int iea = 7;
        for (;;) {
            int sig = 0;
            if (sigwait(&usr1, &sig) != 0) continue;
            iea = iea == 7 ? 11 : iea == 11 ? 13 : 7;
            tqm->storeParam(0x40000000, code("iea\0"), {iea});
            ALOGI("announced update to %d clients", tqm->announceUpdate());
        }
    }).detach();
    joinRpcThreadpool();
    return 0;
}
