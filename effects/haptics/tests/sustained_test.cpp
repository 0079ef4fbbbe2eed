// Sustained modes (trig_mode 2 to 8): level counters, ramps, boosts and play phases.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "haptic_fixture.h"

using namespace haptic_test;

namespace {

struct Step {
    int play, playFlag, gain;
    bool operator==(const Step& o) const {
        return play == o.play && playFlag == o.playFlag && gain == o.gain;
    }
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{play " << s.play << ", flag " << s.playFlag << ", gain " << s.gain << "}";
}

struct Bench {
    Context ctx = newContext();
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;

    explicit Bench(int32_t trigMode) {
        t.trig_mode = trigMode;
        // att_thr, then att_thr1..11: moving and maximum thresholds by band, att_thr5 the boost
        // level of the three-band modes, att_thr11 the strong-left level.
        const int32_t thr[12] = {100, 200, 400, 600, 800, 3000, 1000, 1100, 1200, 1300, 1400, 6000};
        memcpy(t.att_thr, thr, sizeof(thr));
        t.rel_thr = 50;
        t.short_wavseq = 3;
        t.long_wavseq = 4;
        t.frame_lbp_att = 6000;
        c.gain_max = 128;
    }
    Step eval(uint16_t peak, int32_t lpeak = 0) {
        memmove(t.h_lpeak, t.h_lpeak + 1, 9 * sizeof(int32_t));
        t.h_lpeak[9] = lpeak;
        t.peak = peak;
        quorix_haptic_schmidt_trig(ctx.get());
        return {c.play, c.play_flag, c.gain};
    }
    std::vector<int> gains(uint16_t peak, int n, int32_t lpeak = 0) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) out.push_back(eval(peak, lpeak).gain);
        return out;
    }
};

TEST(HapticSustained, ThreeBandRampBoostAndPlayPhases) {
    Bench b(3);
    std::vector<Step> steps;
    for (int i = 0; i < 8; ++i) steps.push_back(b.eval(1000));
    // Steps of G/64, G/32, G/16, G/8, G/4, G/4 up to G; the phase runs 2, 3, then holds at 4.
    EXPECT_EQ(steps, (std::vector<Step>{{1, 2, 2},
                                        {1, 3, 6},
                                        {8, 4, 14},
                                        {8, 4, 30},
                                        {8, 4, 62},
                                        {8, 4, 94},
                                        {8, 4, 126},
                                        {8, 4, 128}}));
    EXPECT_EQ(b.t.pending, 1);
    EXPECT_EQ(b.c.cmd, 0xC1);
    EXPECT_EQ(b.c.wavseq, 4);
    EXPECT_EQ(b.c.loop, 15);
    EXPECT_EQ(b.eval(1000).gain, 64);  // at the limit with the ramp done, the gain decays
    EXPECT_EQ(b.eval(1000).gain, 32);
    EXPECT_EQ(b.eval(1000).gain, 32);  // not below G/4

    EXPECT_EQ(b.eval(4000).gain, 192);  // above att_thr5: G + G/2

    // The level falls under the moving threshold: play 2 twice, then nothing.
    std::vector<Step> stop = {b.eval(0), b.eval(0), b.eval(0)};
    EXPECT_EQ(stop, (std::vector<Step>{{2, 5, 0}, {2, 6, 0}, {0, 0, 0}}));
    EXPECT_EQ(b.t.trig_cnt, 0);
    EXPECT_EQ(b.t.pending, 0);
}

TEST(HapticSustained, ThreeBandCounterMovesTheThreshold) {
    Bench b(3);
    for (int i = 0; i < 19; ++i) b.eval(500);
    EXPECT_EQ(b.t.gain_cnt, 19);
    EXPECT_EQ(b.eval(500).play, 8);  // band 1 reached: moving threshold att_thr2 (400)
    EXPECT_EQ(b.t.gain_cnt, 20);
    EXPECT_EQ(b.eval(350).play, 2);  // band 1: att_thr2 (400) and the count holds
    EXPECT_EQ(b.t.gain_cnt, 20);
    b.eval(90);  // below att_thr: back to band 0
    EXPECT_EQ(b.t.gain_cnt, 19);
    for (int i = 0; i < 60; ++i) b.eval(900);
    EXPECT_EQ(b.t.gain_cnt, 59);  // capped
}

TEST(HapticSustained, SoftBandRampsFromG32AndSendsCommandOne) {
    Bench b(5);
    EXPECT_EQ(b.gains(1000, 7), (std::vector<int>{4, 8, 16, 32, 64, 96, 128}));
    EXPECT_EQ(b.c.cmd, 0x01);
    EXPECT_EQ(b.eval(4000).gain, 160);  // G + G/4
}

TEST(HapticSustained, FiveBandBoostSequenceRestarts) {
    for (int mode : {4, 7}) {
        Bench b(mode);
        EXPECT_EQ(b.gains(5000, 9), (std::vector<int>{160, 128, 124, 120, 116, 112, 108, 104, 160}))
            << "mode " << mode;
        EXPECT_EQ(b.c.cmd, mode == 4 ? 0x01 : 0xC1);
        EXPECT_EQ(b.t.gain_cnt, 18);  // + 2 per evaluation above the band's maximum
        std::vector<Step> stop = {b.eval(0), b.eval(0), b.eval(0)};
        EXPECT_EQ(stop, (std::vector<Step>{{2, 5, 0}, {2, 6, 0}, {0, 0, 0}})) << "mode " << mode;
        EXPECT_EQ(b.t.max_att_cnt, 0);
    }
}

TEST(HapticSustained, FiveBandRampAndStrongLeftPulses) {
    Bench b(4);
    EXPECT_EQ(b.gains(300, 4), (std::vector<int>{2, 6, 14, 30}));  // between att_thr1 and att_thr2
    // Strong left frames under the moving threshold: the first of a cycle toggles 0 <-> G,
    // the rest of the cycle is silent.
    Bench pulse(4);
    EXPECT_EQ(pulse.gains(0, 13, 7000),
              (std::vector<int>{128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128}));
    EXPECT_EQ(pulse.t.bp_att_cnt, 1);
    EXPECT_EQ(pulse.c.play, 8);
    // Mode 7 has no pulses: the same frames stop it.
    Bench plain(7);
    EXPECT_EQ(plain.eval(0, 7000).play, 0);
}

TEST(HapticSustained, OnsetBuzzAndSustainCounter) {
    Bench b(2);
    Step first = b.eval(500);
    EXPECT_EQ(first, (Step{1, 1, 128}));
    EXPECT_EQ(b.c.wavseq, 3);  // short buzz
    EXPECT_EQ(b.c.loop, 0);
    EXPECT_EQ(b.eval(500), (Step{0, 0, 0}));  // second in a row stops it

    // Between rel_thr and att_thr the counter climbs: 2 and 3 send play 2, 11 starts the long
    // vibration.
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i) steps.push_back(b.eval(80));
    EXPECT_EQ(steps[0], (Step{2, 6, 0}));
    EXPECT_EQ(steps[1], (Step{2, 5, 0}));
    EXPECT_EQ(steps[9], (Step{1, 5, 128}));
    EXPECT_EQ(b.c.wavseq, 4);
    EXPECT_EQ(b.c.loop, 15);
    EXPECT_EQ(b.t.trig_cnt, 11);
    for (int i = 0; i < 20; ++i) b.eval(80);
    EXPECT_EQ(b.t.trig_cnt, 20);
}

TEST(HapticSustained, GainPlusHoldsHalfGainOnStrongLeftFrames) {
    Bench b(6);
    EXPECT_EQ(b.gains(0, 5, 7000), (std::vector<int>{0, 0, 0, 0, 64}));
    EXPECT_EQ(b.c.play, 1);
    EXPECT_EQ(b.c.cmd, 0xC1);
    EXPECT_EQ(b.t.gainplus_cnt, 6);
    EXPECT_EQ(b.eval(4000).gain, 192);
}

TEST(HapticSustained, ImageStartFollowsTheMatchStatus) {
    HapticRoot root;
    Bench b(8);
    root.root().write(kBulletNode, "0x00");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.eval(1000).play, 0);
    EXPECT_EQ(b.t.gain_cnt, 0);
    root.root().write(kBulletNode, "0x01");
    EXPECT_EQ(b.eval(1000), (Step{1, 2, 16}));  // ramps with G/8 first
    EXPECT_EQ(b.c.cmd, 0xC1);
    EXPECT_EQ(b.t.gain_cnt, 1);
    root.root().remove(kBulletNode);  // a failed read keeps the last status
    EXPECT_EQ(b.eval(1000).play, 1);
}

}  // namespace
