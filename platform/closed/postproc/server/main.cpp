// The display post-processing service of the simulated device. It answers every command with
// success and "ok", appending the command as a line to "/data/vendor/display/postproc_commands";
// while "/data/vendor/display/postproc_fail" exists, it answers ERROR instead (the command is
// recorded all the same).

#define LOG_TAG "vendor.display.postproc@1.0-service"

#include <device/path.h>
#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <unistd.h>
#include <vendor/display/postproc/1.0/IDisplayPostproc.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::vendor::display::postproc::V1_0::IDisplayPostproc;
using ::vendor::display::postproc::V1_0::Result;

constexpr const char* kRecord = "/data/vendor/display/postproc_commands";
constexpr const char* kFail = "/data/vendor/display/postproc_fail";

struct Postproc : IDisplayPostproc {
    Return<void> sendPostprocCommand(const hidl_string& cmd, sendPostprocCommand_cb cb) override {
        bool fail;
        {
            std::lock_guard<std::mutex> l(mLock);
            std::ofstream(device::path(kRecord), std::ios::app) << cmd.c_str() << "\n";
            fail = access(device::path(kFail).c_str(), F_OK) == 0;
        }
        ALOGI("command '%s': %s", cmd.c_str(), fail ? "failed" : "done");
        if (fail) {
            cb(Result::ERROR, "failed");
        } else {
            cb(Result::OK, "ok");
        }
        return Void();
    }

    std::mutex mLock;
};

}  // namespace

int main() {
    std::error_code ec;
    std::filesystem::create_directories(device::path("/data/vendor/display"), ec);
    ::android::hardware::configureRpcThreadpool(1, true);
    sp<IDisplayPostproc> service = new Postproc();
    ::android::status_t err = service->registerAsService("default");
    if (err != ::android::OK) {
        ALOGE("cannot register: %d", err);
        return 1;
    }
    ::android::hardware::joinRpcThreadpool();
    return 1;
}
