#pragma once
// "dp.service": the display-panel test service of the vendor binder. Every transaction code
// other than its client registration is a test command, handed to the registered client.

#include <binder/IInterface.h>
#include <dpclient/IDPClient.h>

namespace dpservice {

class IDPService : public ::android::IInterface {
public:
    DECLARE_META_INTERFACE(DPService)

    // Outside the command numbers a shell gives.
    enum { REGISTER_CLIENT = 0x00ff0001 };

    virtual ::android::status_t registerClient(const ::android::sp<dpclient::IDPClient>& client) = 0;
};

}  // namespace dpservice
