#pragma once

#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

struct IServiceManager : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;

    // The service registered as fqName/name, or null.
    virtual ::android::hardware::Return<::android::sp<::android::hidl::base::V1_0::IBase>> get(
        const ::android::hardware::hidl_string& fqName,
        const ::android::hardware::hidl_string& name) = 0;
    // Registers the service under every descriptor of its interface chain.
    virtual ::android::hardware::Return<bool> add(
        const ::android::hardware::hidl_string& name,
        const ::android::sp<::android::hidl::base::V1_0::IBase>& service) = 0;
    // Calls back for each registration of fqName/name (any instance for an empty name), at
    // once for those already present.
    virtual ::android::hardware::Return<bool> registerForNotifications(
        const ::android::hardware::hidl_string& fqName,
        const ::android::hardware::hidl_string& name,
        const ::android::sp<IServiceNotification>& callback) = 0;

    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;
};

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
