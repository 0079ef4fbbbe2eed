// Sends the display-panel service's test command "6 i32 0" (a feature read) to "dp.service"
// the given number of times, as the vndservice tool would, and reports how many were not
// answered with 1.
//
//   displaypanel_test_commands <count>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <stdio.h>
#include <stdlib.h>

using namespace android;

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 1;
    sp<IBinder> dp = defaultServiceManager()->checkService(String16("dp.service"));
    if (dp == nullptr) {
        fprintf(stderr, "no dp.service\n");
        return 1;
    }
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        Parcel data, reply;
        data.writeInt32(0);
        failed += dp->transact(6, data, &reply) != OK || reply.readInt32() != 1;
    }
    fprintf(stderr, "failed %d of %d\n", failed, count);
    return failed == 0 ? 0 : 1;
}
