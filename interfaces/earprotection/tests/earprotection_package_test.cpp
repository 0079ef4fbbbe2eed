// The ear-protection package on its own: identity, the wire path of every method, the stub's
// refusals.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/Loopback.h>
#include <hidl_machinery/testing/PackageTesting.h>
#include <vendor/nuvex/hardware/earprotection/1.0/BnHwEarProtection.h>
#include <vendor/nuvex/hardware/earprotection/1.0/IEarProtection.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::OK;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::earprotection::V1_0::IEarProtection;

using Bytes = std::vector<uint8_t>;

struct FakeEarProtection : IEarProtection {
    std::vector<std::string> calls;
    Bytes data;
    Answer how = Answer::kOnce;

    Return<int32_t> openDev() override { return record("open", 0); }
    Return<int32_t> closeDev() override { return record("close", -1); }
    Return<int32_t> startStream() override { return record("start", -1); }
    Return<int32_t> stopStream() override { return record("stop", -1); }
    Return<int32_t> getBufferSize() override { return record("size", 4096); }
    Return<void> readStream(int32_t length, readStream_cb cb) override {
        calls.push_back("read " + std::to_string(length));
        answer(how, cb, length, hidl_vec<uint8_t>(data));
        return Void();
    }
    int32_t record(const char* what, int32_t result) {
        calls.push_back(what);
        return result;
    }
};

TEST(EarProtectionPackage, IdentityIsTheSameOnEverySide) {
    sp<FakeEarProtection> impl = new FakeEarProtection();
    expectIdentityOnEverySide<IEarProtection>(
        impl, "vendor.nuvex.hardware.earprotection@1.0::IEarProtection",
        "abd62a0e964a99f7cd431274b5786aa740b97050486e47b8d83f39e608a82889");
}

TEST(EarProtectionPackage, ResultsCrossTheWireUnchanged) {
    sp<FakeEarProtection> impl = new FakeEarProtection();
    sp<IEarProtection> proxy = loopbackProxy<IEarProtection>(impl);
    EXPECT_EQ(0, static_cast<int32_t>(proxy->openDev()));
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->closeDev()));
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->startStream()));
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->stopStream()));
    EXPECT_EQ(4096, static_cast<int32_t>(proxy->getBufferSize()));
    // A negative length crosses unchanged; an empty buffer arrives empty.
    for (const auto& [length, data] : {std::pair<int32_t, Bytes>{-3, Bytes{}},
                                       std::pair<int32_t, Bytes>{2048, Bytes(4096, 7)}}) {
        impl->data = data;
        int answers = 0;
        int32_t result = 0;
        Bytes got{1};
        ASSERT_TRUE(proxy
                        ->readStream(length,
                                     [&](int32_t r, const hidl_vec<uint8_t>& b) {
                                         ++answers;
                                         result = r;
                                         got.assign(b.begin(), b.end());
                                     })
                        .isOk());
        EXPECT_EQ(1, answers);
        EXPECT_EQ(length, result);
        EXPECT_EQ(data, got);
    }
    EXPECT_EQ(impl->calls, (std::vector<std::string>{"open", "close", "start", "stop", "size",
                                                     "read -3", "read 2048"}));
}

TEST(EarProtectionPackage, StubServesByCodeAndRefusesWhatItCannotRead) {
    sp<FakeEarProtection> impl = new FakeEarProtection();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    expectUnknownCodes(stub, IEarProtection::descriptor, {0u, 7u});
    EXPECT_NE(OK, transactRaw(stub, 6, IEarProtection::descriptor));
    EXPECT_TRUE(impl->calls.empty());
    const struct {
        uint32_t code;
        int32_t value;
        const char* call;
    } direct[] = {
        {1, 0, "open"}, {2, -1, "close"}, {3, -1, "start"}, {4, -1, "stop"}, {5, 4096, "size"}};
    for (const auto& d : direct) {
        SCOPED_TRACE(d.code);
        impl->calls.clear();
        Parcel reply;
        ASSERT_EQ(OK, transactRaw(stub, d.code, IEarProtection::descriptor, {}, &reply));
        ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
        int32_t value = 0;
        ASSERT_EQ(OK, reply.readInt32(&value));
        EXPECT_EQ(d.value, value);
        EXPECT_EQ(impl->calls, std::vector<std::string>{d.call});
    }
}

using EarProtectionPackageDeathTest = ::testing::Test;

TEST_F(EarProtectionPackageDeathTest, ReadMustAnswerExactlyOnce) {
    expectAnswersExactlyOnce(
        [](Answer how) {
            sp<FakeEarProtection> impl = new FakeEarProtection();
            impl->how = how;
            loopbackProxy<IEarProtection>(impl)
                ->readStream(16, [](int32_t, const hidl_vec<uint8_t>&) {})
                .isOk();
        },
        "vendor.nuvex.hardware.earprotection@1.0::EarProtection", "readStream");
}

}  // namespace
