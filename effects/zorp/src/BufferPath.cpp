#include "BufferPath.h"

#include <string.h>
#include <system/audio.h>

#include <algorithm>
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

void copyOrAccumulate(const void* in, void* out, size_t samples, uint32_t format,
                      bool accumulate) {
    switch (format) {
        case AUDIO_FORMAT_PCM_16_BIT:
            if (!accumulate) {
                memcpy(out, in, samples * sizeof(int16_t));
            } else {
                const int16_t* s = static_cast<const int16_t*>(in);
                int16_t* d = static_cast<int16_t*>(out);
                for (size_t i = 0; i < samples; ++i) {
                    int32_t sum = int32_t{d[i]} + s[i];
                    d[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
                }
            }
            break;
        case AUDIO_FORMAT_PCM_32_BIT:
            if (!accumulate) {
                memcpy(out, in, samples * sizeof(int32_t));
            } else {
                const int32_t* s = static_cast<const int32_t*>(in);
                int32_t* d = static_cast<int32_t*>(out);
                for (size_t i = 0; i < samples; ++i) {
                    int64_t sum = int64_t{d[i]} + s[i];
                    d[i] = static_cast<int32_t>(
                        std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
                }
            }
            break;
        case AUDIO_FORMAT_PCM_FLOAT:
            if (!accumulate) {
                memcpy(out, in, samples * sizeof(float));
            } else {
                const float* s = static_cast<const float*>(in);
                float* d = static_cast<float*>(out);
                for (size_t i = 0; i < samples; ++i) d[i] += s[i];
            }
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
            swapFrames<int32_t>(samples, frames);
            break;
        default:
            break;
    }
}

}  // namespace murel
