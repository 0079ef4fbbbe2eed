/*
 * Reads and writes small kernel nodes in single operations, turning failures into reserved int32
 * values. Both readers fill a fixed stack buffer once and close the node before looking at the
 * result; the number reader then parses just the bytes received. The writer checks the length
 * before it opens anything, so a rejected value never touches the node.
 */
#include "ChargerNodes.h"

#include <device/path.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace charger {
namespace V1_0 {
namespace implementation {

namespace {

constexpr size_t kNumberReadSize = 16;
constexpr size_t kTextReadSize = 20;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Looks only at the count bytes read: a node that fills the buffer leaves no terminator.
int32_t parseNumber(const char* bytes, size_t count) {
    size_t i = 0;
    while (i < count && isSpace(bytes[i])) ++i;
    bool negative = false;
    // Compares the sign and steps past it in one expression; a plus is skipped and leaves the
    // number positive.
    if (i < count && (bytes[i] == '-' || bytes[i] == '+')) negative = bytes[i++] == '-';
    // Sixteen digits at most, so the magnitude fits; the kernel's number is clamped to int32.
    int64_t magnitude = 0;
    // Stops at the first byte that is no digit, so "42" with a newline gives 42, and "abc" or an
    // empty read gives 0.
    for (; i < count && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (bytes[i] - '0');
    }
    int64_t value = negative ? -magnitude : magnitude;
    // For example, "3000000000" comes back as 2147483647 instead of wrapping to a negative number.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

int32_t readNodeNumber(const char* node) {
    char buffer[kNumberReadSize] = {};
    int fd = device::openFile(node, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kNodeOpenFailed;
    ssize_t count = read(fd, buffer, sizeof(buffer));
    // Closing before the count is checked keeps the failure return from leaking the descriptor.
    close(fd);
    if (count < 0) return kNodeReadFailed;
    return parseNumber(buffer, static_cast<size_t>(count));
}

NodeText readNodeText(const char* node) {
    char buffer[kTextReadSize] = {};
    int fd = device::openFile(node, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {kNodeOpenFailed, std::string()};
    ssize_t count = read(fd, buffer, sizeof(buffer));
    close(fd);
    if (count < 0) return {kNodeReadFailed, std::string()};
    // Bounded by count because a full 20-byte read leaves no terminator. The returned count can
    // exceed the text: "ab", a zero byte and "cd" give 5 and "ab".
    size_t length = strnlen(buffer, static_cast<size_t>(count));
    return {static_cast<int32_t>(count), std::string(buffer, length)};
}

int32_t writeNodeValue(const char* node, const std::string& value) {
    size_t length = strnlen(value.c_str(), value.size());
    if (length == 0 || length > kMaxSetterLength) return -1;
    // Without O_CREAT, a node the kernel does not offer fails to open rather than being created as
    // a file.
    int fd = device::openFile(node, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return kNodeOpenFailed;
    ssize_t count = write(fd, value.data(), length);
    close(fd);
    if (count < 0) return kNodeWriteFailed;
    // A short write is reported by its smaller count and is not retried.
    return static_cast<int32_t>(count);
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace charger
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
