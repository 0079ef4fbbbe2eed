// The thermal configuration package on its own: identity, the record's wire layout, the stub's
// refusals and its once-only rule.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/thermalmntcfg/1.0/IThermalMntCfg.h>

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
using ::android::hardware::Status;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::IThermalMntCfg;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::ThermalMinitorConfig;

constexpr const char* kDescriptor = "vendor.nuvex.hardware.thermalmntcfg@1.0::IThermalMntCfg";

enum class Answer { kOnce, kNever, kTwice };

struct FakeThermal : IThermalMntCfg {
    hidl_vec<ThermalMinitorConfig> configs;
    hidl_vec<hidl_string> zones;
    int32_t camera = 0;
    int calls = 0;
    Answer answer = Answer::kOnce;

    Return<void> getThermalCfg(getThermalCfg_cb cb) override {
        ++calls;
        if (answer != Answer::kNever) cb(configs);
        if (answer == Answer::kTwice) cb(configs);
        return Void();
    }
    Return<void> getPmtCfg(getPmtCfg_cb cb) override {
        ++calls;
        if (answer != Answer::kNever) cb(zones);
        if (answer == Answer::kTwice) cb(zones);
        return Void();
    }
    Return<int32_t> getCameraStatus() override {
        ++calls;
        return camera;
    }
};

hidl_vec<ThermalMinitorConfig> fourZones() {
    hidl_vec<ThermalMinitorConfig> v;
    v.resize(4);
    const char* names[] = {"ddr-usr", "gpuss-0-usr", "cpu-0-0-usr", "cpu-1-0-usr"};
    for (size_t i = 0; i < 4; ++i) {
        v[i].zoneName = names[i];
        v[i].highThreshold = 550 + static_cast<int32_t>(i);
        v[i].lowThreshold = -500 - static_cast<int32_t>(i);
    }
    return v;
}

TEST(ThermalPackage, IdentityIsTheSameOnEverySide) {
    sp<FakeThermal> impl = new FakeThermal();
    sp<IThermalMntCfg> proxy = loopbackProxy<IThermalMntCfg>(impl);
    sp<IThermalMntCfg> wrapper = IThermalMntCfg::castFrom(
        ::android::hardware::details::wrapPassthrough<IThermalMntCfg>(impl));
    ASSERT_NE(nullptr, proxy.get());
    ASSERT_NE(nullptr, wrapper.get());
    const hidl_array<uint8_t, 32> own({0xa8, 0xa8, 0xcd, 0xb8, 0xa1, 0x16, 0x4d, 0xd2,
                                       0x19, 0x06, 0xe0, 0x98, 0xd8, 0x46, 0x97, 0x07,
                                       0x09, 0xad, 0x24, 0xeb, 0x5f, 0x2a, 0x21, 0x1c,
                                       0x09, 0x90, 0xc2, 0x3d, 0xba, 0x5d, 0xd7, 0x8f});
    EXPECT_STREQ(kDescriptor, IThermalMntCfg::descriptor);
    for (const sp<IThermalMntCfg>& side : {sp<IThermalMntCfg>(impl), proxy, wrapper}) {
        std::vector<std::string> chain;
        ASSERT_TRUE(side->interfaceChain([&](const hidl_vec<hidl_string>& c) {
                            for (const auto& s : c) chain.emplace_back(s);
                        })
                        .isOk());
        EXPECT_EQ(chain, (std::vector<std::string>{kDescriptor, "android.hidl.base@1.0::IBase"}));
        std::string descriptor;
        ASSERT_TRUE(
            side->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
        EXPECT_EQ(kDescriptor, descriptor);
        hidl_vec<hidl_array<uint8_t, 32>> hashes;
        ASSERT_TRUE(side->getHashChain([&](const auto& h) { hashes = h; }).isOk());
        ASSERT_EQ(2u, hashes.size());
        EXPECT_EQ(own, hashes[0]);
    }
}

TEST(ThermalPackage, ResultsCrossTheWire) {
    sp<FakeThermal> impl = new FakeThermal();
    sp<IThermalMntCfg> proxy = loopbackProxy<IThermalMntCfg>(impl);
    sp<IThermalMntCfg> wrapper = IThermalMntCfg::castFrom(
        ::android::hardware::details::wrapPassthrough<IThermalMntCfg>(impl));
    for (const sp<IThermalMntCfg>& side : {proxy, wrapper}) {
        for (const auto& configs : {hidl_vec<ThermalMinitorConfig>(), fourZones()}) {
            impl->configs = configs;
            impl->zones = hidl_vec<hidl_string>({"cpu-0-0-usr", "", std::string(300, 'z')});
            hidl_vec<ThermalMinitorConfig> got;
            int answers = 0;
            ASSERT_TRUE(side->getThermalCfg([&](const auto& c) {
                                ++answers;
                                got = c;
                            })
                            .isOk());
            EXPECT_EQ(configs, got);
            hidl_vec<hidl_string> zones;
            ASSERT_TRUE(side->getPmtCfg([&](const auto& z) {
                                ++answers;
                                zones = z;
                            })
                            .isOk());
            EXPECT_EQ(impl->zones, zones);
            EXPECT_EQ(2, answers);
        }
        impl->camera = -3;
        EXPECT_EQ(-3, static_cast<int32_t>(side->getCameraStatus()));
    }
}

TEST(ThermalPackage, ZoneTableReplyLayout) {
    sp<FakeThermal> impl = new FakeThermal();
    impl->configs = fourZones();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    Parcel data;
    data.writeInterfaceToken(kDescriptor);
    Parcel reply;
    ASSERT_EQ(OK, stub->transact(1, data, &reply, 0));
    reply.setDataPosition(0);
    Status status;
    ASSERT_EQ(OK, ::android::hardware::readFromParcel(&status, reply));
    ASSERT_TRUE(status.isOk());
    size_t header = 0;
    const void* vec = nullptr;
    ASSERT_EQ(OK, reply.readBuffer(16, &header, &vec));
    // One 96-byte element buffer under the header, then each zone name at i * 24 within it.
    size_t elements = 0;
    const void* records = nullptr;
    ASSERT_EQ(OK, reply.readNullableEmbeddedBuffer(96, &elements, header, 0, &records));
    const auto* rec = static_cast<const ThermalMinitorConfig*>(records);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(550 + static_cast<int32_t>(i), rec[i].highThreshold);
        EXPECT_EQ(-500 - static_cast<int32_t>(i), rec[i].lowThreshold);
        size_t child = 0;
        const void* chars = nullptr;
        ASSERT_EQ(OK, reply.readEmbeddedBuffer(rec[i].zoneName.size() + 1, &child, elements, i * 24,
                                               &chars));
        EXPECT_STREQ(impl->configs[i].zoneName.c_str(), static_cast<const char*>(chars));
    }
    EXPECT_EQ(6u, reply.bufferCount());
    EXPECT_EQ(0u, reply.dataAvail());
}

TEST(ThermalPackage, StubRefusesWhatItCannotServe) {
    sp<FakeThermal> impl = new FakeThermal();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    for (uint32_t code : {4u, 0u}) {
        Parcel data;
        data.writeInterfaceToken(kDescriptor);
        Parcel reply;
        EXPECT_EQ(::android::UNKNOWN_TRANSACTION, stub->transact(code, data, &reply, 0)) << code;
    }
    Parcel data;
    data.writeInterfaceToken("vendor.nuvex.hardware.rpmh@1.0::IRpmh");
    Parcel reply;
    EXPECT_EQ(::android::BAD_TYPE, stub->transact(3, data, &reply, 0));
    EXPECT_EQ(0, impl->calls);
}

using ThermalPackageDeathTest = ::testing::Test;

TEST_F(ThermalPackageDeathTest, CallbacksMustAnswerExactlyOnce) {
    auto serve = [](Answer answer, bool zones) {
        sp<FakeThermal> impl = new FakeThermal();
        impl->answer = answer;
        sp<IThermalMntCfg> proxy = loopbackProxy<IThermalMntCfg>(impl);
        (zones ? proxy->getPmtCfg([](const auto&) {}) : proxy->getThermalCfg([](const auto&) {
        })).isOk();
    };
    const std::string tag = "vendor\\.nuvex\\.hardware\\.thermalmntcfg@1\\.0::ThermalMntCfg.*";
    EXPECT_DEATH(serve(Answer::kTwice, false),
                 tag + "getThermalCfg: _hidl_cb called a second time, but must be called once\\.");
    EXPECT_DEATH(serve(Answer::kNever, false),
                 tag + "getThermalCfg: _hidl_cb not called, but must be called once\\.");
    EXPECT_DEATH(serve(Answer::kTwice, true),
                 tag + "getPmtCfg: _hidl_cb called a second time, but must be called once\\.");
    EXPECT_DEATH(serve(Answer::kNever, true),
                 tag + "getPmtCfg: _hidl_cb not called, but must be called once\\.");
}

}  // namespace
