// A client of the tuning service for its tests: registers its callbacks under the given number
// of handles, each the given number of times, says so, and waits to be ended, its
// registrations still in place.
//
//   tqm_test_client <handles> <times>

#include <hidl/HidlTransportSupport.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <vendor/murel/hardware/tqm/2.0/ITqm.h>
#include <vendor/murel/hardware/tqm/2.0/ITqmCallbacks.h>

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::vendor::murel::hardware::tqm::V2_0::ITqm;
using ::vendor::murel::hardware::tqm::V2_0::ITqmCallbacks;

struct Callbacks : ITqmCallbacks {
    Return<void> onZorpParamUpdate(const hidl_vec<uint8_t>&) override { return {}; }
};

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    int handles = atoi(argv[1]);
    int times = atoi(argv[2]);
    ::android::hardware::configureRpcThreadpool(1, false);
    sp<ITqm> tqm = ITqm::getService("default");
    if (tqm == nullptr) {
        fprintf(stderr, "no tuning service\n");
        return 1;
    }
    sp<Callbacks> callbacks = new Callbacks();
    for (int t = 0; t < times; ++t) {
        for (int h = 0; h < handles; ++h) {
            if (!tqm->registerEffectClient(callbacks, 1, static_cast<uint64_t>(h)).isOk()) return 1;
        }
    }
    fprintf(stderr, "registered\n");
    for (;;) pause();
}
