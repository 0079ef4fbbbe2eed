// A stand-in of the data-collection service for the soak's own check: registers
// ICommonDcsHalService as "commondcsservice" and answers every report.
//
//   soak_stand_in [--keep BYTES]
//
// Test control: --keep keeps that many bytes of every report for the life of the process, as a
// service that leaks would, so that the soak can be seen to mark it (nothing is kept without it).

#define LOG_TAG "soak_stand_in"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <stdlib.h>
#include <string.h>
#include <vendor/nuvex/hardware/commondcs/1.0/ICommonDcsHalService.h>

#include <mutex>
#include <string>
#include <vector>

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::vendor::nuvex::hardware::commondcs::V1_0::ICommonDcsHalService;
using ::vendor::nuvex::hardware::commondcs::V1_0::StringPair;

namespace {

struct StandIn : ICommonDcsHalService {
    explicit StandIn(size_t keep) : mKeep(keep) {}

    Return<uint32_t> notifyMsgToCommonDcs(const hidl_vec<StringPair>&, const hidl_string& first,
                                          const hidl_string&) override {
        if (mKeep > 0) {
            std::lock_guard<std::mutex> lock(mLock);
            mKept.emplace_back(mKeep, first.size() > 0 ? first.c_str()[0] : 'k');
        }
        return 0;
    }

  private:
    const size_t mKeep;
    std::mutex mLock;
    std::vector<std::string> mKept;
};

}  // namespace

int main(int argc, char** argv) {
    size_t keep = 0;
    if (argc == 3 && strcmp(argv[1], "--keep") == 0) {
        keep = strtoul(argv[2], nullptr, 10);
    } else if (argc != 1) {
        fprintf(stderr, "usage: %s [--keep BYTES]\n", argv[0]);
        return 64;
    }
    ::android::hardware::configureRpcThreadpool(2, true /* callerWillJoin */);
    sp<StandIn> service = new StandIn(keep);
    if (service->registerAsService("commondcsservice") != ::android::OK) {
        ALOGE("cannot register commondcsservice");
        return 1;
    }
    ::android::hardware::joinRpcThreadpool();
    return 1;
}
