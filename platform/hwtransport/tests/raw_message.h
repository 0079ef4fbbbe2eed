/*
 * Builds a message from the inside out: payload() lays out the arguments, transactionBody() or
 * okReply() puts the call or status fields before them, and message() puts the header in front.
 * Each step returns a plain byte vector, so a test can alter or cut it before passing it on. Sizes
 * are taken from the vectors given, while parents, offsets, flags and descriptor counts are
 * written as they come.
 */
#pragma once
// Builds messages byte by byte, without the encoder's checks, so tests can send what a broken
// or hostile peer would.

#include <hwtransport/Wire.h>
#include <string.h>

#include <vector>

namespace raw {

struct Bytes {
    std::vector<uint8_t> b;
    // The argument's type sets the field's width, in host byte order; callers name uint32_t for
    // sizes because a size_t could take eight bytes.
    template <typename T>
    Bytes& put(T v) {
        size_t at = b.size();
        b.resize(at + sizeof(T));
        memcpy(b.data() + at, &v, sizeof(T));
        return *this;
    }
    Bytes& bytes(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // Counts from the start of this buffer: 13 bytes grow to 16, and 16 stay 16.
    Bytes& pad8() {
        b.resize((b.size() + 7) & ~size_t(7), 0);
        return *this;
    }
};

struct Buf {
    uint64_t length, parent, parentOffset;
    uint32_t flags;
};
struct Hnd {
    uint32_t numFds, numInts;
    uint64_t parent, parentOffset;
    uint32_t flags;
};

// A payload laid out as the transport lays it out, with whatever counts the test chooses.
struct PayloadSpec {
    std::vector<uint8_t> data;
    std::vector<Buf> buffers;
    std::vector<uint8_t> bufferData;
    std::vector<Hnd> handles;
    std::vector<int32_t> ints;
    std::vector<hwtransport::wire::Ref> refs;
    uint32_t reserved = 0;
};

inline std::vector<uint8_t> payload(const PayloadSpec& p) {
    Bytes o;
    o.put<uint32_t>(p.data.size()).put<uint32_t>(p.buffers.size()).put<uint32_t>(p.handles.size());
    o.put<uint32_t>(p.ints.size()).put<uint32_t>(p.refs.size()).put<uint32_t>(p.reserved);
    o.put<uint64_t>(p.bufferData.size());
    o.bytes(p.data).pad8();
    for (const Buf& b : p.buffers) {
        // The closing zero fills the record to 32 bytes (8 + 8 + 8 + 4 + 4), keeping what follows
        // aligned.
        o.put(b.length).put(b.parent).put(b.parentOffset).put(b.flags).put<uint32_t>(0);
    }
    o.bytes(p.bufferData).pad8();
    for (const Hnd& h : p.handles) {
        o.put(h.numFds).put(h.numInts).put(h.parent).put(h.parentOffset).put(h.flags);
        o.put<uint32_t>(0);
    }
    for (int32_t i : p.ints) o.put(i);
    o.pad8();
    for (const auto& r : p.refs) o.put(r.pid).put(r.flags).put(r.nonce).put(r.object);
    return o.b;
}

inline std::vector<uint8_t> transactionBody(uint64_t object, uint32_t code, uint32_t flags,
                                            const std::vector<hwtransport::wire::ChainEntry>& chain,
                                            const std::vector<uint8_t>& payloadBytes,
                                            uint32_t chainCount = ~0u) {
    Bytes o;
    o.put(object).put(code).put(flags);
    // The default ~0u stands for the real chain length; another value makes the count disagree
    // with the entries written.
    o.put<uint32_t>(chainCount == ~0u ? chain.size() : chainCount).put<uint32_t>(0);
    for (const auto& c : chain) o.put(c.pid).put<uint32_t>(0).put(c.txid);
    return o.bytes(payloadBytes).b;
}

// fdCount is only a number in the header; a descriptor itself has to be sent beside the bytes.
inline std::vector<uint8_t> message(uint16_t type, uint64_t txid, uint32_t fdCount,
                                    const std::vector<uint8_t>& body) {
    Bytes o;
    o.put(hwtransport::wire::kMagic).put(type).put(hwtransport::wire::kVersion);
    o.put<uint32_t>(body.size()).put(fdCount).put(txid).put<uint64_t>(0);
    return o.bytes(body).b;
}

// The reply to the call txid that says OK and carries nothing.
inline std::vector<uint8_t> okReply(uint64_t txid) {
    return message(hwtransport::wire::kReply, txid, 0,
                   Bytes().put<int32_t>(android::OK).put<uint32_t>(0).bytes(payload({})).b);
}

}  // namespace raw
