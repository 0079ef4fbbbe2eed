#pragma once
// Integer helpers whose results are defined for every input: products and narrowing wrap like
// the device's registers, shifts by counts outside the value's width drain to 0 instead of being
// undefined, and negative counts leave the value as it is.

#include <stdint.h>

namespace quorix {

// Two's-complement reinterpretation of the low 32 bits.
inline int32_t wrap32(uint32_t u) {
    return u <= 0x7FFFFFFFu ? static_cast<int32_t>(u)
                            : static_cast<int32_t>(u - 0x80000000u) + INT32_MIN;
}

inline int32_t low32(int64_t v) { return wrap32(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The low 16 bits as a signed value, no saturation.
inline int16_t to16(int64_t v) {
    uint16_t u = static_cast<uint16_t>(static_cast<uint64_t>(v));
    return u <= 0x7FFF ? static_cast<int16_t>(u)
                       : static_cast<int16_t>(static_cast<int32_t>(u) - 65536);
}

// 32-bit product, wrapping modulo 2^32.
inline int32_t mul32(int32_t a, int32_t b) {
    return wrap32(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Shift of the magnitude, so negative values round toward zero like positive ones.
inline int64_t sym_shr(int64_t v, int64_t s) {
    if (s <= 0) return v;
    if (s >= 63) return 0;
    if (v >= 0) return v >> s;
    uint64_t mag = 0ull - static_cast<uint64_t>(v);
    return -static_cast<int64_t>(mag >> s);
}

inline uint32_t shr_u(uint32_t v, uint32_t s) { return s >= 32 ? 0 : v >> s; }

inline int32_t add32(int32_t a, int32_t b) {
    return wrap32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
    return wrap32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Rounds toward minus infinity.
inline int32_t floor_half(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// float in [-1, 1) to Q31, saturating, rounding toward zero; NaN gives 0.
inline int32_t float_to_q31(float f) {
    double d = static_cast<double>(f) * 2147483648.0;
    if (d != d) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

inline int32_t le32(const uint8_t* p) {
    return wrap32(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace quorix
