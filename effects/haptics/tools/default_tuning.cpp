/*
 * Fills a ParamFile and a GunFile with fixed values, which pack() in param_builder.h turns into
 * bytes. Each mode starts as the same base record and then gets its own trigger settings by index,
 * while the gun entries follow from their index alone.
 */
#include "default_tuning.h"

namespace quorix_params {

namespace {

// Q14 Butterworth sections at 48 kHz.
const Filter kLowPass300 = {6, 12, 6, 14, -31858, 15499};
const Filter kHighPass2000 = {13613, -27227, 13613, 14, -26755, 11315};
const Filter kLowPass6000 = {1600, 3199, 1600, 14, -15447, 5461};

ModeRecord baseRecord() {
    ModeRecord m;
    m.audio_mode = 3;
    m.gain_coeff = 8;
    for (int i = 0; i < 16; ++i) m.gain[i] = 16 + 16 * i;  // level 15 is unity (256 >> 8)
    m.filter1 = kLowPass300;
    m.filter2 = kHighPass2000;
    m.filter3 = kLowPass6000;
    m.cnt_max = 480;  // 10 ms windows
    m.att_coeff = 1;
    m.rel_coeff = 3;
    m.trig_mode = 1;
    m.att_thr = 600;
    m.rel_thr = 300;
    m.multi_lvl = 5;
    m.att_thrn = {900, 1300, 1800, 2400, 3200, 4200, 5400, 6800, 8400, 10200, 6000};
    m.short_wavseq = 1;
    m.long_wavseq = 4;
    m.hold_frames = 6;
    m.filter_abs_max = 400;
    m.hf_shield_max = 300;
    m.frame_lbp_att = 6000;
    m.gain_max = 128;
    m.tp_flag = 0;
    return m;
}

}  // namespace

ParamFile defaultParams() {
    ParamFile p;
    // Modes 1..12 are the level triggers by number (10 is gun detection), 13..16 the
    // sustained modes most used in games and films.
    for (int i = 0; i < 16; ++i) {
        // A fresh base record for each mode, so a setting changed for one never carries over to
        // the next.
        ModeRecord m = baseRecord();
        if (i < 12) {
            m.multi_lvl = i + 1;
        } else {
            // i = 12..15 picks 3, 4, 6 and 7; multi_lvl stays at the base 5, so the test below
            // does not touch these four.
            const int sustained[4] = {3, 4, 6, 7};
            m.trig_mode = sustained[i - 12];
            m.audio_mode = 6;
        }
        if (m.multi_lvl == 6 || m.multi_lvl == 7 || m.multi_lvl == 9 || m.multi_lvl == 11) {
            m.audio_mode = 6;
        }
        p.modes[i] = m;
    }
    return p;
}

GunFile defaultGuns() {
    GunFile g;
    // Entry 0 keeps the zeros of GunEntry. The wavseq formula runs through 1..8: t = 7 gets 8 and
    // t = 8 starts again at 1.
    for (int t = 1; t < 128; ++t) {
        GunEntry& e = g.guns[t];
        e.wavseq = static_cast<uint8_t>(1 + t % 8);
        e.loop = 0;
        e.gain = 100;
        e.ftd = 3;
        e.atd = 2000;
        e.bulletmax = 30;
        e.shotbullet = 3;
    }
    return g;
}

}  // namespace quorix_params
