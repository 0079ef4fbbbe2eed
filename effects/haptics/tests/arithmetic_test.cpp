// Bit-exact arithmetic: expected values were worked out by hand or with exact integers, not with
// the helpers under test.
#include <gtest/gtest.h>

#include <cmath>

#include "fixed_point.h"
#include "quorix_haptic.h"

using namespace quorix;

namespace {

TEST(HapticArithmetic, HelpersWrapAndShiftLikeTheDevice) {
    struct ShiftCase {
        int64_t v, s, expected;
    } shifts[] = {
        {-65537, 16, -1},  // toward zero, not -2
        {65537, 16, 1},
        {-1, 1, 0},
        {-7, 1, -3},
        {7, 1, 3},
        {-5, 0, -5},
        {-5, -3, -5},               // a negative count leaves the value
        {INT64_C(1) << 62, 70, 0},  // a count past the width drains
        {-(INT64_C(1) << 62), 63, 0},
    };
    for (const auto& c : shifts) EXPECT_EQ(sym_shr(c.v, c.s), c.expected) << c.v << " >> " << c.s;

    EXPECT_EQ(to16(65536 + 5), 5);
    EXPECT_EQ(to16(40000), 40000 - 65536);
    EXPECT_EQ(to16(-32768), -32768);
    EXPECT_EQ(to16(32768), -32768);

    EXPECT_EQ(mul32(65536, 65536), 0);
    EXPECT_EQ(mul32(0x10000, 0x8000), INT32_MIN);
    EXPECT_EQ(mul32(-3, 5), -15);
    EXPECT_EQ(mul32(46341, 46341), static_cast<int32_t>(INT64_C(2147488281) - (INT64_C(1) << 32)));

    EXPECT_EQ(floor_half(-3), -2);
    EXPECT_EQ(floor_half(-4), -2);
    EXPECT_EQ(floor_half(3), 1);
    EXPECT_EQ(shr_u(1000, 40), 0u);
}

TEST(HapticArithmetic, FloatToQ31SaturatesAndTruncates) {
    EXPECT_EQ(float_to_q31(1.0f), INT32_MAX);
    EXPECT_EQ(float_to_q31(-1.0f), INT32_MIN);
    EXPECT_EQ(float_to_q31(2.5f), INT32_MAX);
    EXPECT_EQ(float_to_q31(0.5f), 1073741824);
    EXPECT_EQ(float_to_q31(-0.25f), -536870912);
    EXPECT_EQ(float_to_q31(std::nanf("")), 0);
}

TEST(HapticArithmetic, BiquadWithWrappingProducts) {
    // Every product but b0*x overflows 32 bits at some step; only the low 16 bits of the shift
    // count (3 here) are used.
    quorix_biquad_coeffs c{70000, -50000, 123456, 0x10003, -90000, 40000};
    quorix_biquad_history h{30000, -32768, 1000000, -2000000000};
    int16_t data[3] = {32767, -32768, 12345};
    quorix_biquad(c, h, data, 3);
    EXPECT_EQ(data[0], 14674);   // y = -27510446
    EXPECT_EQ(data[1], -21010);  // y = 64073198
    EXPECT_EQ(data[2], -9374);   // y = 200727394
    EXPECT_EQ(h.x2, -32768);
    EXPECT_EQ(h.x1, 12345);
    EXPECT_EQ(h.y2, 64073198);
    EXPECT_EQ(h.y1, 200727394);
}

TEST(HapticArithmetic, BiquadUnityPassesAndHistoryCarriesAcrossCalls) {
    quorix_biquad_coeffs unity{1 << 14, 0, 0, 14, 0, 0};
    quorix_biquad_history h{};
    int16_t data[4] = {-32768, -1, 0, 32767};
    quorix_biquad(unity, h, data, 4);
    EXPECT_EQ(data[0], -32768);
    EXPECT_EQ(data[1], -1);
    EXPECT_EQ(data[3], 32767);

    // y[n] = x[n-1]: a one-sample delay continues from the previous call's last sample.
    quorix_biquad_coeffs delay{0, 1, 0, 0, 0, 0};
    quorix_biquad_history d{0, 0, 0, 0};
    int16_t a[2] = {5, 6}, b[2] = {7, 8};
    quorix_biquad(delay, d, a, 2);
    quorix_biquad(delay, d, b, 2);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 5);
    EXPECT_EQ(b[0], 6);
    EXPECT_EQ(b[1], 7);
    quorix_biquad(delay, d, b, 0);  // an empty block keeps the history
    EXPECT_EQ(d.x1, 8);
}

TEST(HapticArithmetic, AgcScalesShiftsAndWraps) {
    quorix_agc agc{};
    agc.gain = 3;
    agc.gain_coeff = 1;
    agc.vol_ratio = 16;
    agc.vol_coeff = 4;
    int16_t main[3] = {1000, -1001, 0}, left[3] = {-3, 0, 0}, right[3] = {3, 0, 0};
    quorix_haptic_agc_process(&agc, main, 3, left, right);
    EXPECT_EQ(main[0], 1500);
    EXPECT_EQ(main[1], -1501);  // -3003 >> 1 toward zero
    EXPECT_EQ(left[0], -4);     // -9 >> 1 toward zero
    EXPECT_EQ(right[0], 4);

    // 30000 * 100000 wraps in 32 bits before the shift: 3000000000 - 2^32 = -1294967296,
    // >> 3 = -161870912, low 16 bits 3008.
    agc.gain = 100000;
    agc.gain_coeff = 3;
    int16_t big[1] = {30000}, z1[1] = {0}, z2[1] = {0};
    quorix_haptic_agc_process(&agc, big, 1, z1, z2);
    EXPECT_EQ(big[0], 3008);

    // Volume: ratio 0 silences; ratio 8 with coeff 4 halves toward zero.
    agc.gain = 1;
    agc.gain_coeff = 0;
    agc.vol_ratio = 8;
    int16_t v[2] = {-1001, 1001}, l[2] = {}, r[2] = {};
    quorix_haptic_agc_process(&agc, v, 2, l, r);
    EXPECT_EQ(v[0], -500);
    EXPECT_EQ(v[1], 500);
    agc.vol_ratio = 0;
    quorix_haptic_agc_process(&agc, v, 2, l, r);
    EXPECT_EQ(v[0], 0);
}

}  // namespace
