// The transfer package: both interfaces' identity, and the callback's road through setCallback
// as a binder, or as a wrapper in passthrough mode.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <hidl_machinery/testing/PackageTesting.h>
#include <vendor/nuvex/hardware/transfer/1.0/ITransfer.h>
#include <vendor/nuvex/hardware/transfer/1.0/ITransferCallback.h>

#include <string>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::android::hardware::details::wrapPassthrough;
using ::vendor::nuvex::hardware::transfer::V1_0::ITransfer;
using ::vendor::nuvex::hardware::transfer::V1_0::ITransferCallback;

// Follows a callback object through ITransfer in both transports. The fake transfer keeps the
// callback it is given, and the test then calls that stored object and looks at the original to
// see whether the message came through. Over the loopback the stored object is a proxy; with the
// passthrough wrapper it is a local object standing in front of the original.
struct TestCallback : ITransferCallback {
    std::string last;
    Return<bool> callbackToClient(const hidl_string& message) override {
        last = message;
        return true;
    }
};

struct TestTransfer : ITransfer {
    sp<ITransferCallback> received;
    int calls = 0;
    std::string sent;
    Return<void> setCallback(const sp<ITransferCallback>& callback) override {
        ++calls;
        received = callback;
        return Void();
    }
    Return<bool> sendToServer(const hidl_string& data) override {
        sent = data;
        // The result depends on the data, so both outcomes can be produced: "ok" has two
        // characters and gives true, "three" has five and gives false.
        return data.size() == 2;
    }
};

TEST(TransferPackage, IdentityOfBothInterfaces) {
    expectIdentityOnEverySide<ITransfer>(
        new TestTransfer(), "vendor.nuvex.hardware.transfer@1.0::ITransfer",
        "29f9a864924faa5c3102c35cdb16173e3e32a9b9020a2c532c8da33035c6233c");
    expectIdentityOnEverySide<ITransferCallback>(
        new TestCallback(), "vendor.nuvex.hardware.transfer@1.0::ITransferCallback",
        "556f56cb9184d24d88de5aae2448f7f8d6b0e0220b4e56bc73bffebbc79880eb");
}

TEST(TransferPackage, CallbackCrossesAsABinder) {
    sp<TestTransfer> impl = new TestTransfer();
    sp<ITransfer> proxy = loopbackProxy<ITransfer>(impl);
    ASSERT_NE(proxy, nullptr);

    // The loopback treats the callback as another process's: it arrives as a proxy.
    sp<TestCallback> callback = new TestCallback();
    ASSERT_TRUE(proxy->setCallback(callback).isOk());
    ASSERT_NE(impl->received, nullptr);
    EXPECT_TRUE(impl->received->isRemote());
    // The call runs back through the proxy and returns a value, so last is already set when the
    // next line reads it.
    EXPECT_TRUE(impl->received->callbackToClient("hello"));
    EXPECT_EQ(callback->last, "hello");

    // A null callback must cross as null and still reach the method, which raises calls to 2 and
    // replaces the stored proxy.
    ASSERT_TRUE(proxy->setCallback(nullptr).isOk());
    EXPECT_EQ(impl->calls, 2);
    EXPECT_EQ(impl->received, nullptr);

    // Kept in a variable so that the transport status can be checked before the value is used.
    Return<bool> sent = proxy->sendToServer("ok");
    ASSERT_TRUE(sent.isOk());
    EXPECT_TRUE(sent);
    EXPECT_EQ(impl->sent, "ok");
    EXPECT_FALSE(proxy->sendToServer("three"));

    // HIDL numbers an interface's methods from 1, so 3 is the first code past ITransfer's two
    // methods and 2 the first past the callback's one.
    expectUnknownCodes(getOrCreateCachedBinder(impl.get()), ITransfer::descriptor, {3});
    expectUnknownCodes(getOrCreateCachedBinder(callback.get()), ITransferCallback::descriptor, {2});
}

TEST(TransferPackage, WrapperWrapsALocalCallback) {
    sp<TestTransfer> impl = new TestTransfer();
    sp<ITransfer> wrapper = ITransfer::castFrom(wrapPassthrough<ITransfer>(impl));
    ASSERT_NE(wrapper, nullptr);
    sp<TestCallback> callback = new TestCallback();
    ASSERT_TRUE(wrapper->setCallback(callback).isOk());
    ASSERT_NE(impl->received, nullptr);
    // The cast gives both pointers the same interface type. A different address shows that the
    // wrapper wrapped the callback too, while isRemote stays false because nothing left the
    // process.
    EXPECT_NE(impl->received.get(), static_cast<ITransferCallback*>(callback.get()));
    EXPECT_FALSE(impl->received->isRemote());
    EXPECT_TRUE(impl->received->callbackToClient("through the wrapper"));
    EXPECT_EQ(callback->last, "through the wrapper");
}

}  // namespace
