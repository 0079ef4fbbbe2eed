#include "RpmhNodes.h"

#include <device/path.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <string.h>
#include <unistd.h>

namespace vendor::nuvex::hardware::rpmh::V1_0::implementation {

namespace {

int32_t readFrom(int fd, const char* shownPath, char* buf) {
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_DEBUG, nullptr, "open %s failed! err:%s", shownPath,
                            strerror(errno));
        return kOpenFailed;
    }
    ssize_t size = read(fd, buf, kStatsBufferSize);
    int32_t result = static_cast<int32_t>(size);
    if (size < 0) {
        __android_log_print(ANDROID_LOG_DEBUG, nullptr, "read no content! size:%d",
                            static_cast<int>(size));
        result = kReadFailed;
    }
    close(fd);
    return result;
}

StatsText toStatsText(int32_t count, char* buf) {
    size_t length = strnlen(buf, kStatsBufferSize);
    for (size_t i = 0; i < length; ++i) {
        if (buf[i] == '\n') buf[i] = ',';
    }
    return StatsText{count, std::string(buf, length)};
}

}  // namespace

// A caller may name a FIFO or a device: never let the open or the read wait on it, since the
// pool has a single thread.
// The caller lives on the same device: its path names a file of the device, never one of the
// host (a relative one from the service's working directory, the device's root), and no link
// leads it out of the device.
int32_t getStringFromFile(const char* path, char* buf) {
    return readFrom(device::openDevice(path, O_RDONLY | O_NONBLOCK), path, buf);
}

StatsText readDeviceNode(const char* devicePath) {
    char buf[kStatsBufferSize] = {};
    int fd = device::openFile(devicePath, O_RDONLY | O_CLOEXEC);
    int32_t count = readFrom(fd, devicePath, buf);
    return toStatsText(count, buf);
}

StatsText readCallerPath(const char* path) {
    char buf[kStatsBufferSize] = {};
    int32_t count = getStringFromFile(path, buf);
    return toStatsText(count, buf);
}

}  // namespace vendor::nuvex::hardware::rpmh::V1_0::implementation
