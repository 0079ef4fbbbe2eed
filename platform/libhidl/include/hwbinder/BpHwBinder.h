#pragma once
// BpHwBinder: stands for an object of another process, reached through a Connection that the
// transport provides. The proxy keeps its death recipients; the connection tells it of the
// peer's death through sendObituary().

#include <hwbinder/IBinder.h>

#include <mutex>
#include <vector>

namespace android {
namespace hardware {

class BpHwBinder : public IBinder {
  public:
    class Connection : public virtual RefBase {
      public:
        // Delivers one transaction to the object behind handle. For a two-way call *reply holds
        // the received reply on success; a oneway call returns once the request is on its way.
        virtual status_t transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) = 0;
        // A proxy for handle came into being, or went away (reference keeping on the peer).
        virtual void acquire(int32_t handle);
        virtual void release(int32_t handle);
    };

    BpHwBinder(int32_t handle, const sp<Connection>& connection);

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                      TransactCallback callback = nullptr) override;
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;
    BpHwBinder* remoteBinder() override;

    int32_t handle() const { return mHandle; }
    const sp<Connection>& connection() const { return mConnection; }
    bool isAlive() const;

    // The object's process died: later calls fail with DEAD_OBJECT and every linked recipient
    // runs once, on the calling thread.
    void sendObituary();

  protected:
    ~BpHwBinder() override;

  private:
    struct Obituary {
        wp<DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

    const int32_t mHandle;
    const sp<Connection> mConnection;
    mutable std::mutex mLock;
    bool mAlive = true;
    bool mObitsSent = false;
    std::vector<Obituary> mObituaries;
};

}  // namespace hardware
}  // namespace android
