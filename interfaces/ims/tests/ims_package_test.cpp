// The IMS radio extension package: three oneway interfaces, callback objects handed over with
// setCallback, as a stub and through the passthrough wrapper.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/ims/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_string;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::android::hardware::details::wrapPassthrough;
namespace ims = ::vendor::nuvex::hardware::ims::V1_0;
using ims::IVoskImsRadio;
using ims::IVoskImsRadioIndication;
using ims::IVoskImsRadioResponse;

// Checks how callback objects reach an IMS radio implementation by three routes: a direct proxy, a
// raw transaction to the stub, and the passthrough wrapper. Radio stores both objects from
// setCallback, and queryVopsStatus answers through them, so Response's text lines show what came
// back. The calls are oneway, so a test waits on _hidl_log for a number of recorded calls before
// it reads the stored pointers or text. setCallback has to come before a query, since a query with
// no stored callbacks answers nobody.
TEST(ImsPackage, Table) {
    expectInterface<IVoskImsRadio>(
        {{"vendor.nuvex.hardware.ims@1.0::IVoskImsRadio"},
         {"11e22f0b3de2834251438740717c8a09e8c354975e3a8ddaca80d7ddd52a4fb5"},
         {{1, "setCallback"}, {2, "queryVopsStatus"}, {3, "sendOemCommand"}}});
    expectInterface<IVoskImsRadioIndication>(
        {{"vendor.nuvex.hardware.ims@1.0::IVoskImsRadioIndication"},
         {"2aea3ca96cf498d068e230ad8c4b7768593bc77617a728e1d8beed23e657861b"},
         {{1, "oemCommonInd"}}});
    expectInterface<IVoskImsRadioResponse>(
        {{"vendor.nuvex.hardware.ims@1.0::IVoskImsRadioResponse"},
         {"eaaf6887e7ea22329ccc4ca20675032df37b96aebe96c6ff28f4f6f5cea13c9c"},
         {{1, "queryVopsStatusResponse"}, {2, "sendOemCommandResponse"}}});
}

// A radio that keeps what setCallback handed it and answers a query through it at once.
struct Radio : Described<IVoskImsRadio>::Default {
    sp<IVoskImsRadioResponse> response;
    sp<IVoskImsRadioIndication> indication;
    Return<void> setCallback(const sp<IVoskImsRadioResponse>& r,
                             const sp<IVoskImsRadioIndication>& i) override {
        response = r;
        indication = i;
        _hidl_log.record("setCallback");
        return Void();
    }
    Return<void> queryVopsStatus(int32_t serial) override {
        // Either callback may be null, as setCallback accepts null for both. The answer repeats
        // the caller's serial with error 0 and false, so serial 8 becomes "8 0 no" in Response.
        if (response != nullptr) response->queryVopsStatusResponse(serial, 0, false);
        if (indication != nullptr) indication->oemCommonInd("");
        // Recorded after the callbacks have been called, so a test that has seen this record knows
        // that they were at least handed their calls.
        _hidl_log.record("queryVopsStatus");
        return Void();
    }
};

struct Response : Described<IVoskImsRadioResponse>::Default {
    std::vector<std::string> seen;
    Return<void> queryVopsStatusResponse(int32_t serial, uint32_t error, bool supported) override {
        seen.push_back(std::to_string(serial) + " " + std::to_string(error) + " " +
                       (supported ? "yes" : "no"));
        _hidl_log.record("queryVopsStatusResponse");
        return Void();
    }
};

TEST(ImsPackage, CallbacksOfTheSameProcessArriveAsThemselves) {
    sp<Radio> radio = new Radio();
    sp<IVoskImsRadio> proxy = directProxy<IVoskImsRadio>(radio);
    sp<Response> response = new Response();
    sp<IVoskImsRadioIndication> indication = new Described<IVoskImsRadioIndication>::Default();
    // A null response must travel as null and leave the indication beside it intact.
    ASSERT_TRUE(proxy->setCallback(nullptr, indication).isOk());
    radio->_hidl_log.calls(1);
    EXPECT_EQ(nullptr, radio->response.get());
    // Pointer equality shows that the implementation got the very object passed in, not a proxy
    // around it.
    EXPECT_EQ(indication.get(), radio->indication.get());

    ASSERT_TRUE(proxy->setCallback(response, indication).isOk());
    ASSERT_TRUE(proxy->queryVopsStatus(-3).isOk());
    // The log counts from the start of the test: two setCallback calls and one query make 3.
    // Response is called directly here, so its line is already in place by then.
    radio->_hidl_log.calls(3);
    EXPECT_EQ(response.get(), radio->response.get());
    EXPECT_EQ(response->seen, std::vector<std::string>{"-3 0 no"});
}

TEST(ImsPackage, AStubOfAnotherInterfaceArrivesAsNull) {
    sp<Radio> radio = new Radio();
    sp<IVoskImsRadioIndication> indication = new Described<IVoskImsRadioIndication>::Default();
    Parcel reply;
    // The indication's stub in the response's place, then nothing in the indication's.
    ASSERT_EQ(::android::OK, transactRaw(
                                 getOrCreateCachedBinder(radio.get()), 1, IVoskImsRadio::descriptor,
                                 [&](Parcel& p) {
                                     // The two binders go in the order of setCallback's
                                     // parameters, response first. The first one is live but
                                     // belongs to the indication interface, so it can't become a
                                     // response; the request still succeeds and the method sees
                                     // null.
                                     p.writeStrongBinder(getOrCreateCachedBinder(indication.get()));
                                     p.writeStrongBinder(nullptr);
                                 },
                                 &reply));
    radio->_hidl_log.calls(1);
    EXPECT_EQ(nullptr, radio->response.get());
    EXPECT_EQ(nullptr, radio->indication.get());
}

TEST(ImsPackage, WrapperWrapsLocalCallbacksAndQueuesEveryCall) {
    sp<Radio> radio = new Radio();
    sp<IVoskImsRadio> wrapper = IVoskImsRadio::castFrom(wrapPassthrough<IVoskImsRadio>(radio));
    ASSERT_NE(nullptr, wrapper.get());
    sp<Response> response = new Response();
    // A null callback stays null through the wrapper, while the response is wrapped.
    ASSERT_TRUE(wrapper->setCallback(response, nullptr).isOk());
    ASSERT_TRUE(wrapper->queryVopsStatus(8).isOk());
    radio->_hidl_log.calls(2);
    // The implementation holds the response's own wrapper, whose calls are queued too.
    ASSERT_NE(nullptr, radio->response.get());
    EXPECT_NE(response.get(), radio->response.get());
    // The pointer differs from the one passed in, yet the object is still local: it is a wrapper
    // and not a binder proxy.
    EXPECT_FALSE(static_cast<bool>(radio->response->isRemote()));
    EXPECT_EQ(nullptr, radio->indication.get());
    // The answer passes through a second queue, so the radio's two records don't prove that it has
    // arrived. The response's own log has to be waited for before seen is read.
    response->_hidl_log.calls(1);
    EXPECT_EQ(response->seen, std::vector<std::string>{"8 0 no"});
}

}  // namespace
