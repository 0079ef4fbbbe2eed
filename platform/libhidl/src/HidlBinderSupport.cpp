/*
 * Joins HIDL values and interfaces to the binder layer. Handles and call statuses are written to
 * parcels and read back in matching layouts, and a binder's death notice is passed on to a HIDL
 * recipient. getOrCreateCachedBinder finds the binder behind an interface, whether proxy or local
 * object, and interfacesEqual relies on it to compare proxies.
 */
#include <hidl/HidlBinderSupport.h>
#include <string.h>

namespace android {
namespace hardware {

using ::android::hidl::base::V1_0::BnHwBase;
using ::android::hidl::base::V1_0::IBase;

status_t writeEmbeddedToParcel(const hidl_handle& handle, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset) {
    // kOffsetOfNativeHandle is 0, so a handle at offset 24 of its parent is recorded at 24. The
    // reader must add the same constant to find it.
    return parcel->writeEmbeddedNativeHandle(handle.getNativeHandle(), parentHandle,
                                             parentOffset + hidl_handle::kOffsetOfNativeHandle);
}

status_t readEmbeddedFromParcel(const hidl_handle& handle, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset) {
    const native_handle_t* nh = nullptr;
    status_t err = parcel.readNullableEmbeddedNativeHandle(
        parentHandle, parentOffset + hidl_handle::kOffsetOfNativeHandle, &nh);
    if (err != OK) return err;
    details::WireAccess::pointHandle(handle, nh);
    return OK;
}

status_t writeToParcel(const Status& status, Parcel* parcel) {
    // The message follows the code only for an exception: a good status is a single int32, and
    // readFromParcel stops after it.
    status_t err = parcel->writeInt32(status.exceptionCode());
    if (err != OK || status.isOk()) return err;
    return parcel->writeCString(status.exceptionMessage());
}

status_t readFromParcel(Status* status, const Parcel& parcel) {
    int32_t exception = 0;
    status_t err = parcel.readInt32(&exception);
    if (err != OK) return err;
    if (exception == Status::EX_NONE) {
        *status = Status::ok();
        return OK;
    }
    const char* message = nullptr;
    err = parcel.readCString(&message);
    if (err != OK) return err;
    status->setException(exception, message);
    return OK;
}

hidl_binder_death_recipient::hidl_binder_death_recipient(const sp<hidl_death_recipient>& recipient,
                                                         uint64_t cookie, const sp<IBase>& base)
    : mRecipient(recipient), mCookie(cookie), mBase(base) {}

void hidl_binder_death_recipient::binderDied(const wp<IBinder>& /*who*/) {
    // The recipient is held weakly, so if it is gone by now the notice is dropped.
    sp<hidl_death_recipient> recipient = mRecipient.promote();
    if (recipient != nullptr) recipient->serviceDied(mCookie, mBase);
}

wp<hidl_death_recipient> hidl_binder_death_recipient::getRecipient() { return mRecipient; }

sp<IBinder> getOrCreateCachedBinder(IBase* ifacePtr) {
    if (ifacePtr == nullptr) return nullptr;
    if (ifacePtr->isRemote()) {
        // A proxy already has its binder, so it needs neither a descriptor nor a map entry.
        auto* proxy = dynamic_cast<BpHwRefBase*>(ifacePtr);
        return proxy != nullptr ? proxy->remote() : nullptr;
    }
    std::string descriptor;
    Return<void> ret =
        ifacePtr->interfaceDescriptor([&](const hidl_string& d) { descriptor = std::string(d); });
    if (!ret.isOk() || descriptor.empty()) return nullptr;

    // One stub per object: look up and create under the map's lock.
    auto lock = details::gBnMap.lock();
    // The map holds weak references: a stub that has since been destroyed fails to promote, and
    // the new one made below replaces its entry.
    sp<IBinder> stub = details::gBnMap.getLocked(ifacePtr, nullptr).promote();
    if (stub == nullptr) {
        auto factory = details::getBnConstructorMap().get(descriptor, nullptr);
        if (factory) {
            stub = factory(static_cast<void*>(ifacePtr));
        } else if (descriptor == IBase::descriptor) {
            // An object of the base interface alone (a client's token) has the base stub.
            stub = new BnHwBase(ifacePtr);
        } else {
            return nullptr;
        }
        BHwBinder* local = stub != nullptr ? stub->localBinder() : nullptr;
        if (local == nullptr) return nullptr;
        details::gBnMap.setLocked(ifacePtr, wp<BHwBinder>(local));
    }
    return stub;
}

bool interfacesEqual(const sp<IBase>& left, const sp<IBase>& right) {
    if (left == right) return true;
    if (left == nullptr || right == nullptr || !left->isRemote() || !right->isRemote()) {
        return false;
    }
    // Two proxies can be separate objects over one binder, so the binders are compared. A local
    // object equals only itself, which the pointer test above has settled.
    return getOrCreateCachedBinder(left.get()) == getOrCreateCachedBinder(right.get());
}

}  // namespace hardware
}  // namespace android
