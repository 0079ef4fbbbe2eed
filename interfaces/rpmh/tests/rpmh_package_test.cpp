// The power-statistics package on its own: identity, the wire path of every method, the stub's
// refusals and its once-only rule.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/rpmh/1.0/IRpmh.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ::android::OK;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::rpmh::V1_0::IRpmh;

enum class Answer { kOnce, kNever, kTwice };

// Answers every method with (count, text), counting down so each method's answer differs.
struct FakeRpmh : IRpmh {
    std::vector<std::string> calls;
    int32_t count = 0;
    std::string text;
    Answer answer = Answer::kOnce;

    template <typename Cb>
    Return<void> reply(const std::string& call, const Cb& cb) {
        calls.push_back(call);
        if (answer != Answer::kNever) cb(count, text);
        if (answer == Answer::kTwice) cb(count, text);
        return Void();
    }
    Return<void> getRpmStats(getRpmStats_cb cb) override { return reply("getRpmStats", cb); }
    Return<void> getRpmMasterStats(getRpmMasterStats_cb cb) override {
        return reply("getRpmMasterStats", cb);
    }
    Return<void> getMpssStastics(getMpssStastics_cb cb) override {
        return reply("getMpssStastics", cb);
    }
    Return<void> getKernelWakelockTime(getKernelWakelockTime_cb cb) override {
        return reply("getKernelWakelockTime", cb);
    }
    Return<void> getKernelWakelockSource(getKernelWakelockSource_cb cb) override {
        return reply("getKernelWakelockSource", cb);
    }
    Return<void> getAPWakelockSource(getAPWakelockSource_cb cb) override {
        return reply("getAPWakelockSource", cb);
    }
    Return<void> getWakeStasticsReset(getWakeStasticsReset_cb cb) override {
        return reply("getWakeStasticsReset", cb);
    }
    Return<void> getModemInfo(getModemInfo_cb cb) override { return reply("getModemInfo", cb); }
    Return<void> getWcnInfo(getWcnInfo_cb cb) override { return reply("getWcnInfo", cb); }
    Return<void> getProcInfo(const hidl_string& path, getProcInfo_cb cb) override {
        return reply("getProcInfo " + std::string(path), cb);
    }
};

using Result = std::function<void(int32_t, const hidl_string&)>;
using Call = std::function<Return<void>(const sp<IRpmh>&, Result)>;

struct Method {
    const char* name;
    Call call;
};

std::vector<Method> methods() {
    return {
        {"getRpmStats", [](auto s, auto cb) { return s->getRpmStats(cb); }},
        {"getRpmMasterStats", [](auto s, auto cb) { return s->getRpmMasterStats(cb); }},
        {"getMpssStastics", [](auto s, auto cb) { return s->getMpssStastics(cb); }},
        {"getKernelWakelockTime", [](auto s, auto cb) { return s->getKernelWakelockTime(cb); }},
        {"getKernelWakelockSource", [](auto s, auto cb) { return s->getKernelWakelockSource(cb); }},
        {"getAPWakelockSource", [](auto s, auto cb) { return s->getAPWakelockSource(cb); }},
        {"getWakeStasticsReset", [](auto s, auto cb) { return s->getWakeStasticsReset(cb); }},
        {"getModemInfo", [](auto s, auto cb) { return s->getModemInfo(cb); }},
        {"getWcnInfo", [](auto s, auto cb) { return s->getWcnInfo(cb); }},
        {"getProcInfo /proc/x", [](auto s, auto cb) { return s->getProcInfo("/proc/x", cb); }},
    };
}

TEST(RpmhPackage, IdentityIsTheSameOnEverySide) {
    sp<FakeRpmh> impl = new FakeRpmh();
    sp<IRpmh> proxy = loopbackProxy<IRpmh>(impl);
    sp<IRpmh> wrapper = IRpmh::castFrom(::android::hardware::details::wrapPassthrough<IRpmh>(impl));
    ASSERT_NE(nullptr, proxy.get());
    ASSERT_NE(nullptr, wrapper.get());
    const hidl_array<uint8_t, 32> own({0x4c, 0x59, 0xb4, 0x90, 0x66, 0x9b, 0xa9, 0x02,
                                       0x27, 0xf9, 0xbb, 0x90, 0xd7, 0x8a, 0x54, 0x10,
                                       0x33, 0x4d, 0x7d, 0xb0, 0x98, 0xa9, 0xab, 0x88,
                                       0x5a, 0x7c, 0x20, 0x1d, 0xe1, 0x1b, 0x00, 0x10});
    const hidl_array<uint8_t, 32> base({0xec, 0x7f, 0xd7, 0x9e, 0xd0, 0x2d, 0xfa, 0x85,
                                        0xbc, 0x49, 0x94, 0x26, 0xad, 0xae, 0x3e, 0xbe,
                                        0x23, 0xef, 0x05, 0x24, 0xf3, 0xcd, 0x69, 0x57,
                                        0x13, 0x93, 0x24, 0xb8, 0x3b, 0x18, 0xca, 0x4c});
    EXPECT_STREQ("vendor.nuvex.hardware.rpmh@1.0::IRpmh", IRpmh::descriptor);
    for (const sp<IRpmh>& side : {sp<IRpmh>(impl), proxy, wrapper}) {
        std::vector<std::string> chain;
        ASSERT_TRUE(side->interfaceChain([&](const hidl_vec<hidl_string>& c) {
                            for (const auto& s : c) chain.emplace_back(s);
                        })
                        .isOk());
        EXPECT_EQ(chain, (std::vector<std::string>{"vendor.nuvex.hardware.rpmh@1.0::IRpmh",
                                                   "android.hidl.base@1.0::IBase"}));
        std::string descriptor;
        ASSERT_TRUE(
            side->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
        EXPECT_EQ("vendor.nuvex.hardware.rpmh@1.0::IRpmh", descriptor);
        hidl_vec<hidl_array<uint8_t, 32>> hashes;
        ASSERT_TRUE(side->getHashChain([&](const auto& h) { hashes = h; }).isOk());
        ASSERT_EQ(2u, hashes.size());
        EXPECT_EQ(own, hashes[0]);
        EXPECT_EQ(base, hashes[1]);
    }
}

TEST(RpmhPackage, EveryMethodCarriesCountAndTextBothWays) {
    struct Value {
        int32_t count;
        std::string text;
    } values[] = {{4, "a,b,"},
                  {static_cast<int32_t>(0x80000000u), ""},
                  {static_cast<int32_t>(0x80000002u), ""},
                  {1024, std::string(1024, 'x')}};
    sp<FakeRpmh> impl = new FakeRpmh();
    sp<IRpmh> proxy = loopbackProxy<IRpmh>(impl);
    sp<IRpmh> wrapper = IRpmh::castFrom(::android::hardware::details::wrapPassthrough<IRpmh>(impl));
    for (const sp<IRpmh>& side : {proxy, wrapper}) {
        for (const auto& m : methods()) {
            for (const auto& v : values) {
                SCOPED_TRACE(m.name);
                impl->calls.clear();
                impl->count = v.count;
                impl->text = v.text;
                int answers = 0;
                int32_t count = 0;
                std::string text = "unset";
                ASSERT_TRUE(m.call(side, [&](int32_t c, const hidl_string& t) {
                                 ++answers;
                                 count = c;
                                 text = t;
                             }).isOk());
                EXPECT_EQ(1, answers);
                EXPECT_EQ(v.count, count);
                EXPECT_EQ(v.text, text);
                EXPECT_EQ(impl->calls, std::vector<std::string>{m.name});
            }
        }
    }
}

TEST(RpmhPackage, StubRefusesWhatItCannotServe) {
    sp<FakeRpmh> impl = new FakeRpmh();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    for (uint32_t code : {11u, 0u}) {
        Parcel data;
        data.writeInterfaceToken(IRpmh::descriptor);
        Parcel reply;
        EXPECT_EQ(::android::UNKNOWN_TRANSACTION, stub->transact(code, data, &reply, 0)) << code;
    }
    {
        Parcel data;
        data.writeInterfaceToken("vendor.nuvex.hardware.rpmh@1.0::IOther");
        Parcel reply;
        EXPECT_EQ(::android::BAD_TYPE, stub->transact(1, data, &reply, 0));
    }
    {
        // getProcInfo without its path string.
        Parcel data;
        data.writeInterfaceToken(IRpmh::descriptor);
        Parcel reply;
        EXPECT_NE(OK, stub->transact(10, data, &reply, 0));
    }
    {
        // A path header whose characters never came.
        Parcel data;
        data.writeInterfaceToken(IRpmh::descriptor);
        hidl_string path("/proc/x");
        size_t handle = 0;
        ASSERT_EQ(OK, data.writeBuffer(&path, sizeof(path), &handle));
        Parcel reply;
        EXPECT_NE(OK, stub->transact(10, data, &reply, 0));
    }
    EXPECT_TRUE(impl->calls.empty());
}

using RpmhPackageDeathTest = ::testing::Test;

TEST_F(RpmhPackageDeathTest, EveryMethodMustAnswerExactlyOnce) {
    auto serve = [](Answer answer, size_t method) {
        sp<FakeRpmh> impl = new FakeRpmh();
        impl->answer = answer;
        sp<IRpmh> proxy = loopbackProxy<IRpmh>(impl);
        methods()[method].call(proxy, [](int32_t, const hidl_string&) {}).isOk();
    };
    const std::vector<std::string> names = {"getRpmStats",
                                            "getRpmMasterStats",
                                            "getMpssStastics",
                                            "getKernelWakelockTime",
                                            "getKernelWakelockSource",
                                            "getAPWakelockSource",
                                            "getWakeStasticsReset",
                                            "getModemInfo",
                                            "getWcnInfo",
                                            "getProcInfo"};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_DEATH(serve(Answer::kTwice, i),
                     "vendor\\.nuvex\\.hardware\\.rpmh@1\\.0::Rpmh.*" + names[i] +
                         ": _hidl_cb called a second time, but must be called once\\.");
        EXPECT_DEATH(serve(Answer::kNever, i),
                     names[i] + ": _hidl_cb not called, but must be called once\\.");
    }
}

}  // namespace
