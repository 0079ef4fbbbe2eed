#pragma once
#include <dpservice/IDPService.h>

#include <mutex>

namespace dpservice {

class DPService : public ::android::BnInterface<IDPService> {
public:
    // Publishes "dp.service" with the vendor binder's service manager, once per process.
    static void init();

    ::android::status_t registerClient(const ::android::sp<dpclient::IDPClient>& client) override;

protected:
    ::android::status_t onTransact(uint32_t code, const ::android::Parcel& data,
                                   ::android::Parcel* reply, uint32_t flags = 0) override;

private:
    std::mutex mLock;
    ::android::sp<dpclient::IDPClient> mClient;
};

}  // namespace dpservice
