// A client of the eID service for the process tests: runs snap the given number of times and
// reports how many were answered with status 0.
//
//   eid_test_client <commands>

#include <stdio.h>
#include <stdlib.h>
#include <vendor/nuvex/hardware/eid/1.0/IEidDevice.h>

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::eid::V1_0::EidStatus;
using ::vendor::nuvex::hardware::eid::V1_0::IEidDevice;

int main(int argc, char** argv) {
    int commands = argc > 1 ? atoi(argv[1]) : 1;
    sp<IEidDevice> eid = IEidDevice::getService("default");
    if (eid == nullptr) {
        fprintf(stderr, "no eID service\n");
        return 1;
    }
    int answered = 0;
    for (int i = 0; i < commands; ++i) {
        EidStatus status = EidStatus::FAILURE;
        if (!eid->snap([&](const hidl_vec<uint8_t>&, EidStatus s) { status = s; }).isOk()) break;
        if (status == EidStatus::SUCCESS) ++answered;
    }
    fprintf(stderr, "answered %d of %d\n", answered, commands);
    return answered == commands ? 0 : 1;
}
