// The multimedia display feature package: identity, the direct result, the oneway request on
// the wire and the stub's refusals.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/Loopback.h>
#include <hidl_machinery/testing/PackageTesting.h>
#include <vendor/nuvex/hardware/mmdisplayfeature/1.0/IMMDisplayFeature.h>

#include <condition_variable>
#include <mutex>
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

struct FakeFeature : IMMDisplayFeature {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;

    Return<uint32_t> getFeatureOn(uint32_t featureValue) override {
        record("on " + std::to_string(featureValue));
        return featureValue + 1;
    }
    Return<void> setFeatureValue(uint32_t featureValue, int32_t pid, bool foreground) override {
        record("set " + std::to_string(featureValue) + " " + std::to_string(pid) + " " +
               std::to_string(foreground));
        return Void();
    }
    void record(std::string call) {
        std::lock_guard<std::mutex> l(lock);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    std::vector<std::string> waitFor(size_t n) {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return calls.size() >= n; });
        return calls;
    }
};

TEST(MMDisplayFeaturePackage, IdentityIsTheSameOnEverySide) {
    sp<FakeFeature> impl = new FakeFeature();
    expectIdentityOnEverySide<IMMDisplayFeature>(
        impl, "vendor.nuvex.hardware.mmdisplayfeature@1.0::IMMDisplayFeature",
        "9d5aca581d43ad523c618b4cd3fa4676d3828240e1ac99145ba2e4e176b4e242");
}

TEST(MMDisplayFeaturePackage, ArgumentsCrossTheWire) {
    sp<FakeFeature> impl = new FakeFeature();
    sp<IMMDisplayFeature> proxy = loopbackProxy<IMMDisplayFeature>(impl);
    EXPECT_EQ(0x40006u, static_cast<uint32_t>(proxy->getFeatureOn(0x40005)));
    EXPECT_TRUE(proxy->setFeatureValue(0xffffffffu, -3, true).isOk());
    EXPECT_EQ(impl->waitFor(2), (std::vector<std::string>{"on 262149", "set 4294967295 -3 1"}));
}

TEST(MMDisplayFeaturePackage, StubRefusesWhatItCannotServe) {
    sp<FakeFeature> impl = new FakeFeature();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    expectUnknownCodes(stub, IMMDisplayFeature::descriptor, {3u, 0u});
    // Cut short before the bool.
    EXPECT_NE(OK, transactRaw(stub, 2, IMMDisplayFeature::descriptor, [](Parcel& data) {
                  data.writeUint32(0x40001);
                  data.writeInt32(1);
              }));
    EXPECT_EQ(OK, transactRaw(stub, 2, IMMDisplayFeature::descriptor, [](Parcel& data) {
                  data.writeUint32(0x40001);
                  data.writeInt32(1);
                  data.writeBool(false);
              }));
    EXPECT_EQ(impl->waitFor(1), (std::vector<std::string>{"set 262145 1 0"}));
}

}  // namespace
