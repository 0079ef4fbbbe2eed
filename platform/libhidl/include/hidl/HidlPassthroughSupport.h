#pragma once
// Passthrough wrappers for objects of this process.

#include <android/hidl/base/1.0/IBase.h>

namespace android {
namespace hardware {
namespace details {

// The object's passthrough wrapper, made by the wrapper factory of its descriptor; a remote
// object is returned as it is; null when no wrapper can be made.
sp<::android::hidl::base::V1_0::IBase> wrapPassthroughInternal(
    sp<::android::hidl::base::V1_0::IBase> iface);

template <typename IType>
sp<::android::hidl::base::V1_0::IBase> wrapPassthrough(sp<IType> iface) {
    return wrapPassthroughInternal(iface);
}

}  // namespace details
}  // namespace hardware
}  // namespace android
