#pragma once
// The runtime's side of the transport between processes: binders of this process served to
// others, proxies of objects of others, and the device's service manager.

#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>
#include <hwtransport/Payload.h>
#include <stdint.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include <string>

namespace android {
namespace hardware {
namespace details {

// The bridge every call between processes crosses: the transport's form of a binder of this
// process (the object other processes reach it by) or of a proxy of another's, and back; and a
// received payload as a parcel's flat form, its references as the runtime's binders (one the
// runtime cannot use becomes null, which the parcel refuses).
status_t toTransport(const sp<IBinder>& binder, hwtransport::Binder* out);
sp<IBinder> fromTransport(const hwtransport::Binder& b);
void toFlat(hwtransport::Payload& in, FlatParcel* flat);

enum class ManagerState {
    kAbsent,       // no service manager on this device: the in-process registry serves
    kReachable,    // registrations and lookups go to the device's manager
    kUnreachable,  // the device has a manager (its mark is there), but it does not answer
};
ManagerState managerState();
// Where the device's manager is reached, for messages.
std::string managerEndpoint();

// Registers the binder under descriptor/instance with the device's manager.
status_t addRemoteService(const std::string& descriptor, const std::string& instance,
                          const sp<IBinder>& binder);
// The binder registered under descriptor/instance, waiting at most waitMs for a registration
// still to come: null when there is none (or on failure). An object of this process comes back
// as its own binder.
sp<IBinder> getRemoteService(const std::string& descriptor, const std::string& instance,
                             int64_t waitMs);
// The manager tells the listener of registrations under descriptor/instance (any instance for
// an empty one), on this process's thread pool.
status_t registerRemoteNotification(
    const std::string& descriptor, const std::string& instance,
    const sp<::android::hidl::manager::V1_0::IServiceNotification>& listener);

}  // namespace details
}  // namespace hardware
}  // namespace android
