// The sensor feature package: its table, arguments in their order, and the called-once rule.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/nuvexSensor/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::nuvexSensor::V1_0::ISensorFeature;

// Checks the sensor interface's table, then calls its three methods through a loopback proxy with
// pairs of arguments that would look different if swapped. Feature notes the first two calls in
// seen and answers the third through its callback. A death test covers the rule that a result
// callback is called once.
TEST(SensorFeaturePackage, Table) {
    expectInterface<ISensorFeature>(
        {{"vendor.nuvex.hardware.nuvexSensor@1.0::ISensorFeature"},
         {"d5f18fabb623ce74f1fe6b5f8f94f471c41bd6eb513241e92a0db38a1b3e786c"},
         {{1, "setPhoneMode"}, {2, "sensorWriteNodeFile"}, {3, "sensorReadNodeFile"}}});
}

struct Feature : Described<ISensorFeature>::Default {
    std::vector<std::string> seen;
    Return<int32_t> setPhoneMode(uint8_t mode, uint8_t value) override {
        // std::to_string widens uint8_t to int, so the values print as numbers and not as
        // characters: 0 and 255 give "0 255".
        seen.push_back(std::to_string(mode) + " " + std::to_string(value));
        return 3;
    }
    Return<int32_t> sensorWriteNodeFile(const hidl_string& path,
                                        const hidl_string& value) override {
        seen.push_back(std::string(path) + "=" + std::string(value));
        return -1;
    }
    Return<void> sensorReadNodeFile(const hidl_string& path, int32_t size,
                                    sensorReadNodeFile_cb cb) override {
        // Path and size go back in the answer itself, so this call leaves no line in seen. The
        // callback must run before the method returns, and once.
        cb(std::string(path) + ":" + std::to_string(size));
        return Void();
    }
};

TEST(SensorFeaturePackage, ArgumentsKeepTheirOrder) {
    sp<Feature> impl = new Feature();
    sp<ISensorFeature> proxy = loopbackProxy<ISensorFeature>(impl);
    EXPECT_EQ(3, static_cast<int32_t>(proxy->setPhoneMode(0, 255)));
    // Both arguments are strings, so swapping them would still compile; "/a=/b" proves the order.
    // The -1 is the implementation's own result, passed on as a value and not as a transport
    // failure.
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->sensorWriteNodeFile("/a", "/b")));
    std::string got;
    // The callback has finished by the time the call returns, so the captured got can be read
    // right after it.
    ASSERT_TRUE(proxy->sensorReadNodeFile("/c", -4, [&](const hidl_string& s) { got = s; }).isOk());
    EXPECT_EQ("/c:-4", got);
    EXPECT_EQ(impl->seen, (std::vector<std::string>{"0 255", "/a=/b"}));
}

using SensorFeaturePackageDeathTest = ::testing::Test;
TEST_F(SensorFeaturePackageDeathTest, ResultCallbacksAnswerOnce) {
    // The check works from the interface type alone and doesn't use Feature.
    expectCallbacksAnswerOnce<ISensorFeature>();
}

}  // namespace
