#pragma once
// A client of "dp.service": receives the service's test commands.

#include <binder/IInterface.h>
#include <binder/Parcel.h>

namespace dpclient {

class IDPClient : public ::android::IInterface {
public:
    DECLARE_META_INTERFACE(DPClient)

    enum { NOTIFY_CALLBACK = ::android::IBinder::FIRST_CALL_TRANSACTION };

    // One test command: data is positioned at the first value given after the command number;
    // the client answers in reply.
    virtual int32_t notifyCallBack(uint32_t command, const ::android::Parcel* data,
                                   ::android::Parcel* reply) = 0;
};

class BnDPClient : public ::android::BnInterface<IDPClient> {
protected:
    ::android::status_t onTransact(uint32_t code, const ::android::Parcel& data,
                                   ::android::Parcel* reply, uint32_t flags = 0) override;
};

}  // namespace dpclient
