#pragma once
// Size checks of effect commands, shared by the effect plug-ins.
//
// A command arrives with a command buffer (pCmdData, cmdSize) and a reply buffer (pReplyData,
// *pReplySize). A null buffer offers no bytes whatever size comes with it, and a null reply size
// offers no reply, so a handler that only asks these checks never touches a missing buffer.
//
// Each plug-in keeps its own rule:
// - exact: a buffer must offer exactly the size the command stands for (holdsExactly,
//   replyHoldsExactly);
// - at least: a buffer must offer at least the bytes the handler claims, and the handler reports
//   as reply size what it claimed (holdsAtLeast, replyHoldsAtLeast, replyOffered).
// Parameter records (effect_param_t, then the parameter, then the value) are measured with 64-bit
// sums (paramRecordSize), so no stated size near 2^32 can wrap a check into passing.

#include <stdint.h>
#include <system/audio_effect.h>

namespace effect_checks {

// The bytes a buffer really offers.
inline uint32_t offered(const void* data, uint32_t size) { return data != nullptr ? size : 0; }

inline uint32_t replyOffered(const void* reply, const uint32_t* replySize) {
    return reply != nullptr && replySize != nullptr ? *replySize : 0;
}

inline bool holdsExactly(const void* data, uint32_t size, uint64_t want) {
    return data != nullptr && size == want;
}

inline bool holdsAtLeast(const void* data, uint32_t size, uint64_t want) {
    return offered(data, size) >= want;
}

inline bool replyHoldsExactly(const void* reply, const uint32_t* replySize, uint64_t want) {
    return reply != nullptr && replySize != nullptr && *replySize == want;
}

inline bool replyHoldsAtLeast(const void* reply, const uint32_t* replySize, uint64_t want) {
    return replyOffered(reply, replySize) >= want;
}

// Parameter padding to whole 4-byte words, for plug-ins that place the value there.
inline uint64_t padded(uint64_t size) { return (size + 3) / 4 * 4; }

// Bytes a parameter record with this header covers: the header and the parameter, and the value
// when withValue is set.
inline uint64_t paramRecordSize(const effect_param_t& header, bool withValue) {
    uint64_t n = sizeof(effect_param_t) + static_cast<uint64_t>(header.psize);
    return withValue ? n + header.vsize : n;
}

}  // namespace effect_checks
