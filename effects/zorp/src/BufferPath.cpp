/*
 * Moves PCM samples between buffers of the same or different formats, either replacing or adding
 * to what the output holds, and swaps stereo pairs in place. copyOrAccumulate() turns the two
 * run-time formats into template types, input first and output second, and copySamples() then runs
 * a single loop for that pair. Plain copies go through convert(), additions through accumulated(),
 * which has its own versions for the pairs where converting first would clip too early.
 */
#include "BufferPath.h"

#include <string.h>
#include <system/audio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace murel {

uint32_t copyFactor(uint32_t inputMask) {
    constexpr uint32_t k5Point1 = 0x3F, k7Point1 = 0x63F;
    switch (inputMask) {
        case k5Point1:
            return 6;
        case k7Point1:
            return 8;
        default:
            return 2;
    }
}

namespace {

// Saturating sums in a sample type; float has headroom of its own.
inline int16_t sum(int16_t a, int16_t b) {
    // Widened to 32 bits before adding, so the clamp sees the true sum: 30000 + 10000 is 40000 and
    // becomes 32767.
    return static_cast<int16_t>(std::clamp(int32_t{a} + b, -32768, 32767));
}
inline int32_t sum(int32_t a, int32_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}
inline float sum(float a, float b) { return a + b; }

// A float sample on the full scale of an integer type, rounded to nearest; NaN is 0.
template <typename T>
double onScale(float f) {
    // The scale is 32768 for int16_t and 2147483648 for int32_t, so 0.5 becomes 16384 in 16 bits.
    // The result may lie outside T; callers clamp it.
    const double scaled = static_cast<double>(f) * (double{std::numeric_limits<T>::max()} + 1.0);
    // Only NaN differs from itself. It has to go here, since casting NaN to an integer is
    // undefined.
    return scaled == scaled ? std::round(scaled) : 0.0;
}

template <typename T>
T saturated(double v) {
    // Clamped while still a double, because a cast of an out-of-range value is undefined: 1.0f
    // scales to 32768 and ends as 32767.
    const double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    return static_cast<T>(std::clamp(v, lo, hi));
}

template <typename T>
T fromFloat(float f) {
    return saturated<T>(onScale<T>(f));
}

// One sample in another format, the 16-bit scale being the top half of the 32-bit one.
template <typename Out>
Out convert(int16_t s);
template <typename Out>
Out convert(int32_t s);
template <typename Out>
Out convert(float s);
template <>
int16_t convert<int16_t>(int16_t s) {
    return s;
}
template <>
int32_t convert<int32_t>(int16_t s) {
    return int32_t{s} * 65536;
}
template <>
float convert<float>(int16_t s) {
    return s * (1.0f / 32768.0f);
}
template <>
int16_t convert<int16_t>(int32_t s) {
    // Adding half a step rounds to nearest. Only the top can overflow: 0x7FFFFFFF gives 32768 and
    // is cut to 32767, while INT32_MIN gives exactly -32768.
    return static_cast<int16_t>(std::min<int64_t>((int64_t{s} + 0x8000) >> 16, INT16_MAX));
}
template <>
int32_t convert<int32_t>(int32_t s) {
    return s;
}
template <>
float convert<float>(int32_t s) {
    return static_cast<float>(s) * (1.0f / 2147483648.0f);
}
template <>
int16_t convert<int16_t>(float s) {
    return fromFloat<int16_t>(s);
}
template <>
int32_t convert<int32_t>(float s) {
    return fromFloat<int32_t>(s);
}
template <>
float convert<float>(float s) {
    return s;
}

// A sample added onto an output sample. Where the conversion alone would saturate, the sum is
// saturated once instead, so that a sample past full scale fills the room left below it.
template <typename Out, typename In>
Out accumulated(Out d, In s) {
    return sum(d, convert<Out>(s));
}
template <>
int16_t accumulated<int16_t, int32_t>(int16_t d, int32_t s) {
    // With d = -100 and s = 0x7FFFFFFF the sum is 32768 - 100 = 32668; converting first would clip
    // s to 32767 and give 32667.
    return static_cast<int16_t>(
        std::clamp<int64_t>(int64_t{d} + ((int64_t{s} + 0x8000) >> 16), INT16_MIN, INT16_MAX));
}
template <>
int16_t accumulated<int16_t, float>(int16_t d, float s) {
    // With d = -10000 and s = 1.5f the sum is 39152 and saturates to 32767; clipping s first would
    // give only 22767.
    return saturated<int16_t>(d + onScale<int16_t>(s));
}
template <>
int32_t accumulated<int32_t, float>(int32_t d, float s) {
    return saturated<int32_t>(d + onScale<int32_t>(s));
}

template <typename In, typename Out>
void copySamples(const void* in, void* out, size_t samples, bool accumulate) {
    const In* s = static_cast<const In*>(in);
    Out* d = static_cast<Out*>(out);
    // Equal formats need no conversion, so the bytes are copied as they are. memcpy requires that
    // the two buffers do not overlap.
    if (std::is_same<In, Out>::value && !accumulate) {
        memcpy(out, in, samples * sizeof(Out));
    } else if (accumulate) {
        for (size_t i = 0; i < samples; ++i) d[i] = accumulated(d[i], s[i]);
    } else {
        for (size_t i = 0; i < samples; ++i) d[i] = convert<Out>(s[i]);
    }
}

template <typename In>
void copyFrom(const void* in, void* out, size_t samples, uint32_t outFormat, bool accumulate) {
    switch (outFormat) {
        case AUDIO_FORMAT_PCM_16_BIT:
            copySamples<In, int16_t>(in, out, samples, accumulate);
            break;
        case AUDIO_FORMAT_PCM_32_BIT:
            copySamples<In, int32_t>(in, out, samples, accumulate);
            break;
        case AUDIO_FORMAT_PCM_FLOAT:
            copySamples<In, float>(in, out, samples, accumulate);
            break;
        default:
            break;
    }
}

}  // namespace

void copyOrAccumulate(const void* in, uint32_t inFormat, void* out, uint32_t outFormat,
                      size_t samples, bool accumulate) {
    switch (inFormat) {
        case AUDIO_FORMAT_PCM_16_BIT:
            copyFrom<int16_t>(in, out, samples, outFormat, accumulate);
            break;
        case AUDIO_FORMAT_PCM_32_BIT:
            copyFrom<int32_t>(in, out, samples, outFormat, accumulate);
            break;
        case AUDIO_FORMAT_PCM_FLOAT:
            copyFrom<float>(in, out, samples, outFormat, accumulate);
            break;
        default:
            break;
    }
}

namespace {
template <typename T>
void swapFrames(void* samples, size_t frames) {
    T* p = static_cast<T*>(samples);
    for (size_t i = 0; i < frames; ++i) std::swap(p[2 * i], p[2 * i + 1]);
}
}  // namespace

void swapStereo(void* samples, size_t frames, uint32_t format) {
    switch (format) {
        case AUDIO_FORMAT_PCM_8_BIT:
            swapFrames<uint8_t>(samples, frames);
            break;
        case AUDIO_FORMAT_PCM_16_BIT:
            swapFrames<int16_t>(samples, frames);
            break;
        case AUDIO_FORMAT_PCM_32_BIT:
        case AUDIO_FORMAT_PCM_FLOAT:
            // Float samples are swapped as 32-bit integers too: only the bit patterns move, so the
            // size is all that matters.
            swapFrames<int32_t>(samples, frames);
            break;
        default:
            break;
    }
}

}  // namespace murel
