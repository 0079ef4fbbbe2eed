#pragma once
// Process-wide registries of the runtime: the stubs made for local objects, and the factories
// that package libraries enter when they are loaded.

#include <hidl/ConcurrentMap.h>
#include <hwbinder/Binder.h>
#include <utils/RefBase.h>

#include <functional>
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
namespace details {

// The stub currently standing for each local object.
using BnMap = ConcurrentMap<const ::android::hidl::base::V1_0::IBase*, wp<BHwBinder>>;
extern BnMap& gBnMap;

// Descriptor -> factory of a server stub around an object of that interface.
using BnConstructorMap = ConcurrentMap<std::string, std::function<sp<IBinder>(void*)>>;
BnConstructorMap& getBnConstructorMap();

// Descriptor -> factory of a passthrough wrapper around an object of that interface.
using BsConstructorMap =
    ConcurrentMap<std::string, std::function<sp<::android::hidl::base::V1_0::IBase>(void*)>>;
BsConstructorMap& getBsConstructorMap();

}  // namespace details
}  // namespace hardware
}  // namespace android
