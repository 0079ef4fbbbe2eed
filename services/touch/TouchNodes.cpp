/*
 * Turns a device number and a node flag into a path and a size, then does one read, write or
 * existence check on that node. All three operations start with getNodeFilePath, and a negative
 * result there ends them before a file is touched. No path or descriptor is kept between calls,
 * and the only shared data is the constant table.
 */
#include "TouchNodes.h"

#include <device/path.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <service_common/node_io.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace touch {
namespace V1_0 {
namespace implementation {

// Rows are found by flag and not by position, so 40 and 41 may stand before 16. A new row needs an
// unused flag, because the first match wins, and a higher kNodeCount. A count above the number of
// rows would add zeroed rows that match flag 0.
const nodeData nodeDataArray[kNodeCount] = {
    {1, "/proc/touchpanel/double_tap_enable", 256},
    {2, "/proc/touchpanel/coordinate", 256},
    {3, "/proc/touchpanel/baseline_test", 4096},
    {4, "/proc/touchpanel/calibration", 4096},
    {5, "/proc/touchpanel/nuvex_tp_direction", 256},
    {6, "/proc/touchpanel/nuvex_tp_limit_whitelist", 256},
    {7, "/proc/touchpanel/nuvex_tp_limit_enable", 256},
    {8, "/proc/touchpanel/kernel_grip_handle", 8192},
    {9, "/proc/touchpanel/report_rate_white_list", 256},
    {10, "/proc/touchpanel/charge_detect", 256},
    {11, "/proc/touchpanel/wireless_charge_detect", 256},
    {12, "/proc/touchpanel/headset_detect", 256},
    {13, "/proc/touchpanel/black_screen_test", 8192},
    {14, "/proc/touchpanel/baseline_result", 20480},
    {15, "/proc/touchpanel/black_screen_result", 20480},
    {40, "/proc/colorctrl/color_ctrl", 256},
    {41, "/proc/colorctrl/temperature", 256},
    {16, "/proc/touchpanel/tp_aging_test", 8192},
    {17, "/proc/touchpanel/debug_info/delta", 8192},
    {18, "/proc/touchpanel/debug_info/baseline", 8192},
    {19, "/proc/touchpanel/earsense/hover_selfdata", 8192},
    {20, "/proc/touchpanel/debug_info/health_monitor", 20480},
};

// Success is 0 for device 0 but the path's length for other devices, such as 35 for device 1 with
// flag 1, so callers must test for a negative result. An unknown flag leaves nodePath untouched.
int getNodeFilePath(int32_t deviceId, int32_t nodeFlag, nodeData* nodePath) {
    if (nodePath == nullptr) {
        ALOGE("Para NodePath is null");
        return -1;
    }
    const nodeData* entry = nullptr;
    for (const nodeData& candidate : nodeDataArray) {
        if (candidate.flag == nodeFlag) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        ALOGE("nodeFlag is not support");
        return -1;
    }
    if (deviceId == 0) {
        *nodePath = *entry;
        return 0;
    }
    // A further panel's node is the first panel's path with its number appended.
    nodePath->size = entry->size;
    // The flag field keeps the caller's value on this branch. The longest number, -2147483648,
    // needs 11 characters and a terminator, so a table path must leave 12 bytes free to avoid
    // being cut.
    return snprintf(nodePath->path, sizeof(nodePath->path), "%s%d", entry->path, deviceId);
}

int readInterface(const char* path, int32_t offset, void* buffer, int32_t size) {
    return readNodeOnce(nullptr, path, offset, buffer, size);
}

// The file is opened without O_CREAT or O_TRUNC, so a missing node is an error and old bytes
// beyond the written ones stay.
int writeInterface(const char* path, int32_t offset, const void* data, int32_t length) {
    int fd = device::openFile(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ALOGD("open %s failed! err:%s", path, strerror(errno));
        return -1;
    }
    if (lseek(fd, offset, SEEK_SET) < 0) {
        ALOGD("lseek failed! size:%d", -1);
        close(fd);
        return -1;
    }
    // A negative length would turn into a huge size_t, so it counts as a failed write and write is
    // not called.
    ssize_t count = length < 0 ? -1 : write(fd, data, static_cast<size_t>(length));
    if (count < 0) {
        ALOGD("write failed! size:%d", -1);
        close(fd);
        return -1;
    }
    ALOGD("write %d bytes", static_cast<int>(count));
    fsync(fd);
    close(fd);
    return static_cast<int>(count);
}

int32_t writeTouchNode(int32_t deviceId, int32_t nodeFlag, const std::string& data) {
    // The data ends at its first zero byte or at its size, so the five bytes ab\0cd are written as
    // two.
    size_t length = strnlen(data.c_str(), data.size());
    ALOGD("deviceId = %d,nodeFlag = %d,data = %s,len = %d", deviceId, nodeFlag, data.c_str(),
          static_cast<int>(length));
    nodeData node = {};
    if (getNodeFilePath(deviceId, nodeFlag, &node) < 0) return -1;
    return writeInterface(node.path, 0, data.c_str(), static_cast<int32_t>(length));
}

std::string readTouchNode(int32_t deviceId, int32_t nodeFlag) {
    ALOGD("deviceId = %d,nodeFlag = %d", deviceId, nodeFlag);
    nodeData node = {};
    if (getNodeFilePath(deviceId, nodeFlag, &node) < 0) return std::string();
    std::string buffer(static_cast<size_t>(node.size), '\0');
    int count = readInterface(node.path, 0, buffer.data(), node.size);
    // An empty node and a failed read both end here, so the caller cannot tell them apart.
    if (count <= 0) return std::string();
    // A node that fills the whole buffer leaves no terminator: keep to the bytes read.
    buffer.resize(static_cast<size_t>(count));
    size_t end = buffer.find('\0');
    if (end != std::string::npos) buffer.resize(end);
    return buffer;
}

// The answer is 1 or -1 and never 0, so it must not be used as a boolean.
int32_t touchNodeExists(int32_t deviceId, int32_t nodeFlag) {
    nodeData node = {};
    if (getNodeFilePath(deviceId, nodeFlag, &node) < 0) return -1;
    return device::existsDevice(node.path) ? 1 : -1;
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace touch
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
