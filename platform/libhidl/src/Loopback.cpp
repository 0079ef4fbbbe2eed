#include <fcntl.h>
#include <hidl/Loopback.h>
#include <unistd.h>

namespace android {
namespace hardware {
namespace details {

namespace {

class LoopbackConnection : public BpHwBinder::Connection {
  public:
    explicit LoopbackConnection(const sp<IBinder>& target) : mTarget(target) {}

    const sp<IBinder>& target() const { return mTarget; }

    status_t transact(int32_t /*handle*/, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags) override {
        Parcel request;
        status_t err = carry(data, &request);
        if (err != OK) return err;
        Parcel answer;
        err = mTarget->transact(code, request, &answer, flags, [](Parcel&) {});
        // A oneway caller learns nothing of what the server made of its call.
        if (flags & IBinder::FLAG_ONEWAY) return OK;
        if (err != OK) return err;
        return carry(answer, reply);
    }

  private:
    // What a transport does between two processes: flatten, translate binders and
    // descriptors, rebuild with full validation.
    static status_t carry(const Parcel& from, Parcel* to) {
        FlatParcel flat;
        status_t err = from.flatten(&flat);
        if (err != OK) return err;
        for (sp<IBinder>& b : flat.binders) b = cross(b);
        for (size_t i = 0; i < flat.fds.size(); ++i) {
            int dup = fcntl(flat.fds[i], F_DUPFD_CLOEXEC, 0);
            if (dup < 0) {
                for (size_t k = 0; k < i; ++k) close(flat.fds[k]);
                return BAD_VALUE;
            }
            flat.fds[i] = dup;
        }
        return to->setFromFlat(std::move(flat), true);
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
