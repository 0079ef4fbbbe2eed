#pragma once
// Parcel encodings of the runtime types, and the conversions between binders and interfaces.

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/Static.h>
#include <hidl/Status.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {

namespace details {
// count * each + extra, the size of the child a received header announces; where that wraps (as it
// may where size_t has 32 bits) a size no buffer has, so that the reader refuses the child as it
// does where the sum cannot wrap.
inline size_t childSize(size_t count, size_t each, size_t extra) {
    size_t size = 0;
    if (__builtin_mul_overflow(count, each, &size) || __builtin_add_overflow(size, extra, &size)) {
        return SIZE_MAX;
    }
    return size;
}
}  // namespace details

// Characters of a string: the child of its header at (parentHandle, parentOffset), with the
// terminating NUL. The reader checks the length and the terminator.
// The reader points the string at the characters where they lie in the parcel.
inline status_t writeEmbeddedToParcel(const hidl_string& string, Parcel* parcel,
                                      size_t parentHandle, size_t parentOffset) {
    return parcel->writeEmbeddedBuffer(string.c_str(), string.size() + 1, nullptr, parentHandle,
                                       parentOffset + hidl_string::kOffsetOfBuffer);
}
inline status_t readEmbeddedFromParcel(const hidl_string& string, const Parcel& parcel,
                                       size_t parentHandle, size_t parentOffset) {
    // The length is the sender's; the child must match it exactly, terminator included.
    size_t length = details::WireAccess::rawStringSize(string);
    const void* out = nullptr;
    status_t err =
        parcel.readEmbeddedBuffer(details::childSize(length, 1, 1), nullptr, parentHandle,
                                  parentOffset + hidl_string::kOffsetOfBuffer, &out);
    if (err != OK) return err;
    const char* chars = static_cast<const char*>(out);
    if (chars[length] != '\0') return BAD_VALUE;
    details::WireAccess::pointString(string, chars);
    return OK;
}

// The native handle held by a hidl_handle, as the child of its header.
status_t writeEmbeddedToParcel(const hidl_handle& handle, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset);
status_t readEmbeddedFromParcel(const hidl_handle& handle, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset);

// The element data of a vector, as the child of its header; the handle of that child comes
// back in *handle. Elements' own children are written and read by the caller.
template <typename T>
status_t writeEmbeddedToParcel(const hidl_vec<T>& vec, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset, size_t* handle) {
    return parcel->writeEmbeddedBuffer(vec.data(), sizeof(T) * vec.size(), handle, parentHandle,
                                       parentOffset + hidl_vec<T>::kOffsetOfBuffer);
}

// A vector with elements must have its data; an empty one may come without.
template <typename T>
status_t readEmbeddedFromParcel(const hidl_vec<T>& vec, const Parcel& parcel, size_t parentHandle,
                                size_t parentOffset, size_t* handle) {
    const void* out = nullptr;
    size_t count = details::WireAccess::rawVecSize(vec);
    status_t err = parcel.readNullableEmbeddedBuffer(
        details::childSize(count, sizeof(T), 0), handle, parentHandle,
        parentOffset + hidl_vec<T>::kOffsetOfBuffer, &out);
    if (err != OK) return err;
    if (out == nullptr && count > 0) return UNEXPECTED_NULL;
    details::WireAccess::pointVec(vec, out);
    return OK;
}

// Links a proxy's remote binder to a client's recipient: when the object dies, the recipient's
// serviceDied runs with the cookie and the proxy.
struct hidl_binder_death_recipient : IBinder::DeathRecipient {
    hidl_binder_death_recipient(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                                const sp<::android::hidl::base::V1_0::IBase>& base);
    void binderDied(const wp<IBinder>& who) override;
    wp<hidl_death_recipient> getRecipient();

  private:
    wp<hidl_death_recipient> mRecipient;
    uint64_t mCookie;
    wp<::android::hidl::base::V1_0::IBase> mBase;
};

status_t writeToParcel(const Status& status, Parcel* parcel);
status_t readFromParcel(Status* status, const Parcel& parcel);

// The binder that stands for an object: a proxy's remote binder, or the stub made (once per
// object, through the stub factory of its descriptor) for a local one. Null when none can be had.
sp<IBinder> getOrCreateCachedBinder(::android::hidl::base::V1_0::IBase* ifacePtr);

// The interface behind a received binder: null for null; a new proxy for a remote binder or a
// local binder that is not a stub; for a stub, its implementation when that implements IType,
// else null.
template <typename IType, typename ProxyType>
sp<IType> fromBinder(const sp<IBinder>& binderIface) {
    using ::android::hidl::base::V1_0::BnHwBase;
    using ::android::hidl::base::V1_0::IBase;
    if (binderIface.get() == nullptr) return nullptr;
    if (binderIface->localBinder() == nullptr || !binderIface->checkSubclass(IBase::descriptor)) {
        return new ProxyType(binderIface);
    }
    sp<IBase> base = static_cast<BnHwBase*>(binderIface.get())->getImpl();
    if (details::canCastInterface(base.get(), IType::descriptor).withDefault(false)) {
        return sp<IType>(static_cast<IType*>(base.get()));
    }
    return nullptr;
}

}  // namespace hardware
}  // namespace android
