#include "ThermalNodes.h"

#include <ctype.h>
#include <device/path.h>
#include <fcntl.h>
#include <unistd.h>

namespace vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation {

namespace {
constexpr const char* kFlashNode = "/proc/qcom_flash";
constexpr int kFlashOn = 5;
constexpr size_t kReadSize = 32;
}  // namespace

bool readsAsFive(const char* text, size_t size) {
    size_t i = 0;
    while (i < size && isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Saturates instead of overflowing: anything past a few digits is not 5 anyway.
    int value = 0;
    for (; i < size && isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value <= kFlashOn) value = value * 10 + (text[i] - '0');
    }
    return !negative && value == kFlashOn;
}

int32_t readCameraStatus() {
    int fd = device::openFile(kFlashNode, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    if (lseek(fd, 0, SEEK_SET) < 0) {
        close(fd);
        return 0;
    }
    char buf[kReadSize] = {};
    ssize_t size = read(fd, buf, sizeof(buf));
    close(fd);
    if (size < 1) return 0;
    // A full buffer has no terminator, so the text is bounded by the bytes read.
    return readsAsFive(buf, static_cast<size_t>(size)) ? 1 : 0;
}

}  // namespace vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation
