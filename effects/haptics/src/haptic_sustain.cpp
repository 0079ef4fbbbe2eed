// Sustained trigger modes (trig_mode 2 to 8): level counters, gain ramps and play phases.
#include "fixed_point.h"
#include "quorix_haptic.h"
#include "quorix_log.h"
#include "trigger_common.h"

using namespace quorix;

namespace {

// Thresholds meet the 16-bit peak with their low 16 bits.
uint16_t lo16(int32_t v) { return static_cast<uint16_t>(v); }

// Moves the play phase on by one call, with play_flag as the state: 0, 5 or 6 goes to 2, then 3,
// then 4, where play stays at 8 for as long as calls continue. Any other value, such as the 1 left
// by a short shot, only resets the phase to 0, so the sustained start comes one call later.
void advance(const quorix_trigger& t, quorix_control& c) {
    switch (c.play_flag) {
        case 0:
        case 5:
        case 6:
            c.play = 1;
            c.play_flag = 2;
            break;
        case 2:
            c.play = 1;
            c.play_flag = 3;
            break;
        case 3:
        case 4:
            c.play = 8;
            c.play_flag = 4;
            break;
        default:
            c.play_flag = 0;
            break;
    }
    c.loop = 15;
    c.wavseq = static_cast<uint8_t>(t.long_wavseq);
}

// Winds a running effect down over several calls: phases 2 to 4 give play 2 and phase 5, the next
// call gives phase 6, and the one after that sends play 0. Clearing pending and trig_cnt lets the
// next ramp climb again from its first step.
void stopTransition(quorix_trigger& t, quorix_control& c) {
    switch (c.play_flag) {
        case 2:
        case 3:
        case 4:
            c.play = 2;
            c.play_flag = 5;
            break;
        case 5:
            c.play = 2;
            c.play_flag = 6;
            break;
        default:
            c.play = 0;
            c.play_flag = 0;
            break;
    }
    c.gain = 0;
    c.cmd = 1;
    t.pending = 0;
    t.trig_cnt = 0;
}

enum class Table { T1, T2, T3 };

// Fraction of the maximum gain g that a ramp adds in one frame. With g = 128, T1 gives 2, 4, 8,
// 16, 32 and 32, while T3 opens with 16 and then drops to 4.
uint8_t step(Table table, uint8_t g, uint16_t index) {
    // Index 0..5; a counter left over by another mode is held at the last step.
    const int i = index > 5 ? 5 : index;
    static const uint8_t kDiv[3][6] = {
        {64, 32, 16, 8, 4, 4}, {32, 32, 16, 8, 4, 4}, {8, 32, 16, 8, 4, 4}};
    return static_cast<uint8_t>(g / kDiv[static_cast<int>(table)][i]);
}

enum class Decay { Halve, MinusFour };

// The pending flag picks the direction: at 0 the gain climbs towards gain_max, and at 1, set when
// the climb passes gain_max or by a caller's boost, it sinks to floor and stays there.
// stopTransition puts the flag back to 0 for the next run.
void ramp(quorix_trigger& t, quorix_control& c, Table table, uint8_t floor, Decay decay) {
    const uint8_t g = c.gain_max;
    if (t.pending == 0 && c.gain < g) {
        // The sum is kept in 32 bits so that it can exceed 255 and still compare correctly with g;
        // with g = 255, 250 + 63 stored in 8 bits would become 57.
        const uint32_t sum = static_cast<uint32_t>(c.gain) + step(table, g, t.trig_cnt);
        if (sum > g) {
            c.gain = g;
            t.pending = 1;
        } else {
            c.gain = static_cast<uint8_t>(sum);
        }
        if (t.trig_cnt < 5) ++t.trig_cnt;
        if (t.trig_cnt > 5) t.trig_cnt = 5;
    } else if (c.gain > g) {
        // A gain above g is left over from a boost, and it spends one frame at g before the decay
        // starts.
        c.gain = g;
    } else if (c.gain > floor) {
        // Computed as a signed int, so subtracting 4 from a small gain goes negative and falls
        // back to floor instead of wrapping. Halving from 100 with floor 25 gives 50, then 25,
        // then holds.
        const int reduced = decay == Decay::Halve ? c.gain / 2 : c.gain - 4;
        c.gain = static_cast<uint8_t>(reduced > floor ? reduced : floor);
    }
}

// Returns the moving threshold of the band reached.
uint16_t threeBand(quorix_trigger& t) {
    // gain_cnt moves by at most one per frame through bands of 20 counts. In the middle band it
    // rises above att_thr[2], falls below att_thr[0] and holds in between, so a short dip costs
    // one count and does not switch the band by itself unless the count sits at the edge.
    const uint16_t p = t.peak;
    const int32_t* thr = t.att_thr;
    uint32_t gc = t.gain_cnt;
    if (gc < 20) {
        if (p > lo16(thr[0])) {
            ++gc;
        } else if (p < lo16(t.rel_thr) && gc > 0) {
            --gc;
        }
    } else if (gc < 40) {
        if (p > lo16(thr[2])) {
            ++gc;
        } else if (p < lo16(thr[0])) {
            --gc;
        }
    } else {
        if (p > lo16(thr[4])) {
            // Capping at 59 bounds the way back: 20 falling frames take the count from 59 to 39,
            // into the middle band.
            gc = gc + 1 > 59 ? 59 : gc + 1;
        } else if (p < lo16(thr[2])) {
            --gc;
        }
    }
    t.gain_cnt = static_cast<uint16_t>(gc);
    // The threshold follows the updated count, so a step from 19 to 20 is already judged against
    // att_thr[2] in the same frame.
    return gc < 20 ? lo16(thr[1]) : gc < 40 ? lo16(thr[2]) : lo16(thr[3]);
}

// A peak must exceed moving to keep the effect going by its own strength; above max the callers
// switch from ramp to boost.
struct Thresholds {
    uint16_t moving;
    uint16_t max;
};

Thresholds fiveBand(quorix_trigger& t) {
    const uint16_t p = t.peak;
    const int32_t* thr = t.att_thr;
    uint32_t gc = t.gain_cnt;
    // Each band of 20 counts shifts its thresholds by two entries. With gain_cnt 39 (band 1), a
    // peak above att_thr[4] adds 2; the count of 41 is band 2, so att_thr[5] and att_thr[6] are
    // returned.
    if (gc <= 100) {
        const uint32_t band = gc / 20 > 4 ? 4 : gc / 20;
        const uint16_t up2 = lo16(thr[2 * band + 2]);
        const uint16_t up1 = lo16(thr[2 * band]);
        const uint16_t down = band == 0 ? lo16(t.rel_thr) : lo16(thr[2 * band - 2]);
        if (p > up2) {
            gc += 2;
        } else if (p > up1) {
            gc += 1;
        } else if (p < down && gc > 0) {
            gc -= 1;
        }
        // Only band 4 needs the cap, since a step of 2 from band 3 reaches 81 at most.
        if (band == 4 && gc > 100) gc = 100;
    }
    t.gain_cnt = static_cast<uint16_t>(gc);
    if (gc > 100) return {0, 0};
    const uint32_t band = gc / 20 > 4 ? 4 : gc / 20;
    return {lo16(thr[2 * band + 1]), lo16(thr[2 * band + 2])};
}

// Plays an eight-frame pattern while the peak stays above max: with g = 100 the gains are 125,
// 100, 96, 92, 88, 84, 80 and 76, then 125 again. If the subtraction would go below zero, the
// previous gain is kept.
void boost(quorix_trigger& t, quorix_control& c) {
    const uint8_t g = c.gain_max;
    const uint32_t n = t.max_att_cnt;
    t.max_att_cnt = static_cast<uint16_t>(n + 1);
    if (n == 0) {
        c.gain = static_cast<uint8_t>(g + g / 4);
    } else if (n == 1) {
        c.gain = g;
    } else {
        const int v = g - static_cast<int>(4 * n - 4);
        if (v >= 0) c.gain = static_cast<uint8_t>(v);
        if (n + 1 > 7) t.max_att_cnt = 0;
    }
    // Makes a following ramp decay from here instead of climbing.
    t.pending = 1;
}

void cycleStep(quorix_trigger& t) {
    ++t.bp_att_cnt;
    if (t.bp_att_cnt > 11) t.bp_att_cnt = 0;
}

}  // namespace

static int quorix_haptic_schmidt_trig_sustain(quorix_haptic* ctx) {
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;
    const uint16_t p = t.peak;
    const uint8_t g = c.gain_max;
    // While the peak stays above att_thr[0], frames alternate: one arms and sends the short
    // waveform, the next disarms and stops.
    if (p > lo16(t.att_thr[0])) {
        if (t.armed) {
            t.armed = 0;
            t.trig_cnt = 1;
            stop(c);
            return 0;
        }
        t.armed = 1;
        t.trig_cnt = 0;
        c.play_flag = 1;
        c.play = 1;
    } else {
        t.armed = 0;
        // Between the two thresholds trig_cnt fills up to 20, and below them it drains to 1. The
        // long waveform needs a count above 10, and counts 10 to 4 leave the control as it was,
        // which bridges short dips.
        if (p > lo16(t.rel_thr)) {
            if (t.trig_cnt < 20) ++t.trig_cnt;
        } else if (t.trig_cnt > 1) {
            --t.trig_cnt;
        }
        if (t.trig_cnt > 10) {
            c.play = 1;
            if (c.play_flag == 0) {
                c.play_flag = 2;
            } else if (c.play_flag == 2) {
                c.play_flag = 3;
            } else if (c.play_flag == 3) {
                c.play = 8;
                c.play_flag = 4;
            }
            c.wavseq = static_cast<uint8_t>(t.long_wavseq);
            c.loop = 15;
            c.gain = g;
            c.cmd = 1;
        } else if (t.trig_cnt == 3 || t.trig_cnt == 2) {
            c.play = 2;
            c.wavseq = 0;
            c.loop = 0;
            c.gain = 0;
            c.play_flag = t.trig_cnt == 3 ? 5 : 6;
            c.cmd = 1;
            return 0;
        } else if (t.trig_cnt == 1) {
            stop(c);
            return 0;
        }
    }
    if (c.play == 1 && c.play_flag == 1) {
        c.wavseq = static_cast<uint8_t>(t.short_wavseq);
        c.loop = 0;
        c.gain = g;
        c.cmd = 1;
    }
    return 0;
}

// Modes 3 and 5: three bands; the soft variant boosts and floors lower and sends command 1.
static int quorix_haptic_schmidt_trig_wav_band(quorix_haptic* ctx, bool soft) {
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;
    const uint8_t g = c.gain_max;
    // Must run once per frame, also when the frame ends in a stop, because it steps gain_cnt.
    const uint16_t moving = threeBand(t);
    if (t.peak <= moving) {
        stopTransition(t, c);
        return 0;
    }
    if (t.peak > lo16(t.att_thr[5])) {
        // When the peak falls back under att_thr[5], the ramp continues from this boost: with g =
        // 100 in mode 3 the gain goes 150, 100, 50, 25.
        c.gain = static_cast<uint8_t>(g + (soft ? g / 4 : g / 2));
        t.pending = 1;
    } else {
        ramp(t, c, soft ? Table::T2 : Table::T1, static_cast<uint8_t>(soft ? g / 8 : g / 4),
             Decay::Halve);
    }
    c.cmd = soft ? 0x01 : 0xC1;
    advance(t, c);
    return 0;
}

static int gainplus(quorix_haptic* ctx, const char* name) {
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;
    const uint8_t g = c.gain_max;
    const uint16_t moving = threeBand(t);
    quorix_log(ANDROID_LOG_INFO, name, "current moving_thr = %d, max_thr = %d", moving,
               t.att_thr[5]);
    // Hits add 2 and misses take 1, so three hits from 0 reach 6 and pass the test for more than
    // 5, while five misses from 10 are needed to fail it again.
    if (u32(t.h_lpeak[9]) > u32(t.frame_lbp_att)) {
        t.gainplus_cnt = t.gainplus_cnt + 2 > 10 ? 10 : t.gainplus_cnt + 2;
    } else if (t.gainplus_cnt > 0) {
        --t.gainplus_cnt;
    }
    if (t.peak <= moving) {
        if (t.gainplus_cnt < 6) {
            stopTransition(t, c);
            if (t.gainplus_cnt > 0) --t.gainplus_cnt;
            return 0;
        }
        // The left channel alone keeps the effect alive at half gain although the peak is too low.
        c.gain = static_cast<uint8_t>(g / 2);
    } else if (t.gainplus_cnt > 5) {
        c.gain = static_cast<uint8_t>(g / 2);
    }
    if (t.peak > lo16(t.att_thr[5])) {
        c.gain = static_cast<uint8_t>(g + g / 2);
        t.pending = 1;
    } else if (t.peak > moving) {
        // With gainplus_cnt above 5 the ramp starts from the g/2 set just before, in every such
        // frame: for g = 128 and a fresh ramp, 64 + 16 = 80.
        ramp(t, c, Table::T3, static_cast<uint8_t>(g / 8), Decay::Halve);
    }
    c.cmd = 0xC1;
    advance(t, c);
    return 0;
}

static int quorix_haptic_schmidt_trig_wav_gainplus(quorix_haptic* ctx) {
    return gainplus(ctx, __func__);
}

static int quorix_haptic_schmidt_trig_wav_gainplus_image_start(quorix_haptic* ctx) {
    quorix_trigger& t = ctx->trigger;
    uint32_t status = 0;
    int ret = quorix_haptic_read_match_status(QUORIX_BULLET_NR_NODE, &status);
    if (ret < 0) {
        QX_LOGE("haptic read bulletnum error, ret = %d", ret);
    } else {
        t.match_status = status;
        if (t.debug & QDBG_PEAK) QX_LOGI("haptic read match status ok, status = %d", status);
    }
    // After a failed read the last known status decides. Clearing both counters makes the next
    // start begin in the lowest band.
    if (t.match_status == 0) {
        stopTransition(t, ctx->control);
        t.gainplus_cnt = 0;
        t.gain_cnt = 0;
        return ret;
    }
    gainplus(ctx, __func__);
    return ret;
}

static int quorix_haptic_schmidt_trig_fast_gain(quorix_haptic* ctx) {
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;
    const uint8_t g = c.gain_max;
    const Thresholds th = fiveBand(t);
    QX_LOGI("current gain_cnt = %d", t.gain_cnt);
    QX_LOGI("current frame_lpeak = %d, att_thr11 = %d", t.h_lpeak[9], t.att_thr[11]);
    QX_LOGI("current moving thr = %d, max thr = %d", th.moving, th.max);
    // A strong left peak keeps the effect running below the moving threshold; the last branch
    // further down handles that case.
    const bool strongLeft = u32(t.h_lpeak[9]) > u32(t.att_thr[11]);
    if (t.peak <= th.moving && !strongLeft) {
        stopTransition(t, c);
        t.max_att_cnt = 0;
        cycleStep(t);
        return 0;
    }
    if (t.peak > th.max) {
        boost(t, c);
        cycleStep(t);
        QX_LOGI("current max_att_cnt = %d", t.max_att_cnt);
    } else if (t.peak > th.moving) {
        ramp(t, c, Table::T1, static_cast<uint8_t>(g / 2), Decay::MinusFour);
        t.max_att_cnt = 0;
        cycleStep(t);
        QX_LOGI("current trig_cnt = %d", t.trig_cnt);
    } else {
        // One slot in the twelve-frame cycle may sound, at full gain if the previous gain was 0,
        // and the other eleven are silent. Each path through the function calls cycleStep once,
        // which keeps the cycle in step with the frames.
        if (t.bp_att_cnt == 0) {
            c.gain = c.gain == 0 ? g : 0;
        } else {
            c.gain = 0;
        }
        cycleStep(t);
        QX_LOGI("current bp_att_cnt = %d", t.bp_att_cnt);
    }
    c.cmd = 0x01;
    advance(t, c);
    return 0;
}

static int quorix_haptic_schmidt_trig_fast_gain_band(quorix_haptic* ctx) {
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;
    const uint8_t g = c.gain_max;
    const Thresholds th = fiveBand(t);
    if (t.peak <= th.moving) {
        stopTransition(t, c);
        t.max_att_cnt = 0;
        return 0;
    }
    if (t.peak > th.max) {
        boost(t, c);
    } else {
        // After a boost with g = 100 the gain returns to 100 and then loses 4 per frame until it
        // rests at 50. Zeroing max_att_cnt restarts the boost pattern at its strongest frame.
        ramp(t, c, Table::T1, static_cast<uint8_t>(g / 2), Decay::MinusFour);
        t.max_att_cnt = 0;
    }
    c.cmd = 0xC1;
    advance(t, c);
    return 0;
}

int quorix_haptic_sustained_trig(quorix_haptic* ctx) {
    switch (ctx->trigger.trig_mode) {
        case 2:
            return quorix_haptic_schmidt_trig_sustain(ctx);
        case 3:
            return quorix_haptic_schmidt_trig_wav_band(ctx, false);
        case 4:
            return quorix_haptic_schmidt_trig_fast_gain(ctx);
        case 5:
            return quorix_haptic_schmidt_trig_wav_band(ctx, true);
        case 6:
            return quorix_haptic_schmidt_trig_wav_gainplus(ctx);
        case 7:
            return quorix_haptic_schmidt_trig_fast_gain_band(ctx);
        case 8:
            return quorix_haptic_schmidt_trig_wav_gainplus_image_start(ctx);
        default:
            return 0;
    }
}
