#include <hidl/Loopback.h>

#include "FlatCalls.h"

namespace android {
namespace hardware {
namespace details {

namespace {

// What a transport does between two processes, in one: each way the parcel is flattened, its
// binders and descriptors cross, and it is rebuilt with full validation; the reply is taken
// inside the stub's reply callback, as the transport between processes takes it.
class LoopbackConnection : public BpHwBinder::Connection {
  public:
    explicit LoopbackConnection(const sp<IBinder>& target) : mTarget(target) {}

    const sp<IBinder>& target() const { return mTarget; }

    status_t transact(int32_t /*handle*/, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags) override {
        FlatParcel request, answer;
        status_t err = flattenOwned(data, &request, &request.binders);
        if (err != OK) return err;
        crossAll(&request);
        err = serveFlat(mTarget, code, std::move(request), flags, &answer, &answer.binders);
        // A oneway caller learns nothing of what the server made of its call.
        if (flags & IBinder::FLAG_ONEWAY) return OK;
        if (err != OK) return err;
        crossAll(&answer);
        return reply->setFromFlat(std::move(answer), answer.ownsFds());
    }

  private:
    static void crossAll(FlatParcel* flat) {
        for (sp<IBinder>& b : flat->binders) b = cross(b);
    }

    // A local binder reaches the other side as a proxy; a loopback proxy going back reaches it
    // as the local object it stands for.
    static sp<IBinder> cross(const sp<IBinder>& binder) {
        if (binder->localBinder() != nullptr) return makeLoopbackBinder(binder);
        BpHwBinder* remote = binder->remoteBinder();
        if (remote != nullptr) {
            auto* loop = dynamic_cast<LoopbackConnection*>(remote->connection().get());
            if (loop != nullptr) return loop->target();
        }
        return binder;
    }

    const sp<IBinder> mTarget;
};

}  // namespace

sp<IBinder> makeLoopbackBinder(const sp<IBinder>& target) {
    return new BpHwBinder(0, new LoopbackConnection(target));
}

}  // namespace details
}  // namespace hardware
}  // namespace android
