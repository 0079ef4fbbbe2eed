/*
 * Flattens parcels into tables that own their descriptors, and runs a flat request against a
 * binder. serveFlat rebuilds the request, transacts, then has flattenOwned produce the reply, in
 * the callback or after transact returns. A oneway call yields no reply and reports OK once its
 * request is rebuilt.
 */
#include "FlatCalls.h"

#include <fcntl.h>
#include <unistd.h>

namespace android {
namespace hardware {
namespace details {

status_t flattenOwned(const Parcel& parcel, ::hwtransport::FlatTables* out,
                      std::vector<sp<IBinder>>* binders) {
    status_t err = parcel.flatten(out, binders);
    if (err != OK) return err;
    // Ownership is switched on while the list is empty, so if a duplication fails midway the
    // tables own just the copies made so far, not the parcel's descriptors.
    std::vector<int> borrowed = out->takeFds();
    out->setOwnsFds(true);
    for (int fd : borrowed) {
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return BAD_VALUE;
        out->fds.push_back(copy);
    }
    return OK;
}

status_t serveFlat(const sp<IBinder>& binder, uint32_t code, FlatParcel&& request, uint32_t flags,
                   ::hwtransport::FlatTables* reply, std::vector<sp<IBinder>>* replyBinders,
                   ReplyReady ready, void* context) {
    Parcel in;
    status_t err = in.setFromFlat(std::move(request), request.ownsFds());
    if (err != OK) return err;
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
    Parcel answer;
    bool handedOver = false;
    status_t replyErr = OK;
    err = binder->transact(code, in, &answer, flags, [&](Parcel& r) {
        if (oneway || handedOver) return;
        handedOver = true;
        replyErr = flattenOwned(r, reply, replyBinders);
        if (replyErr == OK && ready != nullptr) ready(context);
    });
    if (oneway) return OK;
    if (err != OK) return err;
    if (!handedOver) replyErr = flattenOwned(answer, reply, replyBinders);
    return replyErr;
}

}  // namespace details
}  // namespace hardware
}  // namespace android
