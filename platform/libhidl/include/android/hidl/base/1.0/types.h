/*
 * Describes a serving process in a struct whose layout is pinned, so that 32-bit and 64-bit
 * processes agree on it.
 */
#pragma once

#include <hidl/HidlSupport.h>
#include <stddef.h>
#include <stdint.h>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

struct DebugInfo final {
    enum class Architecture : int32_t {
        UNKNOWN = 0,
        IS_64BIT = 1,
        IS_32BIT = 2,
    };

    int32_t pid;
    // A 32-bit build may align uint64_t to 4; forcing 8 leaves bytes 4 to 7 as padding after pid.
    uint64_t ptr __attribute__((aligned(8)));
    Architecture arch;
};

static_assert(offsetof(DebugInfo, pid) == 0, "wrong offset");
static_assert(offsetof(DebugInfo, ptr) == 8, "wrong offset");
static_assert(offsetof(DebugInfo, arch) == 16, "wrong offset");
static_assert(sizeof(DebugInfo) == 24, "wrong size");
static_assert(alignof(DebugInfo) == 8, "wrong alignment");

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
