// "dp.service" in one process: publication, client registration, and a test command reaching
// the client with the data positioned after the command number.

#include <binder/IServiceManager.h>
#include <dpservice/DPService.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace android;

// Records each command and its first value, and writes ten times the command as its answer. The -1
// it returns shows that a nonzero result does not fail the service's transaction.
struct Client : dpclient::BnDPClient {
    std::vector<uint32_t> commands;
    std::vector<int32_t> firstValues;
    int32_t notifyCallBack(uint32_t command, const Parcel* data, Parcel* reply) override {
        commands.push_back(command);
        firstValues.push_back(data->readInt32());
        reply->writeInt32(static_cast<int32_t>(command) * 10);
        return -1;
    }
};

TEST(DpService, CommandsReachTheRegisteredClient) {
    dpservice::DPService::init();
    sp<IBinder> binder = defaultServiceManager()->getService(String16("dp.service"));
    ASSERT_TRUE(binder != nullptr);
    sp<dpservice::IDPService> service = dpservice::IDPService::asInterface(binder);
    ASSERT_TRUE(service != nullptr);

    Parcel data, reply;
    data.writeInt32(0);
    // Must run before registration: with no client stored, a command is refused.
    EXPECT_EQ(NO_INIT, binder->transact(6, data, &reply));

    sp<Client> client = new Client();
    ASSERT_EQ(OK, service->registerClient(client));
    for (uint32_t code : {0u, 6u, 27u, 300u}) {
        Parcel d, r;
        // The first value is code + 1, so command 6 must deliver 7 and answer 60. The trailing 99
        // is left unread.
        d.writeInt32(static_cast<int32_t>(code) + 1);
        d.writeInt32(99);
        ASSERT_EQ(OK, binder->transact(code, d, &r)) << code;
        EXPECT_EQ(static_cast<int32_t>(code) * 10, r.readInt32());
    }
    EXPECT_EQ(client->commands, (std::vector<uint32_t>{0, 6, 27, 300}));
    EXPECT_EQ(client->firstValues, (std::vector<int32_t>{1, 7, 28, 301}));

    // The client's own transaction form: token, command, then the values.
    Parcel d, r;
    // Calls the client's stub directly, where the reply starts with the result, -1, and the answer
    // 9 * 10 follows. Through the service above, that result is not part of the reply.
    d.writeInterfaceToken(dpclient::IDPClient::descriptor);
    d.writeUint32(9);
    d.writeInt32(5);
    ASSERT_EQ(OK, IInterface::asBinder(client)->transact(dpclient::IDPClient::NOTIFY_CALLBACK, d, &r));
    EXPECT_EQ(-1, r.readInt32());
    EXPECT_EQ(90, r.readInt32());
    EXPECT_EQ(5, client->firstValues.back());
    Parcel bad;
    // The wrong token must be refused before the stub looks for a command number.
    bad.writeInterfaceToken(String16("other"));
    EXPECT_EQ(PERMISSION_DENIED,
              IInterface::asBinder(client)->transact(dpclient::IDPClient::NOTIFY_CALLBACK, bad, &r));
}

}  // namespace
