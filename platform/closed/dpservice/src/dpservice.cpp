// Carries display test commands from a caller to one registered client over binder. The service
// stores the client on registration and forwards other transaction codes to it as command numbers,
// with the caller's data and reply. For a client in another process, the proxy packs token,
// command and values into one parcel, and the client's stub unpacks them and sends back the result
// followed by the answer. The stored client is shared between binder threads under a lock.
#define LOG_TAG "dpservice"

#include <binder/IServiceManager.h>
#include <dpservice/DPService.h>
#include <log/log.h>

#include <mutex>

namespace dpclient {

class BpDPClient : public ::android::BpInterface<IDPClient> {
public:
    explicit BpDPClient(const ::android::sp<::android::IBinder>& remote)
        : BpInterface<IDPClient>(remote) {}

    int32_t notifyCallBack(uint32_t command, const ::android::Parcel* data,
                           ::android::Parcel* reply) override {
        ::android::Parcel request, answer;
        request.writeInterfaceToken(IDPClient::descriptor);
        request.writeUint32(command);
        // Copies from the current read position onward, so values the caller has already read are
        // not sent again.
        request.appendFrom(data, data->dataPosition(), data->dataAvail());
        ::android::status_t err = remote()->transact(NOTIFY_CALLBACK, request, &answer);
        // A transport error comes back through the same integer as the client's own result, and
        // reply then stays untouched.
        if (err != ::android::OK) return err;
        int32_t result = answer.readInt32();
        // Reading the result moved the position past it, so just the client's answer is appended.
        reply->appendFrom(&answer, answer.dataPosition(), answer.dataAvail());
        return result;
    }
};

// Placed after the proxy class because the generated asInterface constructs a BpDPClient when the
// binder is not local.
IMPLEMENT_META_INTERFACE(DPClient, "dpclient.IDPClient")

::android::status_t BnDPClient::onTransact(uint32_t code, const ::android::Parcel& data,
                                           ::android::Parcel* reply, uint32_t flags) {
    if (code != NOTIFY_CALLBACK) return BBinder::onTransact(code, data, reply, flags);
    if (!data.enforceInterface(IDPClient::descriptor)) return ::android::PERMISSION_DENIED;
    uint32_t command = 0;
    if (data.readUint32(&command) != ::android::OK) return ::android::BAD_VALUE;
    ::android::Parcel args, answer;
    args.appendFrom(&data, data.dataPosition(), data.dataAvail());
    // Appending leaves the position at the end; without the rewind the client would find no values
    // to read.
    args.setDataPosition(0);
    // The answer is gathered in its own parcel because the result must precede it in reply and is
    // known only after the call.
    int32_t result = notifyCallBack(command, &args, &answer);
    reply->writeInt32(result);
    return reply->appendFrom(&answer, 0, answer.dataSize());
}

}  // namespace dpclient

namespace dpservice {

class BpDPService : public ::android::BpInterface<IDPService> {
public:
    explicit BpDPService(const ::android::sp<::android::IBinder>& remote)
        : BpInterface<IDPService>(remote) {}

    ::android::status_t registerClient(const ::android::sp<dpclient::IDPClient>& client) override {
        ::android::Parcel data, reply;
        data.writeInterfaceToken(IDPService::descriptor);
        data.writeStrongBinder(::android::IInterface::asBinder(client));
        ::android::status_t err = remote()->transact(REGISTER_CLIENT, data, &reply);
        // The service's own status counts only if the transaction itself got through.
        return err != ::android::OK ? err : reply.readInt32();
    }
};

IMPLEMENT_META_INTERFACE(DPService, "dpservice.IDPService")

void DPService::init() {
    static std::once_flag once;
    // Later calls do nothing, even when the first could not publish the service.
    std::call_once(once, [] {
        // Lives as long as the process, like the registration.
        static auto* service = new ::android::sp<DPService>(new DPService());
        ::android::status_t err = ::android::defaultServiceManager()->addService(
            ::android::String16("dp.service"), *service);
        if (err != ::android::OK) ALOGE("cannot publish dp.service: %d", err);
    });
}

::android::status_t DPService::registerClient(const ::android::sp<dpclient::IDPClient>& client) {
    std::lock_guard<std::mutex> l(mLock);
    // A new registration replaces the previous client.
    mClient = client;
    return ::android::OK;
}

::android::status_t DPService::onTransact(uint32_t code, const ::android::Parcel& data,
                                          ::android::Parcel* reply, uint32_t flags) {
    if (code == REGISTER_CLIENT) {
        // Registration checks the interface token; commands below read none, so their data begins
        // directly with the first value.
        if (!data.enforceInterface(IDPService::descriptor)) return ::android::PERMISSION_DENIED;
        ::android::sp<::android::IBinder> binder;
        if (data.readStrongBinder(&binder) != ::android::OK) return ::android::BAD_VALUE;
        ::android::sp<dpclient::IDPClient> client = dpclient::IDPClient::asInterface(binder);
        // A null binder, or one of another interface, ends here and the earlier client stays
        // registered.
        if (client == nullptr) return ::android::BAD_TYPE;
        return reply->writeInt32(registerClient(client));
    }
    ::android::sp<dpclient::IDPClient> client;
    {
        std::lock_guard<std::mutex> l(mLock);
        // The strong reference keeps the client alive during the call, which runs without the lock
        // so that a slow client does not block registration.
        client = mClient;
    }
    if (client == nullptr) {
        ALOGE("command %u: no client registered", code);
        return ::android::NO_INIT;
    }
    // The client's own answer is in the reply; its status is only reported.
    int32_t status = client->notifyCallBack(code, &data, reply);
    if (status != 0) ALOGI("command %u answered %d", code, status);
    return ::android::OK;
}

}  // namespace dpservice
