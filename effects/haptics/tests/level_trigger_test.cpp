// Level triggers (trig_mode 1), one table or sequence per family, driven evaluation by evaluation
// the way the chain hands them over.
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <string.h>

#include <string>
#include <vector>

#include "haptic_fixture.h"
#include "trigger_common.h"

using namespace haptic_test;

namespace {

struct Bench {
    Context ctx = newContext();
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;

    explicit Bench(int32_t multiLvl) {
        t.trig_mode = 1;
        t.multi_lvl = multiLvl;
        const int32_t thr[12] = {100, 200, 400, 800, 1600, 3200, 0, 0, 0, 0, 0, 0};
        memcpy(t.att_thr, thr, sizeof(thr));
        t.rel_thr = 50;
        t.short_wavseq = 3;
        t.long_wavseq = 4;
        t.hold_frames = 100;
        t.filter_abs_max = 0;  // the quiet test never holds
        t.hf_shield_max = 150;
        c.gain_max = 128;
    }
    // One evaluation: histories advance as the chain advances them, then the dispatcher runs.
    void eval(uint16_t peak, int32_t frameMax = 5000, int32_t lpeak = 0, int32_t rpeak = 0) {
        auto push = [](int32_t* h, int32_t v) {
            memmove(h, h + 1, 9 * sizeof(int32_t));
            h[9] = v;
        };
        push(t.h_fmax, frameMax);
        push(t.h_lpeak, lpeak);
        push(t.h_rpeak, rpeak);
        t.peak = peak;
        quorix_haptic_schmidt_trig(ctx.get());
    }
    std::vector<int> gains(std::initializer_list<uint16_t> peaks) {
        std::vector<int> out;
        for (uint16_t p : peaks) {
            eval(p);
            out.push_back(c.play ? c.gain : -1);  // -1: nothing plays
        }
        return out;
    }
};

TEST(HapticLevelTrigger, GainLadder) {
    Bench b(5);
    struct Case {
        uint32_t level;
        bool some;
        uint8_t gain;
    } cases[] = {{100, false, 0}, {101, true, 24},  {201, true, 32},   {401, true, 48},
                 {801, true, 64}, {1601, true, 96}, {3201, true, 128}, {0xFFFFFFFF, true, 128}};
    for (const auto& c : cases) {
        uint8_t gain = 99;
        EXPECT_EQ(quorix::ladder(b.t, c.level, 128, &gain), c.some) << c.level;
        EXPECT_EQ(gain, c.gain) << c.level;
    }
    b.t.att_thr[0] = -1;  // parameters compare as unsigned: nothing is above 0xFFFFFFFF
    uint8_t gain = 0;
    b.t.att_thr[1] = b.t.att_thr[2] = b.t.att_thr[3] = b.t.att_thr[4] = b.t.att_thr[5] = -1;
    EXPECT_FALSE(quorix::ladder(b.t, 50000, 128, &gain));
}

TEST(HapticLevelTrigger, SchmittFamily) {
    {
        SCOPED_TRACE("1: single level at the turn");
        Bench b(1);
        EXPECT_EQ(b.gains({120, 150, 140, 140}), (std::vector<int>{-1, -1, 24, -1}));
        EXPECT_EQ(b.t.held_level, 0);
        EXPECT_EQ(b.c.wavseq, 0);
    }
    {
        SCOPED_TRACE("2: double shot");
        Bench b(2);
        b.t.hold_frames = 4;
        // Two playing evaluations, two muted; the end of the hold disarms, so a peak still above
        // att_thr arms again at once.
        EXPECT_EQ(b.gains({500, 500, 500, 500, 500}), (std::vector<int>{48, 48, -1, -1, 48}));
        EXPECT_EQ(b.gains({20}), (std::vector<int>{-1}));
        EXPECT_EQ(b.t.armed, 0);
        EXPECT_EQ(b.t.pending, 0);
        // A peak that eases between rel_thr and att_thr stays silent after the hold; rising above
        // att_thr again arms it, without first falling below rel_thr.
        Bench eased(2);
        eased.t.hold_frames = 4;
        EXPECT_EQ(eased.gains({500, 500, 80, 80, 80, 80, 500}),
                  (std::vector<int>{48, 48, -1, -1, -1, -1, 48}));
    }
    {
        SCOPED_TRACE("3: single shot with hold");
        Bench b(3);
        b.t.hold_frames = 3;
        EXPECT_EQ(b.gains({300, 500, 450, 450, 450, 450}),
                  (std::vector<int>{-1, -1, 48, -1, -1, -1}));
        EXPECT_EQ(b.t.held_level, 450);  // re-armed and rising again
        EXPECT_EQ(b.c.play_flag, 0);
    }
    {
        SCOPED_TRACE("3: a quiet frame cancels the shot");
        Bench b(3);
        b.t.filter_abs_max = 2000;
        b.eval(300, 1000);
        b.eval(500, 1000);
        b.eval(450, 1000);
        EXPECT_EQ(b.c.play, 0);
        EXPECT_EQ(b.t.armed, 0);
        EXPECT_EQ(b.t.held_level, 0);
    }
    {
        SCOPED_TRACE("4: fast single shot");
        Bench b(4);
        EXPECT_EQ(b.gains({4000}), (std::vector<int>{128}));
        Bench rising(4);
        EXPECT_EQ(rising.gains({300, 500, 450}), (std::vector<int>{-1, -1, 48}));
    }
}

TEST(HapticLevelTrigger, TurningPointFamily) {
    {
        SCOPED_TRACE("5: local maximum, and the quiet test");
        Bench b(5);
        EXPECT_EQ(b.gains({100, 300, 200}), (std::vector<int>{-1, -1, 32}));
        EXPECT_EQ(b.c.cmd, 1);
        EXPECT_EQ(b.t.turn_state, 2);
        Bench quiet(5);
        quiet.t.filter_abs_max = 2000;
        for (uint16_t p : {100, 300, 200}) quiet.eval(p, 1000);
        EXPECT_EQ(quiet.c.play, 0);
        EXPECT_EQ(quiet.t.turn_state, 0);
        // The next local minimum re-arms the turning point.
        Bench again(5);
        EXPECT_EQ(again.gains({100, 300, 200, 100, 150, 500, 300}),
                  (std::vector<int>{-1, -1, 32, -1, -1, -1, 48}));
    }
    {
        SCOPED_TRACE("6: reference window on an onset");
        struct Case {
            int32_t frameMax;
            bool plays;
        } cases[] = {{601, true}, {1199, true}, {600, false}, {1200, false}};
        for (const auto& c : cases) {
            Bench b(6);
            b.t.ref_level = 1000;
            b.eval(4000, c.frameMax, 1000, 1000);
            EXPECT_EQ(b.c.play == 1, c.plays) << c.frameMax;
            EXPECT_EQ(b.t.ref_level, c.plays ? c.frameMax : 1000) << c.frameMax;
        }
        Bench unbalanced(6);
        unbalanced.eval(4000, 900, 1000, 700);  // 142 % > 125 %
        EXPECT_EQ(unbalanced.c.play, 0);
        EXPECT_EQ(unbalanced.t.rise_state, 0);
    }
    {
        SCOPED_TRACE("7: shield on the left/right ratio");
        Bench b(7);
        b.eval(4000, 5000, 1000, 500);
        EXPECT_EQ(b.c.play, 0);
        Bench ok(7);
        ok.eval(4000, 5000, 1000, 800);
        EXPECT_EQ(ok.c.gain, 128);
        Bench oneSided(7);  // no ratio when a side is silent
        oneSided.eval(4000, 5000, 1000, 0);
        EXPECT_EQ(oneSided.c.play, 1);
    }
    {
        SCOPED_TRACE("9: side bits");
        Bench equal(9);
        equal.eval(4000, 5000, 700, 700);
        EXPECT_EQ(equal.c.cmd, 0x41);
        Bench left(9);
        left.eval(4000, 5000, 700, 600);
        EXPECT_EQ(left.c.cmd, 0x81);
    }
    {
        SCOPED_TRACE("11: half gain when unbalanced");
        Bench b(11);
        b.eval(4000, 5000, 1000, 500);
        EXPECT_EQ(b.c.gain, 64);
        EXPECT_EQ(b.c.cmd, 0xA1);
        EXPECT_EQ(b.t.rise_state, 0);
        Bench right(11);
        right.eval(4000, 5000, 500, 1000);
        EXPECT_EQ(right.c.cmd, 0x61);
        Bench balanced(11);
        balanced.eval(4000, 5000, 1000, 900);
        EXPECT_EQ(balanced.c.cmd, 0xC1);
        EXPECT_EQ(balanced.c.gain, 128);
        EXPECT_EQ(balanced.t.rise_state, 2);
    }
}

TEST(HapticLevelTrigger, SideTestsFollowTheQuietTest) {
    // An unbalanced onset (4000) leaves rise_state 0; the next evaluation is a local maximum at
    // 4000 and, at 3500, a new onset. The quiet test cancels the local maximum; the side test of
    // the onset still runs after it.
    struct Case {
        int32_t variant;
        int32_t lpeak, rpeak;  // of the last evaluation
        int play, gain, cmd, riseState, refLevel;
    } cases[] = {
        {11, 1000, 500, 1, 64, 0xA1, 0, 0},  // plays at half gain despite the quiet frames
        {11, 1000, 1000, 0, 0, 0x01, 2, 0},
        {7, 1000, 500, 0, 0, 0x01, 0, 0},  // cancelled a second time
        {7, 1000, 1000, 0, 0, 0x01, 2, 0},
        {6, 1000, 500, 0, 0, 0x01, 0, 0},
        {6, 1000, 1000, 0, 0, 0x01, 2, 1000},  // the balanced onset becomes the reference
    };
    for (const auto& c : cases) {
        Bench b(c.variant);
        b.t.filter_abs_max = 2000;
        b.eval(100, 1000, 1000, 1000);
        b.eval(4000, 1000, 1000, 500);
        ASSERT_EQ(b.t.rise_state, 0) << c.variant;
        b.eval(3500, 1000, c.lpeak, c.rpeak);
        const std::string what = std::to_string(c.variant) + " " + std::to_string(c.rpeak);
        EXPECT_EQ(b.c.play, c.play) << what;
        EXPECT_EQ(b.c.gain, c.gain) << what;
        EXPECT_EQ(b.c.cmd, c.cmd) << what;
        EXPECT_EQ(b.t.rise_state, c.riseState) << what;
        EXPECT_EQ(b.t.turn_state, 0) << what;
        EXPECT_EQ(b.t.ref_level, c.refLevel) << what;
    }
}

class HapticGunTrigger : public ::testing::Test {
  protected:
    HapticRoot root_;
    void load(Bench& b, uint8_t ftd = 0, uint16_t shotbullet = 5) {
        GunFile g;
        for (int i : {5, 127}) {
            g.guns[i] = {7, 2, 90, ftd, 100, 30, shotbullet};
        }
        auto bytes = quorix_params::pack(g);
        memcpy(b.t.gun, bytes.data(), bytes.size());
    }
    void nodes(const char* gunType, const char* bullets) {
        root_.root().write(kGunTypeNode, gunType);
        root_.root().write(kBulletNode, bullets);
    }
};

TEST_F(HapticGunTrigger, FastPeakPlaysTheGunTable) {
    Bench b(8);
    load(b, 2);
    nodes("0x05", "0x1e");
    // Waits ftd evaluations between shots, then plays entry 5 while the peak beats atd.
    EXPECT_EQ(b.gains({500, 500, 500, 50}), (std::vector<int>{-1, -1, 90, -1}));
    b.gains({500, 500});
    EXPECT_EQ(b.c.wavseq, 7);
    EXPECT_EQ(b.c.loop, 2);
    EXPECT_EQ(b.t.gun_active, 1);

    nodes("0x05", "0x00");  // no bullets: nothing
    EXPECT_EQ(b.gains({500, 500, 500}), (std::vector<int>{-1, -1, -1}));
    nodes("0xff", "0x1e");
    EXPECT_EQ(b.gains({500}), (std::vector<int>{-1}));

    // Gun type 128 has no table entry: it runs as no gun, like 0.
    for (const char* type : {"0x00", "0x80"}) {
        Bench tp(8);
        load(tp, 0);
        nodes(type, "0x1e");
        EXPECT_EQ(tp.gains({100, 300, 200}), (std::vector<int>{-1, -1, 32})) << type;
        EXPECT_EQ(tp.t.gun_active, 0);
    }

    // A failed read keeps the previous decision.
    nodes("0x05", "0x1e");
    b.gains({500, 500, 500, 500});
    const uint8_t before = b.c.gain;
    root_.root().remove(kGunTypeNode);
    nuvex::log::LogCapture cap(false);
    b.eval(50);
    EXPECT_EQ(before, 90);
    EXPECT_EQ(b.c.gain, before);
    EXPECT_TRUE(cap.contains("haptic read guntype error, ret = -1"));
}

TEST_F(HapticGunTrigger, ShotCountPlaysOncePerBulletSpent) {
    Bench b(12);
    load(b);
    nodes("0x05", "0x1e");  // 30 bullets
    EXPECT_EQ(b.gains({0}), (std::vector<int>{-1}));
    nodes("0x05", "0x1b");  // 27: three shots
    EXPECT_EQ(b.gains({0, 0, 0, 0}), (std::vector<int>{90, 90, 90, -1}));
    EXPECT_EQ(b.t.bullet_diff, 0);
    nodes("0x05", "0x15");  // a drop of 6 is more than shotbullet
    EXPECT_EQ(b.gains({0}), (std::vector<int>{-1}));
    EXPECT_EQ(b.t.bullet_diff, 6);
    EXPECT_EQ(b.t.trig_num, 0);

    // Reloading (240) then firing counts from the reloaded magazine.
    nodes("0xf0", "0x1e");
    EXPECT_EQ(b.gains({0}), (std::vector<int>{-1}));
    EXPECT_EQ(b.t.lastguntype, 240);
    nodes("0x7f", "0x1d");
    EXPECT_EQ(b.gains({0}), (std::vector<int>{90}));
    EXPECT_EQ(b.t.lastguntype, 127);

    // Failed reads go on with the values held.
    root_.root().remove(kBulletNode);
    nuvex::log::LogCapture cap(false);
    b.eval(0);
    EXPECT_TRUE(cap.contains("haptic read bulletnum error, ret = -1"));
    EXPECT_EQ(b.t.cur_bullets, 29);
}

TEST(HapticGunDetect, SumsShotsAgainstTheReferenceFrameMaximum) {
    struct Case {
        uint16_t frameMax;
        uint32_t sum;
        int gain;
    } cases[] = {{800, 0, -1}, {801, 900, 64}};
    for (const auto& c : cases) {
        Bench b(10);
        b.t.gd.ref_max = 1000;
        b.t.gd.max_avg = 500;
        b.ctx->average.main_avg = 400;  // falling
        b.ctx->average.frame_max = c.frameMax;
        nuvex::log::LogCapture cap(false);
        quorix_haptic_gun_detect_process(b.ctx.get());
        EXPECT_EQ(b.t.held_level, c.sum) << c.frameMax;
        EXPECT_EQ(b.c.play ? b.c.gain : -1, c.gain) << c.frameMax;
        EXPECT_EQ(b.ctx->average.frame_max, 0);
        EXPECT_EQ(cap.contains("haptic haptic gun detect tempavesum = ,900"), c.sum == 900);
        if (c.sum != 0) {
            EXPECT_EQ(b.t.gd.ref_max, 801);  // a new shot
            EXPECT_EQ(b.t.gd.avg_thr, 382);  // (400 + 500) / 2 * 85 / 100
            EXPECT_EQ(b.t.gd.max_avg, 0);
        } else {
            EXPECT_EQ(b.t.gd.counter, 1);
        }
    }
    Bench rising(10);
    rising.ctx->average.main_avg = 300;
    rising.ctx->average.frame_max = 2000;
    quorix_haptic_gun_detect_process(rising.ctx.get());
    EXPECT_EQ(rising.t.gd.max_avg, 300);
    EXPECT_EQ(rising.t.gd.history[9], 300);
    EXPECT_EQ(rising.ctx->average.frame_max, 2000);  // kept while rising
    EXPECT_EQ(rising.c.play, 0);
}

}  // namespace
