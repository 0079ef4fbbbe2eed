// What an object answers for the base operations it does not override, and what a stub answers
// for ping and getDebugInfo itself. The operations' marshalling is generated with the base
// interface; these are the runtime's own behaviours.

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hidl/HidlTransportSupport.h>
#include <utils/misc.h>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;

namespace {

DebugInfo::Architecture architecture() {
    return sizeof(void*) == 8 ? DebugInfo::Architecture::IS_64BIT
                              : DebugInfo::Architecture::IS_32BIT;
}

}  // namespace

Return<void> IBase::debug(const hidl_handle&, const hidl_vec<hidl_string>&) { return Void(); }

Return<void> IBase::setHALInstrumentation() { return Void(); }

Return<void> IBase::ping() { return Void(); }

// An object in this process tells neither its process nor its address.
Return<void> IBase::getDebugInfo(getDebugInfo_cb _hidl_cb) {
    _hidl_cb({-1, 0, architecture()});
    return Void();
}

Return<void> IBase::notifySyspropsChanged() {
    ::android::report_sysprop_change();
    return Void();
}

// An object in this process never dies before its callers: a link always holds.
Return<bool> IBase::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t) {
    return recipient != nullptr;
}

Return<bool> IBase::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    return recipient != nullptr;
}

Return<void> BnHwBase::ping() { return Void(); }

Return<void> BnHwBase::getDebugInfo(IBase::getDebugInfo_cb _hidl_cb) {
    _hidl_cb({::android::hardware::details::getPidIfSharable(),
              ::android::hardware::details::debuggable() ? reinterpret_cast<uint64_t>(this) : 0,
              architecture()});
    return Void();
}

}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hidl {
namespace manager {
namespace V1_0 {

using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;

const char* IServiceNotification::descriptor("android.hidl.manager@1.0::IServiceNotification");
const char* IServiceManager::descriptor("android.hidl.manager@1.0::IServiceManager");

Return<void> IServiceNotification::interfaceChain(interfaceChain_cb _hidl_cb) {
    _hidl_cb({descriptor, IBase::descriptor});
    return Void();
}
Return<void> IServiceNotification::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(descriptor);
    return Void();
}
Return<void> IServiceManager::interfaceChain(interfaceChain_cb _hidl_cb) {
    _hidl_cb({descriptor, IBase::descriptor});
    return Void();
}
Return<void> IServiceManager::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(descriptor);
    return Void();
}

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
