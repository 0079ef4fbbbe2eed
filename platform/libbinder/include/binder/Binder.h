#pragma once
#include <binder/IBinder.h>

namespace android {

// An object of this process; calls reach onTransact on the calling thread (in-process) or on
// a thread of the pool (from another process).
class BBinder : public IBinder {
public:
    BBinder();
    const String16& getInterfaceDescriptor() const override;
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) final;
    status_t linkToDeath(const sp<DeathRecipient>& recipient) override;
    bool isBinderAlive() const override { return true; }
    BBinder* localBinder() override { return this; }

protected:
    ~BBinder() override;
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);
};

// What a proxy class holds: the remote binder.
class BpRefBase : public virtual RefBase {
protected:
    explicit BpRefBase(const sp<IBinder>& remote) : mRemote(remote) {}
    ~BpRefBase() override;
    IBinder* remote() const { return mRemote.get(); }

private:
    const sp<IBinder> mRemote;
};

}  // namespace android
