#pragma once

#include <android/hidl/base/1.0/IBase.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

// Told when a service is registered under a descriptor and instance it listens for.
struct IServiceNotification : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;

    virtual ::android::hardware::Return<void> onRegistration(
        const ::android::hardware::hidl_string& fqName,
        const ::android::hardware::hidl_string& name, bool preexisting) = 0;

    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;
};

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
