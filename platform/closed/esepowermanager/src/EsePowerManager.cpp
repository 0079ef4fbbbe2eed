// Answers each power call from small device files instead of real hardware. A call takes the one
// lock, reads or writes the state file, and passes its answer through record, which logs it and
// hands it back as the return value. The lock keeps a state change and its event line together
// when calls overlap.
#define LOG_TAG "esepowermanager"

#include <device/path.h>
#include <esepowermanager/EsePowerManager.h>
#include <fcntl.h>
#include <log/log.h>
#include <standin/record.h>
#include <stdlib.h>
#include <unistd.h>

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

// A missing or unreadable file counts as 0. The buffer starts zeroed and the read leaves its last
// byte alone, so strtol finds an end.
int32_t readState() {
    device::Fd fd(device::openFile(kStatePath, O_RDONLY));
    char text[16] = {};
    if (!fd.ok() || read(fd.get(), text, sizeof(text) - 1) < 0) return 0;
    return static_cast<int32_t>(strtol(text, nullptr, 10));
}

void writeState(int32_t state) {
    std::string text = std::to_string(state) + "\n";
    device::Fd fd(device::openFile(kStatePath, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    // The first open fails while the directory doesn't exist yet, so it is made and the open tried
    // once more.
    if (!fd.ok() && device::makeDirectories(kStateDir)) {
        fd = device::Fd(device::openFile(kStatePath, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    }
    if (fd.ok() && write(fd.get(), text.data(), text.size()) < 0) ALOGE("cannot keep the state");
}

int32_t record(const char* call, int32_t answer) {
    standin::appendLine(kEventsPath, std::string(call) + " " + std::to_string(answer));
    ALOGD("%s -> %d", call, answer);
    return answer;
}

}  // namespace

Return<int32_t> EsePowerManager::powerOn(const sp<IBase>& token) {
    std::lock_guard<std::mutex> l(gLock);
    // A client without a token could never be told apart from another one.
    if (token == nullptr) return record("powerOn", -1);
    if (device::existsDevice(kRefusePath)) return record("powerOn", 0);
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
