#pragma once
// Pieces shared by the level triggers and the sustained modes.

#include "quorix_haptic.h"

namespace quorix {

inline uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

// The gain ladder; false when the level is below every threshold.
inline bool ladder(const quorix_trigger& t, uint32_t x, uint8_t g, uint8_t* gain) {
    const uint8_t threeQuarters = static_cast<uint8_t>(g - g / 4);
    if (x > u32(t.att_thr[5])) {
        *gain = g;
    } else if (x > u32(t.att_thr[4])) {
        *gain = threeQuarters;
    } else if (x > u32(t.att_thr[3])) {
        *gain = static_cast<uint8_t>(g / 2);
    } else if (x > u32(t.att_thr[2])) {
        *gain = static_cast<uint8_t>(threeQuarters / 2);
    } else if (x > u32(t.att_thr[1])) {
        *gain = static_cast<uint8_t>(g / 4);
    } else if (x > u32(t.att_thr[0])) {
        *gain = static_cast<uint8_t>(threeQuarters / 4);
    } else {
        *gain = 0;
        return false;
    }
    return true;
}

inline void mute(quorix_control& c) {
    c.play = 0;
    c.wavseq = 0;
    c.loop = 0;
    c.gain = 0;
}

inline void stop(quorix_control& c) {
    mute(c);
    c.play_flag = 0;
    c.cmd = 1;
}

}  // namespace quorix
