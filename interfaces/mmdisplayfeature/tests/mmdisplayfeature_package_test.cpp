// The multimedia display feature package: its table, the direct result, and the oneway request
// on the wire, cut short or whole.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/mmdisplayfeature/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::OK;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::mmdisplayfeature::V1_0::IMMDisplayFeature;

// Checks the display feature interface's table, then its two methods over a loopback proxy and by
// raw requests to the stub. FakeFeature writes what it receives to _hidl_log as text, which the
// tests read back after waiting for the expected number of calls. getFeatureOn returns a value
// directly, while setFeatureValue is oneway and shows its effect in the log alone.
TEST(MMDisplayFeaturePackage, Table) {
    expectInterface<IMMDisplayFeature>(
        {{"vendor.nuvex.hardware.mmdisplayfeature@1.0::IMMDisplayFeature"},
         {"9d5aca581d43ad523c618b4cd3fa4676d3828240e1ac99145ba2e4e176b4e242"},
         {{1, "getFeatureOn"}, {2, "setFeatureValue"}}});
}

// Logs each call with its arguments (the oneway one may arrive on another thread).
struct FakeFeature : Described<IMMDisplayFeature>::Default {
    Return<uint32_t> getFeatureOn(uint32_t featureValue) override {
        _hidl_log.record(("on " + std::to_string(featureValue)).c_str());
        // The result differs from the argument, so a reply that merely echoed the request would be
        // noticed.
        return featureValue + 1;
    }
    Return<void> setFeatureValue(uint32_t featureValue, int32_t pid, bool foreground) override {
        // std::to_string prints the bool as 1 or 0, so true ends the line with "1".
        _hidl_log.record(("set " + std::to_string(featureValue) + " " + std::to_string(pid) + " " +
                          std::to_string(foreground))
                             .c_str());
        return Void();
    }
};

TEST(MMDisplayFeaturePackage, ArgumentsCrossTheWire) {
    sp<FakeFeature> impl = new FakeFeature();
    sp<IMMDisplayFeature> proxy = loopbackProxy<IMMDisplayFeature>(impl);
    EXPECT_EQ(0x40006u, static_cast<uint32_t>(proxy->getFeatureOn(0x40005)));
    // The highest uint32_t and a negative pid show that neither argument changes its signedness:
    // they must print as 4294967295 and -3.
    EXPECT_TRUE(proxy->setFeatureValue(0xffffffffu, -3, true).isOk());
    EXPECT_EQ(impl->_hidl_log.calls(2),
              (std::vector<std::string>{"on 262149", "set 4294967295 -3 1"}));
}

TEST(MMDisplayFeaturePackage, StubRefusesAShortOnewayRequestAndServesAWholeOne) {
    sp<FakeFeature> impl = new FakeFeature();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    // Cut short before the bool.
    EXPECT_NE(OK, transactRaw(stub, 2, IMMDisplayFeature::descriptor, [](Parcel& data) {
                  // These are the first two of setFeatureValue's three arguments, in order.
                  data.writeUint32(0x40001);
                  data.writeInt32(1);
              }));
    EXPECT_EQ(OK, transactRaw(stub, 2, IMMDisplayFeature::descriptor, [](Parcel& data) {
                  data.writeUint32(0x40001);
                  data.writeInt32(1);
                  data.writeBool(false);
              }));
    // The single record belongs to the whole request; the short one failed before the method ran.
    // The value 0x40001 is 262145 in decimal, and false prints as 0.
    EXPECT_EQ(impl->_hidl_log.calls(1), (std::vector<std::string>{"set 262145 1 0"}));
}

}  // namespace
