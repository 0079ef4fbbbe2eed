#define LOG_TAG "esepowermanager"

#include <device/path.h>
#include <esepowermanager/EsePowerManager.h>
#include <log/log.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace vendor {
namespace qti {
namespace esepowermanager {
namespace V1_0 {
namespace implementation {

using ::android::sp;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;

namespace {

std::mutex gLock;

int32_t readState() {
    std::ifstream in(device::path(kStatePath));
    int32_t state = 0;
    if (in) in >> state;
    return state;
}

void writeState(int32_t state) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(device::path(kStatePath)).parent_path(),
                                        ec);
    std::ofstream(device::path(kStatePath), std::ios::trunc) << state << "\n";
}

int32_t record(const char* call, int32_t answer) {
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(device::path(kEventsPath)).parent_path(), ec);
    std::ofstream(device::path(kEventsPath), std::ios::app) << call << " " << answer << "\n";
    ALOGD("%s -> %d", call, answer);
    return answer;
}

}  // namespace

Return<int32_t> EsePowerManager::powerOn(const sp<IBase>& token) {
    std::lock_guard<std::mutex> l(gLock);
    // A client without a token could never be told apart from another one.
    if (token == nullptr) return record("powerOn", -1);
    if (std::filesystem::exists(device::path(kRefusePath))) return record("powerOn", 0);
    writeState(1);
    return record("powerOn", 1);
}

Return<int32_t> EsePowerManager::powerOff() {
    std::lock_guard<std::mutex> l(gLock);
    writeState(0);
    return record("powerOff", 0);
}

Return<int32_t> EsePowerManager::getState() {
    std::lock_guard<std::mutex> l(gLock);
    return record("getState", readState());
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace esepowermanager
}  // namespace qti
}  // namespace vendor
