#pragma once
// Channels of a platform channel mask, as every effect plug-in counts them: a positional mask
// counts its channel bits, an index mask its low 30 bits; any other representation counts none.

#include <stdint.h>

namespace effect_checks {

inline uint32_t channelCount(uint32_t mask) {
    switch (mask >> 30) {
        case 0:
            return static_cast<uint32_t>(__builtin_popcount(mask & 0x300FFFFFu));
        case 2:
            return static_cast<uint32_t>(__builtin_popcount(mask & 0x3FFFFFFFu));
        default:
            return 0;
    }
}

}  // namespace effect_checks
