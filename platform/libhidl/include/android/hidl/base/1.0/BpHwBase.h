/*
 * Stands in for a remote object: a call on it becomes a transaction on the binder it was built
 * with. The virtual methods serve IBase itself, while the statics let proxies of other interfaces
 * reuse the same base operations. Death links are the exception: they have no transaction code and
 * no static, and rest on state kept in this object, the list of recipients and its mutex.
 */
#pragma once
// Proxy of the base interface: the base operations of every proxy go through its statics.

#include <android/hidl/base/1.0/IHwBase.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/IInterface.h>

#include <mutex>
#include <vector>

namespace android {
namespace hardware {
// Declared but not defined here, because the list below holds it only through sp. Code that
// creates recipients or changes the list needs the full type from HidlBinderSupport.h.
struct hidl_binder_death_recipient;
}  // namespace hardware

namespace hidl {
namespace base {
namespace V1_0 {

struct BpHwBase : public ::android::hardware::BpInterface<IBase>,
                  public ::android::hardware::details::HidlInstrumentor {
    // The binder is the remote end; fromBinder builds a proxy this way for a non-null binder that
    // is not a stub of this process.
    explicit BpHwBase(const ::android::sp<::android::hardware::IBinder>& _hidl_impl);

    typedef IBase Pure;

    // Overrides the false of IBase. wrapPassthroughInternal returns a remote object as it is, and
    // getOrCreateCachedBinder uses a proxy's own remote binder instead of making a stub.
    bool isRemote() const override { return true; }

    // The calling proxy comes as two pointers, its IInterface and its HidlInstrumentor, because a
    // proxy of another interface need not derive from BpHwBase and shares only these two bases
    // with it.
    static ::android::hardware::Return<void> _hidl_interfaceChain(
        ::android::hardware::IInterface* _hidl_this,
        ::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor,
        interfaceChain_cb _hidl_cb);
    static ::android::hardware::Return<void> _hidl_debug(
        ::android::hardware::IInterface* _hidl_this,
        ::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor,
        const ::android::hardware::hidl_handle& fd,
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& options);
    static ::android::hardware::Return<void> _hidl_interfaceDescriptor(
        ::android::hardware::IInterface* _hidl_this,
        ::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor,
        interfaceDescriptor_cb _hidl_cb);
    static ::android::hardware::Return<void> _hidl_getHashChain(
        ::android::hardware::IInterface* _hidl_this,
        ::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor,
        getHashChain_cb _hidl_cb);
    static ::android::hardware::Return<void> _hidl_setHALInstrumentation(
        ::android::hardware::IInterface* _hidl_this,
        ::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<void> _hidl_ping(
        ::android::hardware::IInterface* _hidl_this,
        ::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<void> _hidl_getDebugInfo(
        ::android::hardware::IInterface* _hidl_this,
        ::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor,
        getDebugInfo_cb _hidl_cb);
    static ::android::hardware::Return<void> _hidl_notifySyspropsChanged(
        ::android::hardware::IInterface* _hidl_this,
        ::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor);

    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> debug(
        const ::android::hardware::hidl_handle& fd,
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& options) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;
    ::android::hardware::Return<void> getHashChain(getHashChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> setHALInstrumentation() override;
    ::android::hardware::Return<bool> linkToDeath(
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient,
        uint64_t cookie) override;
    ::android::hardware::Return<void> ping() override;
    ::android::hardware::Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb) override;
    ::android::hardware::Return<void> notifySyspropsChanged() override;
    ::android::hardware::Return<bool> unlinkToDeath(
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient) override;

  protected:
    // RefBase runs this when the last strong reference goes, while the members below still exist.
    void onLastStrongRef(const void* id) override;

  private:
    std::mutex _hidl_mMutex;
    // Binder keeps only weak references to death recipients, so these strong ones keep the links
    // working. Each recipient refers back to the proxy and to the client's object weakly, which
    // avoids a cycle that would keep the proxy alive for good.
    std::vector<::android::sp<::android::hardware::hidl_binder_death_recipient>>
        _hidl_mDeathRecipients;
};

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
