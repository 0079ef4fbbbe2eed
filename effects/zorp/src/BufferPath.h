#pragma once
// What the DSP effect does with the host's buffers: channel counts, the copy or accumulation of
// the input into the output, and the stereo swap.

#include <effect_common/channel_count.h>
#include <stddef.h>
#include <stdint.h>

namespace murel {

using effect_checks::channelCount;

// Samples per output frame that the host's output gets from the input: 6 for a 5.1 input, 8 for
// 7.1, 2 for every other input mask.
uint32_t copyFactor(uint32_t inputMask);

// Copies samples from in to out, or adds them with the output format's saturation, converting
// each to the output's format. Only 16-bit, 32-bit and float PCM are read or written: with any
// other format on either side the output is left alone.
void copyOrAccumulate(const void* in, uint32_t inFormat, void* out, uint32_t outFormat,
                      size_t samples, bool accumulate);

// Swaps left and right of each stereo frame in place.
void swapStereo(void* samples, size_t frames, uint32_t format);

}  // namespace murel
