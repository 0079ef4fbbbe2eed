#pragma once
// Power-supply and charger node access of the charger service: open, one read or write, close.

#include <stdint.h>

#include <string>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace charger {
namespace V1_0 {
namespace implementation {

// Results that stand for a failure instead of a node's value.
constexpr int32_t kNodeOpenFailed = INT32_MIN;       // 0x80000000
constexpr int32_t kNodeReadFailed = INT32_MIN + 2;   // 0x80000002
constexpr int32_t kNodeWriteFailed = INT32_MIN + 3;  // 0x80000003

// Longest value a setter writes.
constexpr size_t kMaxSetterLength = 16;

// The node's decimal value from one read of up to 16 bytes, clamped to the int32 range; 0 when
// the bytes read do not start with a number.
int32_t readNodeNumber(const char* node);

struct NodeText {
    int32_t count;     // bytes read, or a failure value
    std::string text;  // the bytes read up to the first zero byte; empty on failure
};

// One read of up to 20 bytes.
NodeText readNodeText(const char* node);

// Writes value (up to its first zero byte, 1 to 16 bytes) once to an existing node. Returns the
// byte count, -1 for a value of the wrong length, or a failure value.
int32_t writeNodeValue(const char* node, const std::string& value);

}  // namespace implementation
}  // namespace V1_0
}  // namespace charger
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
