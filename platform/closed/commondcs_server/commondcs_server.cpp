// Stand-in of the data-collection service that lies outside the system: it registers
// ICommonDcsHalService as "commondcsservice" and appends every report it receives, one line each,
// to /data/commondcs/reports of the device: "<first> <second> <key>=<value>...". The file keeps
// the latest reports, as many as a stand-in's record file holds.

#define LOG_TAG "commondcs_server"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <standin/record.h>
#include <vendor/nuvex/hardware/commondcs/1.0/ICommonDcsHalService.h>

#include <string>

using ::android::sp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::joinRpcThreadpool;
using ::android::hardware::Return;
using ::vendor::nuvex::hardware::commondcs::V1_0::ICommonDcsHalService;
using ::vendor::nuvex::hardware::commondcs::V1_0::StringPair;

namespace {

constexpr const char* kReports = "/data/commondcs/reports";

struct CommonDcs : ICommonDcsHalService {
    Return<uint32_t> notifyMsgToCommonDcs(const hidl_vec<StringPair>& pairs,
                                          const hidl_string& first,
                                          const hidl_string& second) override {
        std::string line = std::string(first) + " " + std::string(second);
        for (const auto& p : pairs) line += " " + std::string(p.key) + "=" + std::string(p.value);
        ALOGI("report: %s", line.c_str());
        return standin::appendLine(kReports, line) ? 0 : 1;
    }
};

}  // namespace

int main() {
    configureRpcThreadpool(2, true /* callerWillJoin */);
    sp<CommonDcs> service = new CommonDcs();
    ::android::status_t status = service->registerAsService("commondcsservice");
    if (status != ::android::OK) {
        ALOGE("cannot register commondcsservice: %d", status);
        return 1;
    }
    joinRpcThreadpool();
    return 1;
}
