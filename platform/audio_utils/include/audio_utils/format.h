#pragma once
// Sample format conversion between the linear PCM formats the effects use.

#include <stddef.h>
#include <system/audio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Converts count samples from src (src_format) to dst (dst_format). Supported: 16-bit PCM and
// 8.24 fixed point (Q8.23 in 32 bits), either way and each to itself; other pairs leave dst
// unchanged. Narrowing rounds to nearest and saturates. The buffers must not overlap unless the
// formats are the same.
void memcpy_by_audio_format(void* dst, audio_format_t dst_format, const void* src,
                            audio_format_t src_format, size_t count);

#ifdef __cplusplus
}
#endif
