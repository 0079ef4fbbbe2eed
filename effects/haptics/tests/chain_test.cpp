// Signal chain: conversion and down-mix, block splitting, averaging windows, peak followers and
// filter routing. Contexts are set up field by field; no files are involved.
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <string.h>

#include <vector>

#include "haptic_fixture.h"

using namespace haptic_test;

namespace {

// Builds a context in which gain, volume and filters leave samples unchanged: gain 1 is not
// shifted, 16 >> 4 is 1, and each biquad multiplies by 16384 and shifts by 14. The default window
// of 2^30 samples never fills in these tests, so no evaluation runs and average.count simply
// counts the frames that arrived.
Context chainContext(int32_t audioMode, int32_t bits = 16, uint32_t cntMax = 1u << 30) {
    Context ctx = newContext();
    ctx->mode.api_mode = 1;
    ctx->mode.audio_mode = audioMode;
    ctx->media = defaultMedia(1);
    ctx->media.bits_per_sample = bits;
    ctx->agc.gain = 1;
    ctx->agc.vol_ratio = 16;
    ctx->agc.vol_coeff = 4;
    const quorix_biquad_coeffs unity{1 << 14, 0, 0, 14, 0, 0};
    ctx->butter.set1 = ctx->butter.set2 = ctx->butter.set3 = unity;
    ctx->average.cnt_max = cntMax;
    return ctx;
}

struct Converted {
    int16_t main, left, right;
};

// Converts a single stereo frame. frames goes in as the capacity of the output arrays and comes
// back as the number produced, so it has to be set before the call, as does remaining.
Converted convert16(int32_t audioMode, int16_t l, int16_t r) {
    Context ctx = chainContext(audioMode);
    int16_t pcm[2] = {l, r};
    int16_t m[1024] = {}, left[1024] = {}, right[1024] = {};
    uint32_t remaining = sizeof(pcm), frames = 1024;
    quorix_data_format(ctx.get(), reinterpret_cast<uint8_t*>(pcm), sizeof(pcm), &remaining, m,
                       &frames, left, right);
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(remaining, 0u);
    return {m[0], left[0], right[0]};
}

// Mode 3 halves the sum with a floor, so -3 + 0 gives -2, and the sum of two 32767 samples must
// not wrap before halving. In the rows for modes 4 to 6 main is the lower signed sample, and in
// mode 7 the higher. Modes 5 to 7 also pass left and right through; the other modes leave them
// zero.
TEST(HapticChain, DownMixByAudioMode) {
    struct Case {
        int32_t mode;
        int16_t l, r;
        Converted expected;
    } cases[] = {
        {0, 100, 200, {0, 0, 0}},
        {1, 100, 200, {100, 0, 0}},
        {2, 100, 200, {200, 0, 0}},
        {3, -3, 0, {-2, 0, 0}},
        {3, 3, 0, {1, 0, 0}},
        {3, 32767, 32767, {32767, 0, 0}},
        {4, 100, -100, {-100, 0, 0}},
        {4, -50, 100, {-50, 0, 0}},
        {5, -50, 100, {-50, -50, 100}},
        {6, 300, -200, {-200, 300, -200}},
        {7, 300, -200, {300, 300, -200}},
        {9, 300, -200, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        Converted got = convert16(c.mode, c.l, c.r);
        EXPECT_EQ(got.main, c.expected.main) << "mode " << c.mode << " L " << c.l;
        EXPECT_EQ(got.left, c.expected.left) << "mode " << c.mode;
        EXPECT_EQ(got.right, c.expected.right) << "mode " << c.mode;
    }
}

// 32-bit samples lose 16 bits and 24-bit samples, which occupy four bytes each, lose 8. Dropping
// bits toward zero makes -65537 become -1, where a plain arithmetic shift would give -2.
TEST(HapticChain, WideSamplesShiftTowardZero) {
    struct Case {
        int32_t bits;
        int32_t sample;
        int16_t expected;
    } cases[] = {
        {32, -65537, -1},       {32, 65537, 1},           {32, INT32_MIN, -32768},
        {32, INT32_MAX, 32767}, {24, 0x00123456, 0x1234}, {24, -0x00123456, -0x1234},
        {24, 0x7FFFFF00, -1},  // past 24 bits: the low 16 bits of 0x7FFFFF
    };
    for (const auto& c : cases) {
        Context ctx = chainContext(1, c.bits);
        int32_t pcm[2] = {c.sample, 0};
        int16_t m[1024] = {}, l[1024] = {}, r[1024] = {};
        uint32_t remaining = sizeof(pcm), frames = 1024;
        quorix_data_format(ctx.get(), reinterpret_cast<uint8_t*>(pcm), sizeof(pcm), &remaining, m,
                           &frames, l, r);
        EXPECT_EQ(m[0], c.expected) << c.bits << " bits, " << c.sample;
        EXPECT_EQ(remaining, 0u);
    }
}

// A stereo frame takes 4 bytes at 16 bits and 8 bytes at 32. So 4100 bytes make one full block of
// 1024 frames and a second block with one, while 8194 bytes leave 2 that form no frame. Such
// leftovers must neither be counted nor keep the call from returning 0.
TEST(HapticChain, BuffersSplitIntoBlocksAndPartialSamplesEnd) {
    struct Case {
        int32_t bits;
        uint32_t bytes;
        uint32_t samplesCounted;  // frames that reached the averaging
    } cases[] = {
        {16, 4096, 1024}, {16, 4100, 1025}, {16, 4101, 1025},  // a trailing odd byte
        {16, 4098, 1024},                                      // a lone sample makes no frame
        {32, 8192, 1024}, {32, 8194, 1024}, {32, 3, 0},       {16, 1, 0}, {16, 16384, 4096},
    };
    for (const auto& c : cases) {
        Context ctx = chainContext(1, c.bits);
        std::vector<uint8_t> pcm(c.bytes, 1);
        ASSERT_EQ(quorix_haptic_handle(ctx.get(), pcm.data(), c.bytes), 0);
        EXPECT_EQ(ctx->average.count, c.samplesCounted) << c.bits << " bits, " << c.bytes;
    }
}

// The input alternates between 1000 and -1000, so the average is 1000 only if samples are
// rectified first; the plain mean would be 0. Four samples fill the window of 4 without closing
// it, because the check happens when the next sample arrives. That sample then counts as the first
// of the new window.
TEST(HapticChain, AveragingWindowsAndRectification) {
    Context ctx = chainContext(1, 16, 4);
    std::vector<int16_t> pcm;
    for (int i = 0; i < 4; ++i)
        pcm.insert(pcm.end(), {static_cast<int16_t>(i % 2 ? -1000 : 1000), 0});
    quorix_haptic_handle(ctx.get(), pcm.data(), static_cast<uint32_t>(pcm.size() * 2));
    EXPECT_EQ(ctx->average.ready, 0);
    EXPECT_EQ(ctx->average.count, 4u);

    // The fifth sample completes the window: the evaluation runs and clears the flag.
    int16_t fifth[2] = {1000, 0};
    ctx->trigger.trig_mode = 0;
    quorix_haptic_handle(ctx.get(), fifth, sizeof(fifth));
    EXPECT_EQ(ctx->average.main_avg, 1000);
    EXPECT_EQ(ctx->average.count, 1u);
    EXPECT_EQ(ctx->peak.peak, 1000);  // att_coeff 0 follows at once
    EXPECT_EQ(ctx->trigger.h_fmax[9], 1000);
    EXPECT_EQ(ctx->average.frame_max, 0);

    // -32768 rectifies to itself: it never becomes the frame maximum and pulls the sum down.
    quorix_average avg{};
    // The third sample closes the window over the first two: (-32768 + 10) / 2 = -16379, which the
    // unsigned 16-bit average holds as 49157.
    avg.cnt_max = 2;
    int16_t m[3] = {-32768, 10, 20}, l[3] = {}, r[3] = {};
    quorix_haptic_average_process(&avg, m, 3, l, r);
    EXPECT_EQ(avg.frame_max, 20);
    EXPECT_EQ(avg.ready, 1);
    EXPECT_EQ(avg.main_avg, static_cast<uint16_t>((-32768 + 10) / 2));
}

// The samples are 100, 200 up to 1000. Each closed window overwrites the averages of the one
// before, and the evaluation waits until the block ends. The frame maximum still covers the whole
// block, so it is 1000 although the tenth sample belongs to a window that has not closed. The zero
// at h_fmax[8] shows that only one entry was added.
TEST(HapticChain, SeveralWindowsInOneBlockEvaluateOnce) {
    Context ctx = chainContext(1, 16, 2);
    ctx->control.gain_max = 128;
    int16_t pcm[20] = {};
    for (int i = 0; i < 10; ++i) pcm[2 * i] = static_cast<int16_t>(100 * (i + 1));
    quorix_haptic_handle(ctx.get(), pcm, sizeof(pcm));
    // Windows complete at samples 3, 5, 7 and 9; only the last averages (700, 800) count.
    EXPECT_EQ(ctx->peak.peak, 750);
    EXPECT_EQ(ctx->trigger.h_fmax[9], 1000);
    EXPECT_EQ(ctx->trigger.h_fmax[8], 0);
}

TEST(HapticChain, PeakFollowersAttackAndRelease) {
    quorix_peak pk{};
    pk.att_coeff = 0x102;  // low 8 bits: 2
    pk.rel_coeff = 1;
    pk.main_in = 1000;
    pk.left_in = 1000;
    quorix_haptic_peak_detect_process(&pk);
    EXPECT_EQ(pk.peak, 250);
    quorix_haptic_peak_detect_process(&pk);
    // The gap shrinks with each step: 250 + ((1000 - 250) >> 2) = 250 + 187 = 437.
    EXPECT_EQ(pk.peak, 437);
    EXPECT_EQ(pk.lpeak, 437);
    pk.main_in = 0;
    quorix_haptic_peak_detect_process(&pk);
    EXPECT_EQ(pk.peak, 219);  // 437 - (437 >> 1)
    pk.rel_coeff = 200;       // a shift past the width holds the peak
    quorix_haptic_peak_detect_process(&pk);
    EXPECT_EQ(pk.peak, 219);
}

// The three sets multiply by 1, 2 and 3, so the output shows which ones a channel went through: 60
// means set 2 and then set 3. Mode 6 sends both side channels through that cascade, mode 7 only
// the left. The histories are shared by all rows, which is harmless because every coefficient
// except b0 is zero.
TEST(HapticChain, FilterRoutingByAudioMode) {
    quorix_butter b{};
    b.set1 = {1 << 14, 0, 0, 14, 0, 0};
    b.set2 = {2 << 14, 0, 0, 14, 0, 0};
    b.set3 = {3 << 14, 0, 0, 14, 0, 0};
    struct Case {
        int32_t mode;
        int16_t main, left, right;
    } cases[] = {{3, 10, 10, 10}, {5, 10, 10, 10}, {6, 10, 60, 60}, {7, 10, 60, 10}};
    for (const auto& c : cases) {
        int16_t m[1] = {10}, l[1] = {10}, r[1] = {10};
        quorix_haptic_butter_process(&b, m, 1, l, r, c.mode);
        EXPECT_EQ(m[0], c.main) << c.mode;
        EXPECT_EQ(l[0], c.left) << c.mode;
        EXPECT_EQ(r[0], c.right) << c.mode;
    }
    EXPECT_EQ(b.left2.x1, 10);
    EXPECT_EQ(b.left3.x1, 20);  // the cascade feeds set 3 with set 2's output
    EXPECT_EQ(b.right3.x1, 20);
    EXPECT_EQ(b.left1.x1, 10);
}

// With a window of one sample, the second and third frames each close a window, which gives two
// 2-byte averages but one peak. The input dump holds the raw 12 bytes, while later stages write
// one 2-byte main sample per frame. Stages such as the gain and filter passes test the debug word
// in their own struct, not the one in mode.
TEST(HapticChain, DumpsAppendWhenTheirBitsAreSet) {
    HapticRoot root;
    root.root().mkdirs("/data/quorix");
    Context ctx = chainContext(1, 16, 1);
    ctx->mode.debug = QDBG_DUMP_INPUT | QDBG_DUMP_FORMAT;
    ctx->agc.debug = QDBG_DUMP_AGC;
    ctx->butter.debug = QDBG_DUMP_FILTER;
    ctx->average.debug = QDBG_DUMP_AVERAGE;
    ctx->peak.debug = QDBG_DUMP_PEAK;
    int16_t pcm[6] = {1, 2, 3, 4, 5, 6};
    quorix_haptic_handle(ctx.get(), pcm, sizeof(pcm));
    EXPECT_EQ(root.root().read("/data/quorix/audio_input.pcm").size(), 12u);
    EXPECT_EQ(root.root().read("/data/quorix/data_format.pcm").size(), 6u);
    EXPECT_EQ(root.root().read("/data/quorix/haptic_agc.pcm").size(), 6u);
    EXPECT_EQ(root.root().read("/data/quorix/haptic_filter.pcm").size(), 6u);
    EXPECT_EQ(root.root().read("/data/quorix/haptic_average.pcm").size(), 4u);  // two windows
    EXPECT_EQ(root.root().read("/data/quorix/haptic_peak.pcm").size(), 2u);     // one evaluation

    root.root().remove("/data/quorix");
    nuvex::log::LogCapture cap(false);
    quorix_haptic_handle(ctx.get(), pcm, sizeof(pcm));
    EXPECT_TRUE(cap.contains("fopen /data/quorix/audio_input.pcm failed"));
}

}  // namespace
