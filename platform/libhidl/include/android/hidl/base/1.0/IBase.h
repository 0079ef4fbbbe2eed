/*
 * Gives local objects and proxies one set of operations for describing, debugging and watching an
 * interface. The methods here are not pure, so an implementation inherits working defaults, and a
 * proxy overrides them to reach the remote side. Results that are more than a plain value go to a
 * callback, whose arguments should be copied if they are needed after it returns.
 */
#pragma once
// The base interface of every HIDL interface.

#include <android/hidl/base/1.0/types.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/RefBase.h>

#include <functional>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

// Interfaces must derive from IBase non-virtually: fromBinder uses static_cast to go from IBase*
// down to the wanted interface, which C++ forbids across a virtual base.
struct IBase : virtual public ::android::RefBase {
    // Used both as text, in canCastInterface, and by address, in checkSubclass.
    static const char* descriptor;

    virtual bool isRemote() const { return false; }

    using interfaceChain_cb = std::function<void(
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& descriptors)>;
    // A derived interface overrides this to put its own descriptor into the chain, as
    // IServiceManager does.
    virtual ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb);

    virtual ::android::hardware::Return<void> debug(
        const ::android::hardware::hidl_handle& fd,
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& options);

    using interfaceDescriptor_cb =
        std::function<void(const ::android::hardware::hidl_string& descriptor)>;
    virtual ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb);

    using getHashChain_cb =
        std::function<void(const ::android::hardware::hidl_vec<
                           ::android::hardware::hidl_array<uint8_t, 32>>& hashchain)>;
    virtual ::android::hardware::Return<void> getHashChain(getHashChain_cb _hidl_cb);

    virtual ::android::hardware::Return<void> setHALInstrumentation();

    // The link holds the recipient weakly, so the caller must keep it alive; the cookie comes back
    // in serviceDied.
    virtual ::android::hardware::Return<bool> linkToDeath(
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient, uint64_t cookie);

    virtual ::android::hardware::Return<void> ping();

    using getDebugInfo_cb = std::function<void(const DebugInfo& info)>;
    virtual ::android::hardware::Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb);

    virtual ::android::hardware::Return<void> notifySyspropsChanged();

    virtual ::android::hardware::Return<bool> unlinkToDeath(
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient);

    virtual ~IBase() {}

    static ::android::hardware::Return<::android::sp<IBase>> castFrom(
        const ::android::sp<IBase>& parent, bool emitError = false);
};

// The base interface's hash, and the architecture value of this build for getDebugInfo.
extern const uint8_t kIBaseHash[32];
DebugInfo::Architecture debugInfoArch();

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
