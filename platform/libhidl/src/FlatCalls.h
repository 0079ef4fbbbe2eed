#pragma once
// A call carried in flat form, as between processes: the one way a served binder receives a
// request and hands back its reply, for the transport between processes and the loopback alike.

#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {
namespace details {

// The flat form of a parcel for another process to own: its descriptors are duplicated, since
// the writer's may close as soon as it returns.
status_t flattenOwned(const Parcel& parcel, ::hwtransport::FlatTables* out,
                      std::vector<sp<IBinder>>* binders);

// Told that the reply was flattened inside the reply callback, while the implementation still
// runs: the reply may leave then.
using ReplyReady = void (*)(void* context);

// Rebuilds the request (validating it) and has binder serve it. The reply is flattened inside the
// reply callback, while the values it refers to still live (and ready, if given, is called with
// context); a call that never calls back (one without results) leaves its reply to be flattened
// after transact returns. Oneway calls have no reply. The reply's tables may come with room from
// an earlier reply.
status_t serveFlat(const sp<IBinder>& binder, uint32_t code, FlatParcel&& request, uint32_t flags,
                   ::hwtransport::FlatTables* reply, std::vector<sp<IBinder>>* replyBinders,
                   ReplyReady ready = nullptr, void* context = nullptr);

}  // namespace details
}  // namespace hardware
}  // namespace android
