/*
 * Checks the converter on whole vectors: widening and back without loss, rounding and clamping
 * when narrowing, and an unsupported source format that must leave the output alone.
 */
#include <audio_utils/format.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

TEST(AudioFormat, SixteenBitAndEightTwentyFourConvertBothWays) {
    const std::vector<int16_t> pcm = {0, 1, -1, INT16_MAX, INT16_MIN, 1234};
    std::vector<int32_t> wide(pcm.size());
    memcpy_by_audio_format(wide.data(), AUDIO_FORMAT_PCM_8_24_BIT, pcm.data(),
                           AUDIO_FORMAT_PCM_16_BIT, pcm.size());
    EXPECT_EQ(wide,
              (std::vector<int32_t>{0, 256, -256, INT16_MAX * 256, INT16_MIN * 256, 1234 * 256}));

    // Each widened value is an exact multiple of 256, so rounding changes nothing and the round
    // trip must restore the input.
    std::vector<int16_t> back(pcm.size());
    memcpy_by_audio_format(back.data(), AUDIO_FORMAT_PCM_16_BIT, wide.data(),
                           AUDIO_FORMAT_PCM_8_24_BIT, wide.size());
    EXPECT_EQ(back, pcm);
}

TEST(AudioFormat, NarrowingRoundsAndSaturates) {
    // Values around the rounding point: (127 + 128) >> 8 is 0, (128 + 128) >> 8 is 1, and (-129 +
    // 128) >> 8 is -1. The last three lie outside the 16-bit range.
    const std::vector<int32_t> wide = {127, 128, -129, 0x7FFFFFFF, INT32_MIN, 1 << 24};
    std::vector<int16_t> out(wide.size());
    memcpy_by_audio_format(out.data(), AUDIO_FORMAT_PCM_16_BIT, wide.data(),
                           AUDIO_FORMAT_PCM_8_24_BIT, wide.size());
    EXPECT_EQ(out, (std::vector<int16_t>{0, 1, -1, INT16_MAX, INT16_MIN, INT16_MAX}));
}

TEST(AudioFormat, UnsupportedPairsLeaveTheDestination) {
    int16_t dst[2] = {7, 7};
    const float src[2] = {0.5f, -0.5f};
    memcpy_by_audio_format(dst, AUDIO_FORMAT_PCM_16_BIT, src, AUDIO_FORMAT_PCM_FLOAT, 2);
    EXPECT_EQ(dst[0], 7);
    EXPECT_EQ(dst[1], 7);
}
