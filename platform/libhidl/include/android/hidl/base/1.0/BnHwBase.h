/*
 * Receives binder transactions for an interface and serves them on behalf of the implementation,
 * which it keeps alive through a strong reference. Each code in IHwBase.h has a static handler
 * here that gets the stub as an explicit argument, together with the request and reply parcels. In
 * the other direction, fromBinder asks checkSubclass and then fetches the implementation with
 * getImpl, so a binder that returns to its own process yields the object itself instead of a
 * proxy.
 */
#pragma once
// Stub base of every interface: serves the base operations' transactions.

#include <android/hidl/base/1.0/IHwBase.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

struct BnHwBase : public ::android::hardware::BHwBinder,
                  public ::android::hardware::details::HidlInstrumentor {
    // HidlInstrumentor has no default constructor, so this form has to supply the package and
    // interface names itself.
    explicit BnHwBase(const ::android::sp<IBase>& _hidl_impl);
    // For derived stubs, which pass the names of their own interface on to HidlInstrumentor.
    BnHwBase(const ::android::sp<IBase>& _hidl_impl, const std::string& HidlInstrumentor_package,
             const std::string& HidlInstrumentor_interface);
    ~BnHwBase() override;

    // Names the interface this stub serves, so that code handed only the stub type can reach it.
    typedef IBase Pure;

    ::android::status_t onTransact(uint32_t _hidl_code,
                                   const ::android::hardware::Parcel& _hidl_data,
                                   ::android::hardware::Parcel* _hidl_reply, uint32_t _hidl_flags,
                                   ::android::hardware::TransactCallback _hidl_cb) override;

    // fromBinder passes the address IBase::descriptor and, on true, casts the binder to BnHwBase
    // without a further check. A true answer for that address must therefore come only from
    // objects that really are BnHwBase.
    bool checkSubclass(const void* subclassID) const override;

    // Answered by the stub itself, without the implementation.
    virtual ::android::hardware::Return<void> ping();
    using getDebugInfo_cb = IBase::getDebugInfo_cb;
    // BnHwBase does not derive from IBase, so this and ping() are new virtuals of the stub and
    // override nothing in the interface.
    virtual ::android::hardware::Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb);

    static ::android::status_t _hidl_interfaceChain(BnHwBase* _hidl_this,
                                                    const ::android::hardware::Parcel& _hidl_data,
                                                    ::android::hardware::Parcel* _hidl_reply,
                                                    ::android::hardware::TransactCallback _hidl_cb);
    static ::android::status_t _hidl_debug(BnHwBase* _hidl_this,
                                           const ::android::hardware::Parcel& _hidl_data,
                                           ::android::hardware::Parcel* _hidl_reply,
                                           ::android::hardware::TransactCallback _hidl_cb);
    static ::android::status_t _hidl_interfaceDescriptor(
        BnHwBase* _hidl_this, const ::android::hardware::Parcel& _hidl_data,
        ::android::hardware::Parcel* _hidl_reply, ::android::hardware::TransactCallback _hidl_cb);
    static ::android::status_t _hidl_getHashChain(BnHwBase* _hidl_this,
                                                  const ::android::hardware::Parcel& _hidl_data,
                                                  ::android::hardware::Parcel* _hidl_reply,
                                                  ::android::hardware::TransactCallback _hidl_cb);
    // Serves a oneway code, as _hidl_notifySyspropsChanged does: the caller does not wait, so no
    // result can reach it.
    static ::android::status_t _hidl_setHALInstrumentation(
        BnHwBase* _hidl_this, const ::android::hardware::Parcel& _hidl_data,
        ::android::hardware::Parcel* _hidl_reply, ::android::hardware::TransactCallback _hidl_cb);
    static ::android::status_t _hidl_ping(BnHwBase* _hidl_this,
                                          const ::android::hardware::Parcel& _hidl_data,
                                          ::android::hardware::Parcel* _hidl_reply,
                                          ::android::hardware::TransactCallback _hidl_cb);
    static ::android::status_t _hidl_getDebugInfo(BnHwBase* _hidl_this,
                                                  const ::android::hardware::Parcel& _hidl_data,
                                                  ::android::hardware::Parcel* _hidl_reply,
                                                  ::android::hardware::TransactCallback _hidl_cb);
    static ::android::status_t _hidl_notifySyspropsChanged(
        BnHwBase* _hidl_this, const ::android::hardware::Parcel& _hidl_data,
        ::android::hardware::Parcel* _hidl_reply, ::android::hardware::TransactCallback _hidl_cb);

    ::android::sp<IBase> getImpl() { return _hidl_mImpl; }

  private:
    ::android::sp<IBase> _hidl_mImpl;
};

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
