// The engineering sensor package: its table, a float and a string crossing the wire, and the
// called-once rule.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/engsensor/1.0/Testing.h>

#include <string>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::engsensor::V1_0::IEngSensor;

// Pins the four sensor methods, then checks that integers, a float and a callback string come
// through a loopback proxy intact. The Sensor implementation derives its answers from the
// arguments where it can, so a wrong argument shows in the result.
TEST(EngSensorPackage, Table) {
    expectInterface<IEngSensor>(
        {{"vendor.nuvex.hardware.engsensor@1.0::IEngSensor"},
         {"7613b83e06c59282c424d216ca5b7a056bdd39f73bab7cde52887ca54b695b26"},
         {{1, "calibrateSensor"},
          {2, "getSensorCalibrationData"},
          {3, "sensorRawDataEnableDisable"},
          {4, "getSensorRawData"}}});
}

struct Sensor : Described<IEngSensor>::Default {
    // True for exactly this pair, so a swapped or altered argument turns the answer false.
    Return<bool> calibrateSensor(int32_t type, int32_t mode) override {
        return type == -1 && mode == 7;
    }
    Return<void> getSensorCalibrationData(int32_t type, getSensorCalibrationData_cb cb) override {
        cb("cal " + std::to_string(type));
        return Void();
    }
    // -1.5 has an exact binary form, so no rounding can blur the comparison.
    Return<float> getSensorRawData(int32_t) override { return -1.5f; }
};

TEST(EngSensorPackage, ValuesCrossTheWire) {
    sp<IEngSensor> proxy = loopbackProxy<IEngSensor>(new Sensor());
    EXPECT_TRUE(static_cast<bool>(proxy->calibrateSensor(-1, 7)));
    EXPECT_FLOAT_EQ(-1.5f, static_cast<float>(proxy->getSensorRawData(3)));
    // Starts empty, so a callback that never ran fails the comparison with "cal 12".
    std::string got;
    ASSERT_TRUE(proxy->getSensorCalibrationData(12, [&](const hidl_string& s) { got = s; }).isOk());
    EXPECT_EQ("cal 12", got);
}

using EngSensorPackageDeathTest = ::testing::Test;
TEST_F(EngSensorPackageDeathTest, ResultCallbacksAnswerOnce) {
    expectCallbacksAnswerOnce<IEngSensor>();
}

}  // namespace
