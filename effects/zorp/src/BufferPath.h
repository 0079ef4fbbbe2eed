#pragma once
// What the DSP effect does with the host's buffers: channel counts, the copy or accumulation of
// the input into the output, and the stereo swap.

#include <stddef.h>
#include <stdint.h>

namespace murel {

// Channels of a platform channel mask: positional masks count their channel bits, index masks
// their low 30 bits; other representations count none.
uint32_t channelCount(uint32_t mask);

// Copies samples of format into out, or adds them with the format's saturation. Formats other
// than 16-bit, 32-bit and float PCM are left alone.
void copyOrAccumulate(const void* in, void* out, size_t samples, uint32_t format,
                      bool accumulate);

// Swaps left and right of each stereo frame in place.
void swapStereo(void* samples, size_t frames, uint32_t format);

}  // namespace murel
