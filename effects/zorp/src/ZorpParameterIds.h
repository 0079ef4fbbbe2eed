#pragma once
// Parameter names of the DSP effect: four-character codes above the engine, numeric identifiers
// of the DSP module below it, and the fixed table between them.

#include <stddef.h>
#include <stdint.h>
#include <zorpparamstorage/ZorpParamStorage.h>

namespace murel {

// Up to four ASCII characters, the first in the lowest byte.
enum ZorpParameterId : int32_t { ZORP_PARAM_NONE = -1 };

// DSP module parameter identifiers lie in 0x10728..0x108FE.
enum QdspParameterId : int32_t { QDSP_PARAM_NONE = -1 };

template <size_t N>
constexpr ZorpParameterId zorpParam(const char (&c)[N]) {
    static_assert(N >= 2 && N <= 5, "one to four characters");
    uint32_t v = 0;
    for (size_t i = 0; i + 1 < N; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(c[i])) << (8 * i);
    return static_cast<ZorpParameterId>(v);
}

// The code's characters, terminated.
struct CodeText {
    char text[5];
};
CodeText codeText(ZorpParameterId code);

QdspParameterId qdspParamIdForParam(ZorpParameterId code);
ZorpParameterId paramIdForQdspId(QdspParameterId id);
// Fills both maps once in the life of the process; the lookups call it first.
void init();

}  // namespace murel
