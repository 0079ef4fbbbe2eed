// The touch package on its own: identity, the wire path of every method, the stub's refusals.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/touch/1.0/BnHwNuvexTouch.h>
#include <vendor/nuvex/hardware/touch/1.0/INuvexTouch.h>

#include <string>
#include <vector>

namespace {

using ::android::OK;
using ::android::sp;
using ::android::UNKNOWN_TRANSACTION;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::touch::V1_0::INuvexTouch;

enum class Answer { kOnce, kNever, kTwice };

struct FakeTouch : INuvexTouch {
    std::vector<std::string> calls;
    std::string text;
    Answer answer = Answer::kOnce;

    Return<uint32_t> initialize() override {
        calls.push_back("initialize");
        return 0xfffffffeu;
    }
    Return<int32_t> touchWriteNodeFile(int32_t deviceId, int32_t nodeFlag,
                                       const hidl_string& data) override {
        calls.push_back("write " + std::to_string(deviceId) + " " + std::to_string(nodeFlag) + " " +
                        std::string(data));
        return -1;
    }
    Return<void> touchReadNodeFile(int32_t deviceId, int32_t nodeFlag,
                                   touchReadNodeFile_cb cb) override {
        calls.push_back("read " + std::to_string(deviceId) + " " + std::to_string(nodeFlag));
        if (answer != Answer::kNever) cb(text);
        if (answer == Answer::kTwice) cb(text);
        return Void();
    }
    Return<int32_t> isTouchNodeSupport(int32_t deviceId, int32_t nodeFlag) override {
        calls.push_back("probe " + std::to_string(deviceId) + " " + std::to_string(nodeFlag));
        return 1;
    }
};

TEST(TouchPackage, IdentityIsTheSameOnEverySide) {
    sp<FakeTouch> impl = new FakeTouch();
    sp<INuvexTouch> proxy = loopbackProxy<INuvexTouch>(impl);
    sp<INuvexTouch> wrapper =
        INuvexTouch::castFrom(::android::hardware::details::wrapPassthrough<INuvexTouch>(impl));
    ASSERT_NE(nullptr, proxy.get());
    ASSERT_NE(nullptr, wrapper.get());
    const hidl_array<uint8_t, 32> own({0x4c, 0x18, 0x78, 0x97, 0x45, 0x42, 0x99, 0xb0,
                                       0x4d, 0x53, 0x69, 0x42, 0x8e, 0xfb, 0x99, 0xd3,
                                       0xce, 0x3c, 0x6d, 0x73, 0xfa, 0x70, 0x5b, 0x9a,
                                       0xd3, 0xea, 0xc0, 0xfe, 0x65, 0x3c, 0x84, 0x8f});
    for (const sp<INuvexTouch>& side : {sp<INuvexTouch>(impl), proxy, wrapper}) {
        std::vector<std::string> chain;
        ASSERT_TRUE(side->interfaceChain([&](const hidl_vec<hidl_string>& c) {
                            for (const auto& s : c) chain.emplace_back(s);
                        })
                        .isOk());
        EXPECT_EQ(chain, (std::vector<std::string>{"vendor.nuvex.hardware.touch@1.0::INuvexTouch",
                                                   "android.hidl.base@1.0::IBase"}));
        std::string descriptor;
        ASSERT_TRUE(
            side->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
        EXPECT_EQ("vendor.nuvex.hardware.touch@1.0::INuvexTouch", descriptor);
        hidl_vec<hidl_array<uint8_t, 32>> hashes;
        ASSERT_TRUE(side->getHashChain([&](const auto& h) { hashes = h; }).isOk());
        ASSERT_EQ(2u, hashes.size());
        EXPECT_EQ(own, hashes[0]);
    }
}

TEST(TouchPackage, ArgumentsAndResultsCrossTheWire) {
    sp<FakeTouch> impl = new FakeTouch();
    sp<INuvexTouch> proxy = loopbackProxy<INuvexTouch>(impl);
    EXPECT_EQ(0xfffffffeu, static_cast<uint32_t>(proxy->initialize()));
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->touchWriteNodeFile(-3, 40, "1 2 3")));
    EXPECT_EQ(1, static_cast<int32_t>(proxy->isTouchNodeSupport(2, 41)));
    for (const std::string& text : {std::string(""), std::string(20480, 'r')}) {
        impl->text = text;
        int answers = 0;
        std::string got = "unset";
        ASSERT_TRUE(proxy
                        ->touchReadNodeFile(0, 14,
                                            [&](const hidl_string& t) {
                                                ++answers;
                                                got = t;
                                            })
                        .isOk());
        EXPECT_EQ(1, answers);
        EXPECT_EQ(text, got);
    }
    EXPECT_EQ(impl->calls, (std::vector<std::string>{"initialize", "write -3 40 1 2 3",
                                                     "probe 2 41", "read 0 14", "read 0 14"}));
}

TEST(TouchPackage, StubRefusesWhatItCannotServe) {
    sp<FakeTouch> impl = new FakeTouch();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    // Past the last method, and code 0: the base interface's handling.
    for (uint32_t code : {5u, 0u}) {
        Parcel data;
        data.writeInterfaceToken(INuvexTouch::descriptor);
        Parcel reply;
        EXPECT_EQ(UNKNOWN_TRANSACTION, stub->transact(code, data, &reply, 0)) << code;
    }
    // A write request whose string never came: the read error, the service untouched.
    Parcel data;
    data.writeInterfaceToken(INuvexTouch::descriptor);
    data.writeInt32(0);
    data.writeInt32(1);
    Parcel reply;
    EXPECT_NE(OK, stub->transact(2, data, &reply, 0));
    EXPECT_TRUE(impl->calls.empty());

    // A read reply carries the status and one string, and nothing more, even when empty.
    Parcel request;
    request.writeInterfaceToken(INuvexTouch::descriptor);
    request.writeInt32(0);
    request.writeInt32(99);
    Parcel answer;
    ASSERT_EQ(OK, stub->transact(3, request, &answer, 0));
    answer.setDataPosition(0);
    Status status;
    ASSERT_EQ(OK, ::android::hardware::readFromParcel(&status, answer));
    EXPECT_TRUE(status.isOk());
    size_t handle = 0;
    const void* header = nullptr;
    ASSERT_EQ(OK, answer.readBuffer(sizeof(hidl_string), &handle, &header));
    const hidl_string& text = *static_cast<const hidl_string*>(header);
    ASSERT_EQ(OK, ::android::hardware::readEmbeddedFromParcel(text, answer, handle, 0));
    EXPECT_EQ(0u, text.size());
    EXPECT_EQ(0u, answer.dataAvail());
}

using TouchPackageDeathTest = ::testing::Test;

TEST_F(TouchPackageDeathTest, ReadMustAnswerExactlyOnce) {
    auto serve = [](Answer answer) {
        sp<FakeTouch> impl = new FakeTouch();
        impl->answer = answer;
        sp<INuvexTouch> proxy = loopbackProxy<INuvexTouch>(impl);
        proxy->touchReadNodeFile(0, 1, [](const hidl_string&) {}).isOk();
    };
    EXPECT_DEATH(serve(Answer::kTwice),
                 "vendor\\.nuvex\\.hardware\\.touch@1\\.0::NuvexTouch.*touchReadNodeFile: _hidl_cb "
                 "called a second time, but must be called once\\.");
    EXPECT_DEATH(serve(Answer::kNever),
                 "touchReadNodeFile: _hidl_cb not called, but must be called once\\.");
}

}  // namespace
