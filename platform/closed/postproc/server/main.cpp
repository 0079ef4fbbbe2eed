// The display post-processing service of the simulated device. It answers every command with
// success and "ok", appending the command as a line to "/data/vendor/display/postproc_commands"
// (which keeps the latest commands, as many as a stand-in's record file holds); while
// "/data/vendor/display/postproc_fail" exists, it answers ERROR instead (the command is recorded
// all the same).

#define LOG_TAG "vendor.display.postproc@1.0-service"

#include <device/path.h>
#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <standin/record.h>
#include <vendor/display/postproc/1.0/IDisplayPostproc.h>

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
            standin::appendLine(kRecord, cmd.c_str());
            fail = device::existsDevice(kFail);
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
    device::makeDirectories("/data/vendor/display");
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
