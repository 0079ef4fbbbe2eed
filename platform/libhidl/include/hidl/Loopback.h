#pragma once
// Test support: a proxy for a local object whose calls travel through real parcels (written,
// flattened, validated and rebuilt as a transport would) and the package's stub, all in this
// process. Binders crossing it turn into loopback proxies; descriptors of native handles are
// duplicated as if passed to another process. Oneway calls run before transact returns.

#include <android/hidl/base/1.0/BpHwBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hwbinder/BpHwBinder.h>

namespace android {
namespace hardware {
namespace details {

// A proxy binder for target, reached through the loopback.
sp<IBinder> makeLoopbackBinder(const sp<IBinder>& target);

template <typename I>
sp<I> loopbackProxy(const sp<I>& impl) {
    using ::android::hidl::base::V1_0::BpHwBase;
    using ::android::hidl::base::V1_0::IBase;
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    if (stub == nullptr) return nullptr;
    sp<IBase> remote = new BpHwBase(makeLoopbackBinder(stub));
    Return<sp<I>> cast = I::castFrom(remote);
    if (!cast.isOk()) return nullptr;
    return static_cast<sp<I>>(cast);
}

}  // namespace details
}  // namespace hardware
}  // namespace android
