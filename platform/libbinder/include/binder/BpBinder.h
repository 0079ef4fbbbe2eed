#pragma once
// A proxy of an object of another process.

#include <binder/IBinder.h>

#include <memory>
#include <mutex>
#include <vector>

namespace hwtransport {
class RemoteObject;
}

namespace android {

class BpBinder : public IBinder {
public:
    explicit BpBinder(std::shared_ptr<hwtransport::RemoteObject> remote);
    const String16& getInterfaceDescriptor() const override;
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;
    status_t linkToDeath(const sp<DeathRecipient>& recipient) override;
    bool isBinderAlive() const override;
    BpBinder* remoteBinder() override { return this; }
    const std::shared_ptr<hwtransport::RemoteObject>& remote() const { return mRemote; }

protected:
    ~BpBinder() override;

private:
    const std::shared_ptr<hwtransport::RemoteObject> mRemote;
    String16 mDescriptor;  // not asked of the remote side
    // The death links made through this proxy, which go with it: the remote object may outlive
    // it, held by other proxies.
    std::mutex mLock;
    std::vector<uint64_t> mDeathLinks;
};

}  // namespace android
