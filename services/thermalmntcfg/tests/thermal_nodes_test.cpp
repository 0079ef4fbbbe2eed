/*
 * Checks how the flash node's text becomes the camera status. The table runs the full path from a
 * file under a test root to the answer, the next two tests cover a node that cannot be read and
 * the simulated tree, and the last calls the parser directly with explicit sizes.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>

#include <string>

#include "ThermalNodes.h"

using namespace vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation;

namespace {

constexpr const char* kFlash = "/proc/qcom_flash";

TEST(ThermalCameraStatus, FollowsTheFlashNodeText) {
    // In the row with 31 zeros the 5 is the 32nd and last byte read, so the zeros after it are cut
    // off. Had they counted, the value would have reached 50 and the answer would be 0.
    struct Case {
        const char* name;
        std::string content;
        int32_t expected;
    } cases[] = {
        {"5 and line end", "5\n", 1},
        {"bare 5", "5", 1},
        {"leading zero", "05", 1},
        {"plus sign", "+5", 1},
        {"leading blanks", " \t5", 1},
        {"trailing text", "5 flash on", 1},
        {"six", "6", 0},
        {"minus five", "-5", 0},
        {"fifty", "50", 0},
        {"empty", "", 0},
        {"other text", "on", 0},
        {"sign alone", "+", 0},
        {"past int range", "99999999999999999999995", 0},
        {"zero byte first",
         std::string("\0"
                     "5",
                     2),
         0},
        // 32 bytes or more: only what was read counts, nothing beyond it.
        {"31 blanks then 5", std::string(31, ' ') + "5", 1},
        {"32 blanks then 5", std::string(32, ' ') + "5", 0},
        {"32 zeros then 5", std::string(31, '0') + "5" + "0000", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device::TestRoot root;
        ASSERT_TRUE(root.write(kFlash, c.content));
        EXPECT_EQ(readCameraStatus(), c.expected);
    }
}

TEST(ThermalCameraStatus, UnreadableNodeAnswersZero) {
    device::TestRoot root;
    EXPECT_EQ(readCameraStatus(), 0) << "missing";
    ASSERT_TRUE(root.mkdirs(kFlash));
    EXPECT_EQ(readCameraStatus(), 0) << "directory";
}

TEST(ThermalCameraStatus, SimulatedDeviceAnswers) {
    device::TestRoot root(/*withTree=*/true);
    EXPECT_EQ(readCameraStatus(), 0);
}

TEST(ThermalCameraStatus, NumberIsTakenFromTheGivenBytesOnly) {
    // One byte gives 5, two give 55 and none gives 0, so the size ends the number and not the
    // terminator.
    const char text[] = "55";
    EXPECT_TRUE(readsAsFive(text, 1));
    EXPECT_FALSE(readsAsFive(text, 2));
    EXPECT_FALSE(readsAsFive(text, 0));
}

}  // namespace
