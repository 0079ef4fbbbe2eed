#pragma once
// Transaction codes of the base interface's own operations. They lie above every package's
// method codes (which run from 1 up) and below the last call code, so they cannot clash.

#include <android/hidl/base/1.0/IBase.h>
#include <stdint.h>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

enum BaseTransaction : uint32_t {
    kInterfaceChain = 0x0f000001,
    kDebug = 0x0f000002,
    kInterfaceDescriptor = 0x0f000003,
    kGetHashChain = 0x0f000004,
    kSetHALInstrumentation = 0x0f000005,  // oneway
    kPing = 0x0f000006,
    kGetDebugInfo = 0x0f000007,
    kNotifySyspropsChanged = 0x0f000008,  // oneway
};

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
