// A client app of the transfer service for the process tests: registers a callback that answers
// every message with "<prefix><message>" through sendToServer, from within the callback, and
// reports on standard error when it is registered.
//
//   transfer_test_app <prefix>

#include <hidl/HidlTransportSupport.h>
#include <stdio.h>
#include <vendor/nuvex/hardware/transfer/1.0/ITransfer.h>
#include <vendor/nuvex/hardware/transfer/1.0/ITransferCallback.h>

#include <string>

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::vendor::nuvex::hardware::transfer::V1_0::ITransfer;
using ::vendor::nuvex::hardware::transfer::V1_0::ITransferCallback;

namespace {

struct App : ITransferCallback {
    sp<ITransfer> service;
    std::string prefix;
    Return<bool> callbackToClient(const hidl_string& message) override {
        fprintf(stderr, "received [%s]\n", message.c_str());
        Return<bool> sent = service->sendToServer(prefix + std::string(message));
        return sent.isOk();
    }
};

}  // namespace

int main(int argc, char** argv) {
    sp<App> app = new App();
    app->prefix = argc > 1 ? argv[1] : "";
    app->service = ITransfer::getService("ATMWiFiHidlServer");
    if (app->service == nullptr) {
        fprintf(stderr, "no transfer service\n");
        return 1;
    }
    ::android::hardware::configureRpcThreadpool(2, true /* callerWillJoin */);
    if (!app->service->setCallback(app).isOk()) {
        fprintf(stderr, "setCallback failed\n");
        return 1;
    }
    fprintf(stderr, "registered\n");
    ::android::hardware::joinRpcThreadpool();
    return 0;
}
