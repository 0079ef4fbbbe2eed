#pragma once
// A binder object: something transactions can be sent to, in this process (BHwBinder) or in
// another one (BpHwBinder).

#include <stdint.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <functional>

namespace android {
namespace hardware {

class BHwBinder;
class BpHwBinder;
class Parcel;

using TransactCallback = std::function<void(Parcel&)>;

class IBinder : public virtual RefBase {
  public:
    enum {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x0fffffff,
        FLAG_ONEWAY = 0x00000001,
    };

    class DeathRecipient : public virtual RefBase {
      public:
        virtual void binderDied(const wp<IBinder>& who) = 0;
    };

    // For a two-way call the reply ends up in *reply; on a proxy, callback then runs with it on
    // the calling thread before transact returns. A stub may call callback itself to hand over
    // its reply early.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                              TransactCallback callback = nullptr) = 0;

    virtual status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                                 uint32_t flags = 0) = 0;
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                                   uint32_t flags = 0,
                                   wp<DeathRecipient>* outRecipient = nullptr) = 0;

    virtual bool checkSubclass(const void* subclassID) const;

    virtual BHwBinder* localBinder();
    virtual BpHwBinder* remoteBinder();

  protected:
    IBinder() = default;
    ~IBinder() override;
};

}  // namespace hardware
}  // namespace android
