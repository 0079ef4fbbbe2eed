#pragma once
// Vendor-binder parcels and binders on the device's transport.

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <hwtransport/Payload.h>

namespace android {
namespace vndbinder {

// The transport's form of a binder of this domain (a BBinder is exported, a BpBinder names its
// remote object).
hwtransport::Binder toTransport(const sp<IBinder>& binder);
// A received binder: an object of this process comes back as itself.
sp<IBinder> fromTransport(const hwtransport::Binder& binder);

void toPayload(const Parcel& parcel, hwtransport::Payload* payload);
void fromPayload(hwtransport::Payload& payload, Parcel* parcel);

}  // namespace vndbinder
}  // namespace android
