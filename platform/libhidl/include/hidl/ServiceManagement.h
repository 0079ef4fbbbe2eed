#pragma once
// Registration and lookup of services.

#include <android/hidl/manager/1.0/IServiceManager.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include <string>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {
struct IBase;
}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hardware {

sp<::android::hidl::manager::V1_0::IServiceManager> defaultServiceManager();

namespace details {

// The object registered as descriptor/instance. With retry, waits a while for a registration
// still to come. With getStub, or when nothing is registered, loads the passthrough
// implementation "<package>-impl.so" from the library directory instead: its raw object with
// getStub, else its passthrough wrapper.
sp<::android::hidl::base::V1_0::IBase> getRawServiceInternal(const std::string& descriptor,
                                                             const std::string& instance,
                                                             bool retry, bool getStub);

// Registers the object under every descriptor of its interface chain.
status_t registerAsServiceInternal(const sp<::android::hidl::base::V1_0::IBase>& service,
                                   const std::string& name);

}  // namespace details
}  // namespace hardware
}  // namespace android
