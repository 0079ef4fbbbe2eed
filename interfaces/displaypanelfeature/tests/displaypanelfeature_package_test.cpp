// The display-panel feature package: its table, the vectors on the wire, and a short request
// refused.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/displaypanelfeature/1.0/Testing.h>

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
using ::vendor::nuvex::hardware::displaypanelfeature::V1_0::IDisplayPanelFeature;

TEST(DisplayPanelFeaturePackage, Table) {
    // Codes follow the order of the methods. StubRefusesAShortRequest sends code 2 by number and
    // relies on it being the setter.
    expectInterface<IDisplayPanelFeature>(
        {{"vendor.nuvex.hardware.displaypanelfeature@1.0::IDisplayPanelFeature"},
         {"4ec17420f596216895ef5d88d417fb4b6d9f478b547b9ffdd9d58b3a43550d54"},
         {{1, "getDisplayPanelFeatureValue"},
          {2, "setDisplayPanelFeatureValue"},
          {3, "getDisplayPanelInfo"}}});
}

// The test fills values and info before a call for the getters to answer with, and reads setGot
// after one to see what the setter received. Results are computed from the id, which shows that
// the id arrived too.
struct FakePanel : Described<IDisplayPanelFeature>::Default {
    std::vector<uint32_t> values;
    std::vector<std::string> info;
    std::vector<uint32_t> setGot;

    Return<void> getDisplayPanelFeatureValue(uint32_t id,
                                             getDisplayPanelFeatureValue_cb cb) override {
        // The cast comes before the subtraction to keep it signed: id 4 gives -6, a negative
        // result for the wire to carry.
        cb(static_cast<int32_t>(id) - 10, hidl_vec<uint32_t>(values));
        return Void();
    }
    Return<int32_t> setDisplayPanelFeatureValue(uint32_t id,
                                                const hidl_vec<uint32_t>& v) override {
        setGot = v;
        // Both arguments enter the result: id 21 with three values gives 24, and with none 21.
        return static_cast<int32_t>(id + v.size());
    }
    Return<void> getDisplayPanelInfo(uint32_t id, getDisplayPanelInfo_cb cb) override {
        // The strings are built in a local vector that stays alive until the callback has
        // returned.
        hidl_vec<hidl_string> strings(info.size());
        for (size_t i = 0; i < info.size(); ++i) strings[i] = info[i];
        cb(static_cast<int32_t>(id), strings);
        return Void();
    }
};

TEST(DisplayPanelFeaturePackage, VectorsCrossTheWire) {
    sp<FakePanel> impl = new FakePanel();
    sp<IDisplayPanelFeature> proxy = loopbackProxy<IDisplayPanelFeature>(impl);
    // An empty vector, then one whose middle value has all 32 bits set.
    for (const auto& values : {std::vector<uint32_t>{}, std::vector<uint32_t>{1, 0xffffffffu, 7}}) {
        impl->values = values;
        int answers = 0;
        int32_t result = 0;
        // Starts with a value neither case contains, so an empty answer has to replace it to
        // compare equal.
        std::vector<uint32_t> got{99};
        ASSERT_TRUE(proxy->getDisplayPanelFeatureValue(4, [&](int32_t r, const hidl_vec<uint32_t>& v) {
                             ++answers;
                             result = r;
                             got = v;
                         }).isOk());
        EXPECT_EQ(1, answers);
        EXPECT_EQ(-6, result);
        EXPECT_EQ(values, got);
        EXPECT_EQ(static_cast<int32_t>(21 + values.size()),
                  static_cast<int32_t>(proxy->setDisplayPanelFeatureValue(21, values)));
        EXPECT_EQ(values, impl->setGot);
    }
    for (const auto& info : {std::vector<std::string>{}, std::vector<std::string>{"", "panel b"}}) {
        impl->info = info;
        // The placeholder does the work of a counter here: if the callback never ran, got would
        // match neither list.
        std::vector<std::string> got{"unset"};
        ASSERT_TRUE(proxy->getDisplayPanelInfo(9, [&](int32_t r, const hidl_vec<hidl_string>& v) {
                             EXPECT_EQ(9, r);
                             got.assign(v.begin(), v.end());
                         }).isOk());
        EXPECT_EQ(info, got);
    }
}

TEST(DisplayPanelFeaturePackage, StubRefusesAShortRequest) {
    sp<FakePanel> impl = new FakePanel();
    // The request goes straight to the stub, because the proxy's typed call could not leave an
    // argument out. The id 6 is there to be read, so it is the missing vector that must fail.
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    // A set whose vector never came.
    EXPECT_NE(OK, transactRaw(stub, 2, IDisplayPanelFeature::descriptor,
                              [](Parcel& data) { data.writeUint32(6); }));
    // Nothing else calls this fake, so setGot is still as it was constructed.
    EXPECT_TRUE(impl->setGot.empty());
}

using DisplayPanelFeaturePackageDeathTest = ::testing::Test;

// The fixture is only an alias of the plain test class, there to give the suite the DeathTest
// ending that googletest runs first.
TEST_F(DisplayPanelFeaturePackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<IDisplayPanelFeature>();
}

}  // namespace
