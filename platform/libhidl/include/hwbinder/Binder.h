/*
 * Supplies the base classes for both ends of a call. On the serving end, callers enter through the
 * final transact() and subclasses override onTransact(); on the calling end, a proxy such as
 * BpInterface reaches its binder through remote().
 */
#pragma once
// BHwBinder: a binder object of this process. BpHwRefBase: base of proxies, holding the remote
// binder.

#include <hwbinder/IBinder.h>

#include <atomic>

namespace android {
namespace hardware {

class BHwBinder : public IBinder {
  public:
    BHwBinder();

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                      TransactCallback callback = nullptr) final;

    // Local objects never die apart from their process; linking is refused as on the platform.
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;

    BHwBinder* localBinder() override;

    int getMinSchedulingPolicy() const { return mSchedPolicy; }
    int getMinSchedulingPriority() const { return mSchedPriority; }
    // Policy and priority are stored one after the other, each atomic by itself but not as a pair.
    void setMinSchedulingPolicy(int policy, int priority) {
        mSchedPolicy = policy;
        mSchedPriority = priority;
    }
    bool isRequestingSid() const { return mRequestingSid; }
    void setRequestingSid(bool requestingSid) { mRequestingSid = requestingSid; }

  protected:
    ~BHwBinder() override;
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                                TransactCallback callback);

  private:
    std::atomic<int> mSchedPolicy{0};
    std::atomic<int> mSchedPriority{0};
    std::atomic<bool> mRequestingSid{false};
};

// RefBase is a virtual base so that BpInterface, which also inherits it through IInterface, has a
// single reference count.
class BpHwRefBase : public virtual RefBase {
  protected:
    explicit BpHwRefBase(const sp<IBinder>& o);
    ~BpHwRefBase() override;
    void onFirstRef() override;
    void onLastStrongRef(const void* id) override;

  public:
    // The reference is valid only while this object lives; copy the sp to keep the binder longer.
    const sp<IBinder>& remote() const { return mRemote; }

  private:
    BpHwRefBase(const BpHwRefBase&) = delete;
    BpHwRefBase& operator=(const BpHwRefBase&) = delete;

    // Const, so it is fixed at construction and remote() can read it without a lock.
    const sp<IBinder> mRemote;
};

}  // namespace hardware
}  // namespace android
