// Level triggers (trig_mode 1) and gun detection.
#include <string.h>

#include "fixed_point.h"
#include "quorix_haptic.h"
#include "quorix_log.h"
#include "trigger_common.h"

using namespace quorix;

namespace {

enum class Fire { None, Onset, LocalMax };

// Counts a frame without a shot. With hold_frames 10, the eleventh step in a row restarts the
// count and forgets ref_level, so that balanceAndReference accepts a shot of any level again.
void holdStep(quorix_trigger& t) {
    ++t.trig_cnt;
    if (t.trig_cnt > t.hold_frames) {
        t.trig_cnt = 0;
        t.ref_level = 0;
    }
}

bool rising(const quorix_trigger& t) { return t.h_peak[8] < t.h_peak[9]; }

// All three newest frames must lie under the limit; a single louder one is enough to keep the
// shot.
bool quiet(const quorix_trigger& t) {
    const uint32_t lim = u32(t.filter_abs_max);
    return u32(t.h_fmax[7]) < lim && u32(t.h_fmax[8]) < lim && u32(t.h_fmax[9]) < lim;
}

// max * 100 / min above the limit; with a zero side there is no ratio and nothing exceeds.
bool ratioExceeds(int32_t a, int32_t b, uint32_t limit) {
    uint32_t hi = u32(a > b ? a : b), lo = u32(a > b ? b : a);
    if (lo == 0) return false;
    // Widened to 64 bits because hi * 100 can overflow 32. The division truncates and the test is
    // strict: with limit 125, 1259 against 1000 gives 125 and passes as balanced, 1260 gives 126
    // and exceeds.
    return static_cast<uint64_t>(hi) * 100 / lo > limit;
}

// Withdraws a shot already written to the control and books the frame as silent through holdStep.
// Callers clear turn_state or rise_state themselves, since only they know which event was
// cancelled.
void cancel(quorix_trigger& t, quorix_control& c) {
    stop(c);
    t.held_level = 0;
    holdStep(t);
    t.armed = 0;
    t.pending = 0;
}

// The table argument is a byte offset into the gun block, and the wider entries are 4 or 2 bytes
// apart. No index is checked here, so callers must pass g through isGunType first.
uint8_t gunTable(const quorix_trigger& t, uint32_t table, uint32_t g) { return t.gun[table + g]; }
int32_t gunAtd(const quorix_trigger& t, uint32_t g) { return le32(t.gun + GUN_ATD + 4 * g); }
uint16_t gunWide(const quorix_trigger& t, uint32_t table, uint32_t g) {
    return le16(t.gun + table + 2 * g);
}

// Gun types index the tables directly, entry 0 unused; only 1..127 have an entry.
bool isGunType(uint32_t g) { return g >= 1 && g < QUORIX_GUN_TYPES; }

void playGun(const quorix_trigger& t, quorix_control& c, uint32_t g) {
    c.play = 1;
    c.play_flag = 1;
    c.cmd = 1;
    c.wavseq = gunTable(t, GUN_WAVSEQ, g);
    c.loop = gunTable(t, GUN_LOOP, g);
    c.gain = gunTable(t, GUN_GAIN, g);
}

// Schmitt arming of variants 1 to 4; false when nothing is pending (muted).
bool arm(quorix_trigger& t, quorix_control& c) {
    // Once armed, a peak that stays high cannot set pending again; it has to fall below rel_thr or
    // the variant has to clear armed. With rel_thr 100 and att_thr[0] 200, 250 arms, 150 changes
    // nothing and 90 disarms. A shot already pending survives that drop until the variant clears
    // it.
    const uint32_t p = t.peak;
    if (p < u32(t.rel_thr)) {
        t.trig_cnt = 0;
        t.armed = 0;
        if (c.play_flag == 1) t.held_level = 0;
        if (p > u32(t.att_thr[0])) {
            t.armed = 1;
            t.pending = 1;
        }
    } else if (t.armed == 0 && p > u32(t.att_thr[0])) {
        t.armed = 1;
        t.pending = 1;
    }
    if (t.pending == 0) {
        mute(c);
        return false;
    }
    return true;
}

void singleAtTurn(quorix_trigger& t, quorix_control& c) {
    if (!arm(t, c)) return;
    // Waits for the top of the swing: peaks of 300, 500 and 450 store 300, then 500, and the third
    // frame fires at level 500. The shot therefore comes one frame after the maximum.
    if (t.held_level < t.peak) {
        t.held_level = t.peak;
        return;
    }
    c.play = 1;
    c.loop = 0;
    c.wavseq = static_cast<uint8_t>(t.short_wavseq);
    ladder(t, t.held_level, c.gain_max, &c.gain);
    t.pending = 0;
    t.held_level = 0;
}

void doubleShot(quorix_trigger& t, quorix_control& c) {
    if (!arm(t, c)) return;
    const uint32_t p = t.peak;
    t.held_level = t.peak;
    // Frames with trig_cnt 0 and 1 play and the rest are muted until hold_frames is reached. With
    // hold_frames 5, two frames play and three are silent; a peak still above att_thr[0] then arms
    // a new pair.
    if (t.trig_cnt < 2) {
        c.play = 1;
        c.loop = 0;
        c.wavseq = static_cast<uint8_t>(t.short_wavseq);
        if (!ladder(t, p, c.gain_max, &c.gain)) mute(c);
    } else {
        mute(c);
    }
    ++t.trig_cnt;
    if (t.trig_cnt == t.hold_frames) {
        t.trig_cnt = 0;
        t.armed = 0;
        t.pending = 0;
    }
    // Falling below rel_thr ends the hold early, so the next attack need not wait for it.
    if (p < u32(t.rel_thr)) {
        t.trig_cnt = 0;
        t.armed = 0;
        t.pending = 0;
    }
}

void shotWithHold(quorix_trigger& t, quorix_control& c, bool fast) {
    if (!arm(t, c)) return;
    const uint32_t p = t.peak;
    uint16_t next;
    bool fireNow = false;
    // A non-zero trig_cnt means a shot has been fired and its hold is running, so the frame is
    // muted whatever the peak.
    if (t.trig_cnt != 0) {
        mute(c);
        next = static_cast<uint16_t>(t.trig_cnt + 1);
    } else if (!fast) {
        if (t.held_level < p) {
            t.held_level = t.peak;
            mute(c);
            next = 1;
        } else {
            fireNow = true;
        }
    } else {
        // Saved before the update below, because afterwards the peak can no longer be greater than
        // held_level and a climb would look like a turn.
        const uint16_t previous = t.held_level;
        if (t.held_level < p) t.held_level = t.peak;
        // The fast variant does not wait for the maximum once the peak passes att_thr[5]; below
        // that it fires at the turn like the slow one.
        if (p > u32(t.att_thr[5])) {
            t.held_level = t.peak;
            fireNow = true;
        } else if (p > previous) {
            mute(c);
            next = 1;
        } else {
            fireNow = true;
        }
    }
    if (fireNow) {
        c.play = 1;
        c.play_flag = 1;
        c.loop = 0;
        c.wavseq = static_cast<uint8_t>(t.short_wavseq);
        if (!ladder(t, t.held_level, c.gain_max, &c.gain)) {
            mute(c);
            c.play_flag = 0;
        }
        // Takes the frame that holds the peak: the newest while still rising, the one before it
        // once the level has turned. If that frame is under filter_abs_max, the shot is withdrawn
        // and all arming state cleared, so a new attack can start at once.
        const uint32_t frameMax = u32(rising(t) ? t.h_fmax[9] : t.h_fmax[8]);
        if (c.gain != 0 && frameMax < u32(t.filter_abs_max)) {
            mute(c);
            c.play_flag = 0;
            t.trig_cnt = 0;
            t.held_level = 0;
            t.armed = 0;
            t.pending = 0;
        }
        next = 1;
    }
    // trig_cnt advances only while play_flag is 1, so a climb before the first shot leaves it at 0
    // and the search for the maximum goes on. With hold_frames 5, the shot frame and four muted
    // ones pass before the state is released.
    if (c.play_flag == 1) {
        t.trig_cnt = next;
        if (t.trig_cnt == t.hold_frames) {
            t.trig_cnt = 0;
            t.held_level = 0;
            t.armed = 0;
            t.pending = 0;
            c.play_flag = 0;
        }
    }
    if (p < u32(t.rel_thr)) {
        t.trig_cnt = 0;
        t.armed = 0;
        t.pending = 0;
        t.held_level = 0;
        c.play_flag = 0;
    }
}

// Turning-point steps 1 to 3.
void trackTurn(quorix_trigger& t) {
    // Entry 9 is the current peak and entry 8 the one before, so a maximum or valley is recognised
    // one frame late. Peaks 100, 400, 300 mark a maximum of 400; on a plateau only its first frame
    // counts, because h[7] < h[8] is strict.
    const int32_t* h = t.h_peak;
    if (h[7] < h[8] && h[9] <= h[8]) {
        t.turn_state = 1;
        t.held_level = static_cast<uint16_t>(h[8]);
    }
    // A valley is what makes rise_state 0 again, which allows one onset per swing. It is tested
    // before the onset, so a jump straight out of a valley above att_thr[5] still fires in this
    // frame.
    if (h[8] < h[7] && h[8] <= h[9]) {
        t.held_level = 0;
        t.turn_state = 0;
        t.rise_state = 0;
    }
    if (u32(h[9]) > u32(t.att_thr[5]) && t.rise_state == 0) {
        t.rise_state = 1;
        t.held_level = static_cast<uint16_t>(h[9]);
    }
}

// Turning-point step 4: fires at an onset or a fresh local maximum, otherwise stops.
Fire fireAtTurn(quorix_trigger& t, quorix_control& c) {
    // With rise_state at 2 the swing was already handled as an onset, so its later maximum stays
    // silent.
    if (t.rise_state == 1 || (t.rise_state == 0 && t.turn_state == 1)) {
        const Fire kind = t.rise_state == 1 ? Fire::Onset : Fire::LocalMax;
        c.play = 1;
        c.play_flag = 1;
        c.cmd = 1;
        c.wavseq = static_cast<uint8_t>(t.short_wavseq);
        c.loop = 0;
        if (!ladder(t, t.held_level, c.gain_max, &c.gain)) {
            stop(c);
            holdStep(t);
            return Fire::None;
        }
        return kind;
    }
    stop(c);
    holdStep(t);
    return Fire::None;
}

// Marks the frame's events as used. It has to come after the cancel tests, which recognise a fresh
// event by the value 1.
void endTurn(quorix_trigger& t) {
    if (t.turn_state == 1) t.turn_state = 2;
    if (t.rise_state == 1) t.rise_state = 2;
}

// The quiet test at a local maximum; true when it cancelled.
bool quietCancel(quorix_trigger& t, quorix_control& c) {
    // On success turn_state becomes 0, so a side test that follows acts only if an onset is fresh
    // as well.
    if (t.turn_state == 1 && quiet(t)) {
        cancel(t, c);
        t.turn_state = 0;
        return true;
    }
    return false;
}

void shieldCancel(quorix_trigger& t, quorix_control& c) {
    const uint32_t lim = u32(t.hf_shield_max);
    // The sides are compared in the frame of the event: entry 9 for an onset, entry 8 for a
    // maximum found one frame late.
    if (t.rise_state == 1) {
        if (ratioExceeds(t.h_lpeak[9], t.h_rpeak[9], lim)) {
            cancel(t, c);
            t.rise_state = 0;
        }
    } else if (t.turn_state == 1) {
        if (ratioExceeds(t.h_lpeak[8], t.h_rpeak[8], lim)) {
            cancel(t, c);
            t.turn_state = 0;
        }
    }
}

void balanceAndReference(quorix_trigger& t, quorix_control& c) {
    // 64 bits keep the products with 3 and 6 from overflowing.
    const int64_t r = t.ref_level;
    const int32_t* fm = t.h_fmax;
    if (t.rise_state == 1) {
        const bool balanced = !ratioExceeds(t.h_lpeak[9], t.h_rpeak[9], 125);
        // With a reference of 1000, an onset must lie between 601 and 1199. An accepted shot
        // becomes the new reference and restarts the hold count.
        const bool inWindow = r == 0 || (r * 3 / 5 < fm[9] && fm[9] < r * 6 / 5);
        if (balanced && inWindow) {
            t.trig_cnt = 0;
            t.ref_level = fm[9];
        } else {
            cancel(t, c);
            t.rise_state = 0;
        }
    } else if (t.turn_state == 1) {
        int at = 8;
        // At a maximum the previous frame is preferred and the current one is the fallback; if
        // neither exceeds three fifths of the reference, -1 leads to the cancel. There is no upper
        // bound here, unlike at an onset.
        if (r != 0) at = fm[8] > r * 3 / 5 ? 8 : fm[9] > r * 3 / 5 ? 9 : -1;
        if (at >= 0 && !ratioExceeds(t.h_lpeak[at], t.h_rpeak[at], 125)) {
            t.trig_cnt = 0;
            t.ref_level = fm[at];
        } else {
            cancel(t, c);
            t.turn_state = 0;
        }
    }
}

void halfGainShield(quorix_trigger& t, quorix_control& c) {
    const uint32_t lim = u32(t.hf_shield_max);
    int at;
    if (t.rise_state == 1) {
        at = 9;
    } else if (t.turn_state == 1) {
        at = 8;
    } else {
        return;
    }
    if (!ratioExceeds(t.h_lpeak[at], t.h_rpeak[at], lim)) return;
    c.play = 1;
    c.play_flag = 1;
    c.wavseq = static_cast<uint8_t>(t.short_wavseq);
    c.loop = 0;
    c.gain = static_cast<uint8_t>(c.gain_max / 2);
    t.armed = 0;
    t.pending = 0;
    // The command depends on which side is louder and replaces the 0xC1 that variant 11 may have
    // written before, so this function has to run after that assignment.
    c.cmd = t.h_rpeak[at] < t.h_lpeak[at] ? 0xA1 : 0x61;
    t.held_level = 0;
    if (at == 9) {
        t.rise_state = 0;
    } else {
        t.turn_state = 0;
    }
}

void turningPoint(quorix_trigger& t, quorix_control& c, int32_t variant) {
    trackTurn(t);
    const Fire kind = fireAtTurn(t, c);
    // The variant tests only withdraw or adjust a shot that was fired with a non-zero gain; frames
    // without one go straight to endTurn.
    if (kind != Fire::None && c.gain != 0) {
        switch (variant) {
            case 5:
                quietCancel(t, c);
                break;
            case 6:
                quietCancel(t, c);
                balanceAndReference(t, c);
                break;
            case 7:
                quietCancel(t, c);
                shieldCancel(t, c);
                break;
            case 9:
                if (!quietCancel(t, c)) {
                    c.cmd = t.h_rpeak[9] < t.h_lpeak[9] ? 0x81 : 0x41;
                }
                break;
            case 11:
                // As variant 7: the side test follows the quiet test whatever it decided, and an
                // unbalanced onset plays at half gain instead of being cancelled.
                if (!quietCancel(t, c)) c.cmd = 0xC1;
                halfGainShield(t, c);
                break;
        }
    }
    endTurn(t);
}

}  // namespace

static int quorix_haptic_schmidt_trig_single_wav_lvl_fast_peak_valley_image(quorix_haptic* ctx) {
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;
    // Default level for the gun comparison; trackTurn may replace it with the previous frame's
    // maximum, or with 0 at a valley.
    t.held_level = static_cast<uint16_t>(t.h_peak[9]);
    trackTurn(t);

    uint32_t value = 0;
    int ret = quorix_haptic_read_guntype(QUORIX_GUN_TYPE_NODE, &value);
    if (ret < 0) {
        QX_LOGE("haptic read guntype error, ret = %d", ret);
        return ret;
    }
    t.guntype = value;
    if (t.debug & QDBG_PEAK) QX_LOGI("haptic read guntype ok, guntype = %d", t.guntype);
    ret = quorix_haptic_read_bulletnum(QUORIX_BULLET_NR_NODE, &value);
    if (ret < 0) {
        QX_LOGE("haptic read bullet number error, ret = %d", ret);
        return ret;
    }
    t.bullet_nr = value;
    if (t.debug & QDBG_PEAK) {
        QX_LOGI("haptic read bullet number ok, bullet number = %d", t.bullet_nr);
    }

    const uint32_t g = t.guntype;
    if (g == 255) {
        stop(c);
        ++t.trig_cnt;
    } else if (isGunType(g)) {
        t.gun_active = 1;
        const uint8_t ftd = gunTable(t, GUN_FTD, g);
        if (t.bullet_nr == 0 || u32(gunAtd(t, g)) >= t.held_level) {
            stop(c);
            ++t.trig_cnt;
        } else if (t.trig_cnt < ftd) {
            stop(c);
            ++t.trig_cnt;
        } else {
            playGun(t, c, g);
            t.trig_cnt = 0;
            if (t.debug & QDBG_PEAK) {
                QX_LOGI("current peak = %d,atd = %d,ftd = %d", t.held_level, gunAtd(t, g), ftd);
            }
        }
    } else {
        t.gun_active = 0;
        // Other types fall back to the ordinary turning point with the quiet test, as in variant
        // 5.
        if (fireAtTurn(t, c) != Fire::None && c.gain != 0) quietCancel(t, c);
    }
    endTurn(t);
    return ret;
}

static int quorix_haptic_schmidt_trig_single_wav_lvl_guntype_bulletnum_shotmax(quorix_haptic* ctx) {
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;
    t.held_level = static_cast<uint16_t>(t.h_peak[9]);
    trackTurn(t);

    uint32_t value = 0;
    int ret = quorix_haptic_read_guntype(QUORIX_GUN_TYPE_NODE, &value);
    // A failed read is logged and the frame goes on with the last known value; the second read
    // then overwrites ret.
    if (ret < 0) {
        QX_LOGE("haptic read guntype error, ret = %d", ret);
    } else {
        t.guntype = value;
        if (t.debug & QDBG_PEAK) QX_LOGI("haptic read guntype ok, guntype = %d", t.guntype);
    }
    ret = quorix_haptic_read_bulletnum(QUORIX_BULLET_NR_NODE, &value);
    if (ret < 0) {
        QX_LOGE("haptic read bulletnum error, ret = %d", ret);
    } else {
        t.bullet_nr = value;
        if (t.debug & QDBG_PEAK) QX_LOGI("haptic read bulletnum ok, bulletnum = %d", t.bullet_nr);
    }

    const uint32_t g = t.guntype;
    const int32_t b = wrap32(t.bullet_nr);
    if (isGunType(g)) {
        t.gun_active = 1;
        int32_t d = 0;
        // After type 240 the difference is taken against the count stored while 240 was active, so
        // 30 then 28 gives d = 2. A change straight from another type leaves d at 0 and only sets
        // a new baseline, since the two counts belong to different guns.
        if (t.lastguntype == 240) {
            d = sub32(t.cur_bullets, b);
            t.lastguntype = static_cast<int32_t>(g);
            t.prev_bullets = t.cur_bullets;
            t.cur_bullets = b;
        } else if (t.lastguntype == static_cast<int32_t>(g)) {
            if (b != t.cur_bullets) {
                d = sub32(t.cur_bullets, b);
                t.prev_bullets = t.cur_bullets;
                t.cur_bullets = b;
            }
        } else {
            t.lastguntype = static_cast<int32_t>(g);
            t.prev_bullets = 0;
            t.cur_bullets = b;
        }
        t.bullet_diff = d;
        const uint16_t shotMax = gunWide(t, GUN_SHOTBULLET, g);
        // trig_num holds the shots still to be played. A drop from 30 to 27 with a limit of 3
        // queues three, played one at a time with the ftd spacing; a count that rises, or falls by
        // more than the limit, queues nothing.
        if (d > 0 && d <= shotMax) t.trig_num = add32(t.trig_num, d);
        if (t.debug & QDBG_BULLET) {
            QX_LOGI("current bullet_diff = %d, trig_num = %d, lastguntype = %d", t.bullet_diff,
                    t.trig_num, t.lastguntype);
        }
        const uint8_t ftd = gunTable(t, GUN_FTD, g);
        if (t.trig_num < 1) {
            stop(c);
            ++t.trig_cnt;
        } else if (t.trig_cnt < ftd) {
            stop(c);
            ++t.trig_cnt;
        } else {
            playGun(t, c, g);
            t.trig_num = sub32(t.trig_num, 1);
            t.trig_cnt = 0;
            if (t.debug & QDBG_PEAK) {
                QX_LOGI("current bulletmax = %d, shotbullet = %d, ftd = %d",
                        gunWide(t, GUN_BULLETMAX, g), shotMax, ftd);
            }
        }
    } else if (g == 240) {
        stop(c);
        t.lastguntype = 240;
        t.prev_bullets = 0;
        t.cur_bullets = b;
        ++t.trig_cnt;
    } else if (g == 255) {
        // lastguntype is kept, so coming back to the same gun with 30 rounds gives 0 - 30 = -30,
        // which queues nothing and makes 30 the new baseline.
        stop(c);
        t.prev_bullets = 0;
        t.cur_bullets = 0;
        ++t.trig_cnt;
    } else {
        t.gun_active = 0;
        if (fireAtTurn(t, c) != Fire::None && c.gain != 0) shieldCancel(t, c);
    }
    endTurn(t);
    return ret;
}

static int quorix_haptic_schmidt_trig_level(quorix_haptic* ctx) {
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;
    // Shifts the history before any variant runs, because they all read entry 9 as the current
    // peak and entries 7 and 8 as the frames before it.
    memmove(t.h_peak, t.h_peak + 1, (QUORIX_HISTORY - 1) * sizeof(int32_t));
    t.h_peak[QUORIX_HISTORY - 1] = t.peak;
    switch (t.multi_lvl) {
        case 1:
            singleAtTurn(t, c);
            break;
        case 2:
            doubleShot(t, c);
            break;
        case 3:
            shotWithHold(t, c, false);
            break;
        case 4:
            shotWithHold(t, c, true);
            break;
        case 5:
        case 6:
        case 7:
        case 9:
        case 11:
            turningPoint(t, c, t.multi_lvl);
            break;
        case 8:
            quorix_haptic_schmidt_trig_single_wav_lvl_fast_peak_valley_image(ctx);
            break;
        case 12:
            quorix_haptic_schmidt_trig_single_wav_lvl_guntype_bulletnum_shotmax(ctx);
            break;
        default:
            break;
    }
    return 0;
}

// A mode outside 1 to 8 leaves the control untouched. The results of the handlers are dropped, so
// callers get 0 even when a node read failed.
int quorix_haptic_schmidt_trig(quorix_haptic* ctx) {
    const int32_t mode = ctx->trigger.trig_mode;
    if (mode == 1) {
        quorix_haptic_schmidt_trig_level(ctx);
    } else if (mode >= 2 && mode <= 8) {
        quorix_haptic_sustained_trig(ctx);
    }
    return 0;
}

int quorix_haptic_gun_detect_process(quorix_haptic* ctx) {
    quorix_trigger& t = ctx->trigger;
    quorix_control& c = ctx->control;
    quorix_gun_detect& gd = t.gd;
    quorix_average& avg = ctx->average;
    const uint32_t a = avg.main_avg;
    const uint32_t m = avg.frame_max;

    // Starts a new run; with max_avg at 0, the next non-zero average counts as a rise.
    auto clearRun = [&gd] {
        memset(gd.history, 0, sizeof(gd.history));
        gd.prev_max = 0;
        gd.max_avg = 0;
    };
    // After more than hold_frames calls without a new reference, ref_max and avg_thr are
    // forgotten, so that a weaker burst can qualify again.
    auto countUp = [&gd, &t] {
        ++gd.counter;
        if (gd.counter > t.hold_frames) {
            gd.ref_max = 0;
            gd.avg_thr = 0;
            gd.counter = 0;
        }
    };

    uint32_t s = 0;
    // While the average still rises, s stays 0 and frame_max is not reset; the other branches zero
    // it once the rise is over.
    if (gd.max_avg < a) {
        memmove(gd.history, gd.history + 1, (QUORIX_HISTORY - 1) * sizeof(uint16_t));
        gd.history[QUORIX_HISTORY - 1] = static_cast<uint16_t>(a);
        gd.prev_max = gd.max_avg;
        gd.max_avg = static_cast<uint16_t>(a);
    } else if (m > static_cast<uint32_t>(gd.ref_max) * 4 / 5) {
        // Must be taken before clearRun wipes max_avg and prev_max. With a = 300 and max_avg 400,
        // a prev_max of 150 is above 100 and gives 850, while 90 is left out and gives 700.
        s = a + gd.max_avg + (gd.prev_max > gd.max_avg / 4 ? gd.prev_max : 0);
        if (gd.avg_thr < gd.max_avg) {
            // For the same values the new threshold is 350 * 85 / 100 = 297, which a later run's
            // maximum must exceed to renew the references.
            const uint32_t thr = (a + gd.max_avg) / 2 * 85 / 100;
            gd.counter = 0;
            gd.ref_max = static_cast<uint16_t>(m);
            gd.avg_thr = static_cast<uint16_t>(thr);
            clearRun();
            avg.frame_max = 0;
        } else {
            avg.frame_max = 0;
            countUp();
            clearRun();
        }
    } else {
        avg.frame_max = 0;
        countUp();
        clearRun();
    }

    c.play_flag = 1;
    c.play = 1;
    c.loop = 0;
    c.wavseq = static_cast<uint8_t>(t.short_wavseq);
    t.held_level = static_cast<uint16_t>(s);
    if (!ladder(t, s, c.gain_max, &c.gain)) {
        c.gain = 0;
        c.play = 0;
        // Frames without a burst leave here, which keeps them out of the log.
        if (s == 0) return 0;
    }
    QX_LOGI("haptic haptic gun detect tempavesum = ,%d", s);
    return 0;
}
