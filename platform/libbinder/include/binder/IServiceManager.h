#pragma once
// The vendor binder's service manager: services by name. Between processes it is the
// vendor-binder service-manager daemon of the device; on a device without a service manager
// at all, an in-process registry.

#include <binder/IInterface.h>
#include <utils/String16.h>

#include <vector>

namespace android {

class IServiceManager : public virtual RefBase {
public:
    // Waits a little for a service that has not been added yet; null when none comes.
    virtual sp<IBinder> getService(const String16& name) const = 0;
    // Does not wait.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    virtual status_t addService(const String16& name, const sp<IBinder>& service) = 0;
    virtual std::vector<String16> listServices() = 0;
};

sp<IServiceManager> defaultServiceManager();

namespace vndbinder {
// How the daemon is registered with the device's hardware service manager.
constexpr const char* kManagerDescriptor = "android.os.IServiceManager";
constexpr const char* kManagerInstance = "vndbinder";
enum ManagerCode : uint32_t { kCheck = 1, kAdd = 2, kList = 3 };
}  // namespace vndbinder

}  // namespace android
