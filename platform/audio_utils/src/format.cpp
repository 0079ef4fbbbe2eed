/*
 * Converts PCM samples one by one between 16-bit and 8.24 fixed point. The entry first rejects
 * formats without a known sample size, then copies equal formats, so the two loops after that each
 * handle one direction.
 */
#include <audio_utils/format.h>
#include <stdint.h>
#include <string.h>

namespace {

size_t sampleBytes(audio_format_t format) {
    switch (format) {
        case AUDIO_FORMAT_PCM_16_BIT:
            return sizeof(int16_t);
        case AUDIO_FORMAT_PCM_8_24_BIT:
            return sizeof(int32_t);
        default:
            // Zero marks an unsupported format, on which the caller returns before touching dst.
            return 0;
    }
}

int16_t q8_23ToInt16(int32_t v) {
    // Round half up in 64 bits, then saturate: 8.24 carries 8 bits of headroom above 16-bit range.
    const int64_t rounded = (static_cast<int64_t>(v) + (1 << 7)) >> 8;
    // The largest input, 0x7FFFFFFF, rounds to 8388608 and is cut to 32767; adding 128 to it in 32
    // bits would overflow.
    if (rounded > INT16_MAX) return INT16_MAX;
    if (rounded < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(rounded);
}

}  // namespace

extern "C" void memcpy_by_audio_format(void* dst, audio_format_t dst_format, const void* src,
                                       audio_format_t src_format, size_t count) {
    const size_t srcBytes = sampleBytes(src_format);
    if (srcBytes == 0 || sampleBytes(dst_format) == 0) return;
    if (dst_format == src_format) {
        // Equal formats may share or overlap buffers, which memcpy would not allow.
        memmove(dst, src, count * srcBytes);
        return;
    }
    if (dst_format == AUDIO_FORMAT_PCM_16_BIT) {
        auto* out = static_cast<int16_t*>(dst);
        const auto* in = static_cast<const int32_t*>(src);
        for (size_t i = 0; i < count; ++i) out[i] = q8_23ToInt16(in[i]);
        return;
    }
    auto* out = static_cast<int32_t*>(dst);
    const auto* in = static_cast<const int16_t*>(src);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(in[i]) * 256;
}
