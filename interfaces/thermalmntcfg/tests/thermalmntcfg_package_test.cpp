// The thermal configuration package: its table, values crossing the wire, and the replies' wire
// layout.

#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/thermalmntcfg/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::OK;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::IThermalMntCfg;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::ThermalMinitorConfig;

// Checks the thermal interface's table and record layout, then its results, using a fake that
// serves whatever vectors and status a test has stored in it. The typed test compares results
// through a loopback proxy and a passthrough wrapper. The raw tests send bare codes to the stub
// and walk the reply from the status to the vector header and on to its child buffers. Sizes and
// offsets in that walk follow from the layout in the table test, so a changed record means
// changing both.
constexpr const char* kDescriptor = "vendor.nuvex.hardware.thermalmntcfg@1.0::IThermalMntCfg";

TEST(ThermalPackage, Table) {
    expectInterface<IThermalMntCfg>(
        {{kDescriptor},
         {"a8a8cdb8a1164dd21906e098d846970709ad24eb5f2a211c0990c23dba5dd78f"},
         {{1, "getThermalCfg"}, {2, "getPmtCfg"}, {3, "getCameraStatus"}}});
    // The 16-byte hidl_string puts highThreshold at 16 and lowThreshold at 20, which ends the
    // record at 24, already a multiple of its alignment of 8.
    expectRecordLayouts(
        ::vendor::nuvex::hardware::thermalmntcfg::V1_0::hidl_testing::recordLayouts(),
        {{"ThermalMinitorConfig", 24, 8,
          {{"zoneName", 0}, {"highThreshold", 16}, {"lowThreshold", 20}}}});
}

struct FakeThermal : Described<IThermalMntCfg>::Default {
    hidl_vec<ThermalMinitorConfig> configs;
    hidl_vec<hidl_string> zones;
    int32_t camera = 0;
    // Counts calls to all three methods together, so a raw test can tell that each request reached
    // the service once.
    int served = 0;

    Return<void> getThermalCfg(getThermalCfg_cb cb) override {
        ++served;
        cb(configs);
        return Void();
    }
    Return<void> getPmtCfg(getPmtCfg_cb cb) override {
        ++served;
        cb(zones);
        return Void();
    }
    Return<int32_t> getCameraStatus() override {
        ++served;
        return camera;
    }
};

// Gives each zone its own values, from 550 and -500 for the first to 553 and -503 for the last, so
// swapped elements or fields are noticed. The negative numbers also check the sign.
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

TEST(ThermalPackage, ResultsCrossTheWire) {
    sp<FakeThermal> impl = new FakeThermal();
    sp<IThermalMntCfg> proxy = loopbackProxy<IThermalMntCfg>(impl);
    sp<IThermalMntCfg> wrapper = IThermalMntCfg::castFrom(
        ::android::hardware::details::wrapPassthrough<IThermalMntCfg>(impl));
    for (const sp<IThermalMntCfg>& side : {proxy, wrapper}) {
        // The empty vector covers a reply without elements. The four zones cover nested strings.
        for (const auto& configs : {hidl_vec<ThermalMinitorConfig>(), fourZones()}) {
            impl->configs = configs;
            impl->zones = hidl_vec<hidl_string>({"cpu-0-0-usr", "", std::string(300, 'z')});
            hidl_vec<ThermalMinitorConfig> got;
            int answers = 0;
            ASSERT_TRUE(side->getThermalCfg([&](const auto& c) {
                                ++answers;
                                // Deep copy: the vector passed to the callback may refer to reply
                                // memory that is released when the call ends.
                                got = c;
                            })
                            .isOk());
            // In the empty round this holds even if the callback did not run, because got starts
            // empty. The count of answers below closes that gap.
            EXPECT_EQ(configs, got);
            hidl_vec<hidl_string> zones;
            ASSERT_TRUE(side->getPmtCfg([&](const auto& z) {
                                ++answers;
                                zones = z;
                            })
                            .isOk());
            EXPECT_EQ(impl->zones, zones);
            // One counter serves both callbacks, so 2 stands for one answer from each call.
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
    Parcel reply;
    ASSERT_EQ(OK, transactRaw(stub, 1, kDescriptor, {}, &reply));
    ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
    size_t header = 0;
    const void* vec = nullptr;
    // The 16 bytes are the hidl_vec object itself. Its handle is needed next, because the element
    // buffer is attached to it at offset 0.
    ASSERT_EQ(OK, reply.readBuffer(16, &header, &vec));
    // One 96-byte element buffer under the header, then each zone name at i * 24 within it.
    size_t elements = 0;
    const void* records = nullptr;
    // Four records of 24 bytes make 96. The nullable read is the one used for vector elements,
    // since an empty vector may have no buffer.
    ASSERT_EQ(OK, reply.readNullableEmbeddedBuffer(96, &elements, header, 0, &records));
    const auto* rec = static_cast<const ThermalMinitorConfig*>(records);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(550 + static_cast<int32_t>(i), rec[i].highThreshold);
        EXPECT_EQ(-500 - static_cast<int32_t>(i), rec[i].lowThreshold);
        size_t child = 0;
        const void* chars = nullptr;
        // zoneName sits at offset 0 of its record, so the parent offsets are 0, 24, 48 and 72. The
        // size includes the terminating zero: "ddr-usr" has 7 characters and takes 8 bytes.
        ASSERT_EQ(OK, reply.readEmbeddedBuffer(rec[i].zoneName.size() + 1, &child, elements, i * 24,
                                               &chars));
        EXPECT_STREQ(impl->configs[i].zoneName.c_str(), static_cast<const char*>(chars));
    }
    // One header, one element buffer and four names make six buffers.
    EXPECT_EQ(6u, reply.bufferCount());
    EXPECT_EQ(0u, reply.dataAvail());
}

// Code 2 answers the name vector and code 3 the camera status as a bare 32-bit integer.
TEST(ThermalPackage, NameAndCameraCodes) {
    sp<FakeThermal> impl = new FakeThermal();
    impl->zones = hidl_vec<hidl_string>{"cpu-0-0-usr", "cpu-1-0-usr"};
    impl->camera = 5;
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    {
        Parcel reply;
        ASSERT_EQ(OK, transactRaw(stub, 2, kDescriptor, {}, &reply));
        ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
        size_t header = 0;
        const void* vec = nullptr;
        ASSERT_EQ(OK, reply.readBuffer(16, &header, &vec));
        EXPECT_EQ(2u, static_cast<const hidl_vec<hidl_string>*>(vec)->size());
        size_t elements = 0;
        const void* strings = nullptr;
        // Two hidl_string objects of 16 bytes each. Their characters sit in further child buffers,
        // which this test leaves unread.
        ASSERT_EQ(OK, reply.readNullableEmbeddedBuffer(32, &elements, header, 0, &strings));
    }
    {
        Parcel reply;
        ASSERT_EQ(OK, transactRaw(stub, 3, kDescriptor, {}, &reply));
        ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
        int32_t status = 0;
        ASSERT_EQ(OK, reply.readInt32(&status));
        EXPECT_EQ(5, status);
        EXPECT_EQ(0u, reply.dataAvail());
    }
    EXPECT_EQ(2, impl->served);
}

using ThermalPackageDeathTest = ::testing::Test;

TEST_F(ThermalPackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<IThermalMntCfg>();
}

}  // namespace
