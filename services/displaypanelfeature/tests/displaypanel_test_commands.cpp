// Sends the display-panel service's test commands to "dp.service", as the vndservice tool
// would:
//
//   displaypanel_test_commands <count>         "6 i32 0" (a feature read) <count> times; fails
//                                              when one is not answered with 1
//   displaypanel_test_commands set <values>    one "6 i32 1" with that many values, 1000 and
//                                              up; fails when it is not answered with 0

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace android;

int main(int argc, char** argv) {
    const bool set = argc > 2 && strcmp(argv[1], "set") == 0;
    int count = argc > 1 ? atoi(argv[set ? 2 : 1]) : 1;
    sp<IBinder> dp = defaultServiceManager()->checkService(String16("dp.service"));
    if (dp == nullptr) {
        fprintf(stderr, "no dp.service\n");
        return 1;
    }
    if (set) {
        Parcel data, reply;
        data.writeInt32(1);
        for (int i = 0; i < count; ++i) data.writeInt32(1000 + i);
        status_t status = dp->transact(6, data, &reply);
        int32_t answer = reply.readInt32();
        fprintf(stderr, "status %d, answer %d\n", status, answer);
        return status == OK && answer == 0 ? 0 : 1;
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
