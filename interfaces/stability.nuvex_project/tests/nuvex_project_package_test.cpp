// The project-information package on its own: identity, the wire path, the stub's refusals.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/stability/nuvex_project/1.0/BnHwNuvexProject.h>
#include <vendor/nuvex/hardware/stability/nuvex_project/1.0/INuvexProject.h>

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
using ::vendor::nuvex::hardware::stability::nuvex_project::V1_0::INuvexProject;

enum class Answer { kOnce, kNever, kTwice };

struct FakeProject : INuvexProject {
    std::string serial = " ";
    Answer answer = Answer::kOnce;
    int projectCalls = 0;

    Return<uint32_t> get_project() override {
        ++projectCalls;
        return 4294967295u;
    }
    Return<uint32_t> get_pcb_version() override { return 2; }
    Return<void> get_serial_ID(get_serial_ID_cb cb) override {
        if (answer != Answer::kNever) cb(serial);
        if (answer == Answer::kTwice) cb(serial);
        return Void();
    }
    Return<uint32_t> get_operator_name() override { return 4; }
    Return<uint32_t> get_rf_type() override { return 5; }
    Return<uint32_t> get_eng_version() override { return 6; }
};

TEST(NuvexProjectPackage, IdentityIsTheSameOnEverySide) {
    sp<FakeProject> impl = new FakeProject();
    sp<INuvexProject> proxy = loopbackProxy<INuvexProject>(impl);
    sp<INuvexProject> wrapper =
        INuvexProject::castFrom(::android::hardware::details::wrapPassthrough<INuvexProject>(impl));
    ASSERT_NE(nullptr, proxy.get());
    ASSERT_NE(nullptr, wrapper.get());
    const hidl_array<uint8_t, 32> own({0x9d, 0x81, 0xa5, 0xb2, 0x6c, 0x0d, 0x8a, 0x97,
                                       0x56, 0x10, 0xf0, 0x54, 0xb6, 0x28, 0x0b, 0x68,
                                       0x5b, 0xaa, 0x30, 0x2b, 0x19, 0x15, 0x37, 0x2b,
                                       0x06, 0x21, 0xef, 0x01, 0x6a, 0x66, 0x3c, 0xb6});
    for (const sp<INuvexProject>& side : {sp<INuvexProject>(impl), proxy, wrapper}) {
        std::vector<std::string> chain;
        ASSERT_TRUE(side->interfaceChain([&](const hidl_vec<hidl_string>& c) {
                            for (const auto& s : c) chain.emplace_back(s);
                        })
                        .isOk());
        EXPECT_EQ(chain, (std::vector<std::string>{
                             "vendor.nuvex.hardware.stability.nuvex_project@1.0::INuvexProject",
                             "android.hidl.base@1.0::IBase"}));
        hidl_vec<hidl_array<uint8_t, 32>> hashes;
        ASSERT_TRUE(side->getHashChain([&](const auto& h) { hashes = h; }).isOk());
        ASSERT_EQ(2u, hashes.size());
        EXPECT_EQ(own, hashes[0]);
    }
}

TEST(NuvexProjectPackage, ResultsCrossTheWire) {
    sp<FakeProject> impl = new FakeProject();
    sp<INuvexProject> proxy = loopbackProxy<INuvexProject>(impl);
    EXPECT_EQ(4294967295u, static_cast<uint32_t>(proxy->get_project()));
    EXPECT_EQ(2u, static_cast<uint32_t>(proxy->get_pcb_version()));
    EXPECT_EQ(4u, static_cast<uint32_t>(proxy->get_operator_name()));
    EXPECT_EQ(5u, static_cast<uint32_t>(proxy->get_rf_type()));
    EXPECT_EQ(6u, static_cast<uint32_t>(proxy->get_eng_version()));
    for (const std::string& serial : {std::string(" "), std::string("8c1f2d7a")}) {
        impl->serial = serial;
        int answers = 0;
        std::string got;
        ASSERT_TRUE(proxy
                        ->get_serial_ID([&](const hidl_string& s) {
                            ++answers;
                            got = s;
                        })
                        .isOk());
        EXPECT_EQ(1, answers);
        EXPECT_EQ(serial, got);
    }
}

TEST(NuvexProjectPackage, StubServesByCodeAndRefusesUnknownCodes) {
    sp<FakeProject> impl = new FakeProject();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    for (uint32_t code : {0u, 7u}) {
        Parcel data;
        data.writeInterfaceToken(INuvexProject::descriptor);
        Parcel reply;
        EXPECT_EQ(UNKNOWN_TRANSACTION, stub->transact(code, data, &reply, 0)) << code;
    }
    // Extra bytes after the token change nothing; the number travels as 32 unsigned bits.
    Parcel data;
    data.writeInterfaceToken(INuvexProject::descriptor);
    data.writeInt32(12345);
    Parcel reply;
    ASSERT_EQ(OK, stub->transact(1, data, &reply, 0));
    EXPECT_EQ(1, impl->projectCalls);
    reply.setDataPosition(0);
    Status status;
    ASSERT_EQ(OK, ::android::hardware::readFromParcel(&status, reply));
    EXPECT_TRUE(status.isOk());
    uint32_t value = 0;
    ASSERT_EQ(OK, reply.readUint32(&value));
    EXPECT_EQ(0xffffffffu, value);
}

using NuvexProjectPackageDeathTest = ::testing::Test;

TEST_F(NuvexProjectPackageDeathTest, SerialMustAnswerExactlyOnce) {
    auto serve = [](Answer answer) {
        sp<FakeProject> impl = new FakeProject();
        impl->answer = answer;
        sp<INuvexProject> proxy = loopbackProxy<INuvexProject>(impl);
        proxy->get_serial_ID([](const hidl_string&) {}).isOk();
    };
    EXPECT_DEATH(serve(Answer::kTwice),
                 "vendor\\.nuvex\\.hardware\\.stability\\.nuvex_project@1\\.0::NuvexProject.*"
                 "get_serial_ID: _hidl_cb called a second time, but must be called once\\.");
    EXPECT_DEATH(serve(Answer::kNever),
                 "get_serial_ID: _hidl_cb not called, but must be called once\\.");
}

}  // namespace
