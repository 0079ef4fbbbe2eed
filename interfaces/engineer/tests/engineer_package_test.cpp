// The engineering-mode package: its table, values crossing the wire, and the called-once rule.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/engineer/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::engineer::V1_0::IEngineer;

// Pins the 26 transaction codes of the engineering interface, then sends sample values through a
// loopback proxy. The Engineer implementation writes the arguments it receives into seen as text
// and answers with fixed results, so arguments are checked in the log and results at the caller.
// Five methods are overridden here and the others come from the Default base. Two of the five
// answer through a callback that runs before the call returns, which lets the test count the
// answers in a local variable.
TEST(EngineerPackage, Table) {
    expectInterface<IEngineer>(
        {{"vendor.nuvex.hardware.engineer@1.0::IEngineer"},
         {"798e3c9f2166636dd4bd49a2f439484141dfe8ffb47fcd8ed4a99df1e376b8ec"},
         {{1, "saveEngineerData"},
          {2, "readEngineerData"},
          {3, "getPartionWriteProtectState"},
          {4, "setPartionWriteProtectState"},
          {5, "getBadBatteryConfig"},
          {6, "setBatteryBatteryConfig"},
          {7, "getProductLineTestResult"},
          {8, "setProductLineTestResult"},
          {9, "resetProductLineTestResult"},
          {10, "saveCameraPersistParams"},
          {11, "loadSecrecyConfig"},
          {12, "saveSecrecyConfig"},
          {13, "readData"},
          {14, "writeData"},
          {15, "generateAttkKeyPair"},
          {16, "verifyAttkKeyPair"},
          {17, "exportAttkKeyPair"},
          {18, "getDeviceId"},
          {19, "setVibratorCalibrateData"},
          {20, "getVibratorCalibrateResult"},
          {21, "getImpedance"},
          {22, "startVibrate"},
          {23, "startAgeVibrate"},
          {24, "startAmbient"},
          {25, "setProperties"},
          {26, "saveDisplayCaliData"}}});
}

struct Engineer : Described<IEngineer>::Default {
    // Filled in call order, which the final comparison relies on. getDeviceId leaves no line here
    // and is checked only by its answer.
    std::vector<std::string> seen;

    // Logs the vector's real size and the separate length argument side by side, since the two are
    // independent on the wire. An empty vector with length 9 gives "0 9".
    Return<bool> saveEngineerData(uint32_t type, const hidl_vec<uint8_t>& data,
                                  uint32_t length) override {
        seen.push_back("save " + std::to_string(type) + " " + std::to_string(data.size()) + " " +
                       std::to_string(length));
        return true;
    }
    // The answer is fixed and does not depend on the requested size. A negative result is sent
    // together with data, so both must arrive even when the result looks like an error.
    Return<void> readData(const hidl_string& path, int32_t offset, int32_t size,
                          readData_cb cb) override {
        seen.push_back("read " + std::string(path) + " " + std::to_string(offset) + " " +
                       std::to_string(size));
        cb(-7, hidl_vec<uint8_t>{1, 2, 3});
        return Void();
    }
    // The flag sits between two integers, and the log keeps that order so that swapped arguments
    // would change the text.
    Return<int32_t> writeData(const hidl_string& path, int32_t offset, bool sync, int32_t size,
                              const hidl_vec<uint8_t>& data) override {
        seen.push_back("write " + std::string(path) + " " + std::to_string(offset) + " " +
                       (sync ? "sync " : "async ") + std::to_string(size) + " " +
                       std::to_string(data.size()));
        return -2;
    }
    Return<void> getDeviceId(getDeviceId_cb cb) override {
        cb(5, "serial-1");
        return Void();
    }
    // The brackets make empty strings visible: two of them log as "props [][]".
    Return<bool> setProperties(const hidl_string& name, const hidl_string& value) override {
        seen.push_back("props [" + std::string(name) + "][" + std::string(value) + "]");
        return true;
    }
};

TEST(EngineerPackage, ArgumentsAndResultsCrossTheWire) {
    sp<Engineer> impl = new Engineer();
    sp<IEngineer> proxy = loopbackProxy<IEngineer>(impl);
    // The largest uint32_t must log as 4294967295; carried as a signed number it would become -1.
    EXPECT_TRUE(static_cast<bool>(proxy->saveEngineerData(0xffffffffu, {}, 9)));
    EXPECT_EQ(-2, static_cast<int32_t>(proxy->writeData("/persist/x", -1, true, 3, {7, 8, 9})));
    EXPECT_TRUE(static_cast<bool>(proxy->setProperties("", "")));

    // Shared by both callbacks below. The checks inside a callback are skipped if it never runs,
    // so only this count shows that they were made.
    int answers = 0;
    ASSERT_TRUE(
        proxy
            ->readData("/persist/y", 4, 3,
                       [&](int32_t result, const hidl_vec<uint8_t>& data) {
                           ++answers;
                           EXPECT_EQ(-7, result);
                           // The data is copied into a std::vector so that it can be compared and
                           // printed by the test framework.
                           EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), std::vector<uint8_t>(data));
                       })
            .isOk());
    ASSERT_TRUE(proxy
                    ->getDeviceId([&](int32_t result, const hidl_string& id) {
                        ++answers;
                        EXPECT_EQ(5, result);
                        EXPECT_EQ("serial-1", std::string(id));
                    })
                    .isOk());
    EXPECT_EQ(2, answers);
    // Follows the order of the calls above, with the read last because it was sent after the three
    // calls that return plain values.
    EXPECT_EQ(impl->seen,
              (std::vector<std::string>{"save 4294967295 0 9", "write /persist/x -1 sync 3 3",
                                        "props [][]", "read /persist/y 4 3"}));
}

using EngineerPackageDeathTest = ::testing::Test;
// The alias gives the suite a name ending in DeathTest, which googletest schedules before the
// ordinary suites.
TEST_F(EngineerPackageDeathTest, ResultCallbacksAnswerOnce) {
    expectCallbacksAnswerOnce<IEngineer>();
}

}  // namespace
