// The linear-motor vibrator package: its table and a 16-bit argument crossing the wire.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/lmvibrator/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::lmvibrator::V1_0::ILinearMotorVibrator;

// Checks the vibrator interface's table of methods and codes, then sends linearmotorVibratorOn
// through a loopback proxy to Vibrator, which turns the arguments into a line of text that the
// test compares.
TEST(LmVibratorPackage, Table) {
    expectInterface<ILinearMotorVibrator>(
        {{"vendor.nuvex.hardware.lmvibrator@1.0::ILinearMotorVibrator"},
         {"fb5e818ff1bd3f7316a56228463bf94233437caf6ed21f691cd08123f50dc0db"},
         {{1, "linearmotorVibratorOn"},
          {2, "linearmotorVibratorOff"},
          {3, "write_gun_type"},
          {4, "write_bullet_num"},
          {5, "write_gun_mode"}}});
}

struct Vibrator : Described<ILinearMotorVibrator>::Default {
    std::vector<std::string> seen;
    Return<void> linearmotorVibratorOn(int32_t effect, int16_t strength, bool loop) override {
        // The int16_t is widened to int by std::to_string, so its sign survives in the text: -5,
        // -32768 and true give "-5 -32768 loop".
        seen.push_back(std::to_string(effect) + " " + std::to_string(strength) + " " +
                       (loop ? "loop" : "once"));
        return Void();
    }
};

TEST(LmVibratorPackage, ArgumentsCrossTheWire) {
    sp<Vibrator> impl = new Vibrator();
    sp<ILinearMotorVibrator> proxy = loopbackProxy<ILinearMotorVibrator>(impl);
    // The two calls use the lowest and highest int16_t values. A strength that lost its sign or
    // its upper bits on the way would print as another number.
    EXPECT_TRUE(proxy->linearmotorVibratorOn(-5, -32768, true).isOk());
    EXPECT_TRUE(proxy->linearmotorVibratorOn(1, 32767, false).isOk());
    // Comparing the whole list also checks that the calls came in order and that neither was
    // served twice.
    EXPECT_EQ(impl->seen, (std::vector<std::string>{"-5 -32768 loop", "1 32767 once"}));
}

}  // namespace
