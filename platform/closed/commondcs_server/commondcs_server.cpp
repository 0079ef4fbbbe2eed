// Stand-in of the data-collection service that lies outside the system: it registers
// ICommonDcsHalService as "commondcsservice" and appends every report it receives, one line each,
// to /data/commondcs/reports of the device: "<first> <second> <key>=<value>...".

#define LOG_TAG "commondcs_server"

#include <device/path.h>
#include <fcntl.h>
#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/commondcs/1.0/ICommonDcsHalService.h>

#include <mutex>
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

constexpr const char* kReportDir = "/data/commondcs";
constexpr const char* kReports = "/data/commondcs/reports";

struct CommonDcs : ICommonDcsHalService {
    std::mutex lock;

    Return<uint32_t> notifyMsgToCommonDcs(const hidl_vec<StringPair>& pairs,
                                          const hidl_string& first,
                                          const hidl_string& second) override {
        std::string line = std::string(first) + " " + std::string(second);
        for (const auto& p : pairs) line += " " + std::string(p.key) + "=" + std::string(p.value);
        line += "\n";
        ALOGI("report: %s", line.c_str());
        std::lock_guard<std::mutex> guard(lock);
        mkdir(device::path("/data").c_str(), 0755);
        mkdir(device::path(kReportDir).c_str(), 0755);
        int fd = open(device::path(kReports).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                      0644);
        if (fd < 0) return 1;
        bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(fd);
        return ok ? 0 : 1;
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
