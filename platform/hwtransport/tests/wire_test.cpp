/*
 * Checks the hwtransport wire format from both ends: what the encoders put out, and which bytes
 * the decoders accept. Well-formed messages go through encoder and decoder and are compared field
 * by field. Most malformed ones are built with the raw helpers, since the encoders themselves
 * refuse inconsistent payloads. These tests start from goodSpec(), spoil one thing and pass the
 * body to decodeTx(), which expects it without the header. The last test pins the exact bytes,
 * which a round trip alone can't do, as encoder and decoder could change together.
 */
#include <gtest/gtest.h>
#include <hwtransport/Wire.h>

#include <functional>

#include "raw_message.h"

using namespace hwtransport;
using android::BAD_VALUE;
using android::OK;

namespace {

// A record at buffer 0 whose pointer field at offset 8 leads to buffer 1, and a native handle
// embedded at offset 16 of the record.
raw::PayloadSpec goodSpec() {
    // The parts depend on each other, so a change to one needs the others to follow. Buffer 0
    // takes 24 bytes and buffer 1 takes 5, padded to 8, hence 32 bytes of buffer data. The handle
    // claims one descriptor and two integers, so ints holds two values and callers must pass an
    // fdCount of 1.
    raw::PayloadSpec p;
    p.data = {1, 2, 3, 4, 5};
    p.buffers = {{24, 0, 0, 0}, {5, 0, 8, BufferObject::kHasParent}};
    p.bufferData.assign(24 + 8, 0xab);
    p.handles = {{1, 2, 0, 16, HandleObject::kHasParent}};
    p.ints = {7, 8};
    // One reference of each kind. The null one must name no object and the real one must have a
    // process, which two of the malformed cases break in turn.
    wire::Ref null;
    null.flags = wire::Ref::kNullRef;
    wire::Ref obj;
    obj.pid = 42;
    obj.nonce = 99;
    obj.object = 3;
    p.refs = {null, obj};
    return p;
}

// Returns only the status and drops what was decoded. The descriptor count is a separate argument
// because it travels in the header, which body leaves out.
status_t decodeTx(const std::vector<uint8_t>& body, uint32_t fdCount) {
    wire::Transaction tx;
    std::vector<wire::ChainEntry> chain;
    Payload payload;
    std::vector<wire::Ref> refs;
    return wire::decodeTransaction(body.data(), body.size(), fdCount, &tx, &chain, &payload, &refs);
}

}  // namespace

TEST(WireTest, TransactionRoundTrip) {
    Payload p;
    p.data = {1, 2, 3, 4, 5};
    p.buffers = {{24, 0, 0, 0}, {5, 0, 8, BufferObject::kHasParent}};
    p.bufferData.assign(32, 0xab);
    // The handle claims one descriptor and two integers, matched by the single entry in fds and
    // the two in handleInts.
    p.handles.push_back({1, 2, 0, 16, HandleObject::kHasParent});
    p.handleInts = {7, 8};
    p.fds = {0};
    // The binders stay null here. Only their number matters, as it has to equal the number of
    // references passed beside the payload.
    p.binders.resize(2);
    std::vector<wire::Ref> refs = goodSpec().refs;
    wire::Transaction tx;
    tx.object = 5;
    tx.code = 13;
    tx.flags = wire::kOneway;
    const wire::ChainEntry chain[] = {{100, 7}};
    std::vector<uint8_t> msg;
    ASSERT_EQ(OK, wire::encodeTransaction(0, tx, chain, 1, p, refs, &msg));

    wire::Header h;
    ASSERT_EQ(OK, wire::decodeHeader(msg.data(), wire::kHeaderSize, &h));
    EXPECT_EQ(wire::kTransaction, h.type);
    EXPECT_EQ(1u, h.fdCount);
    // Has to stop the test on failure: bodyLength bounds the read in the decode below, and a
    // larger value would run past the end of msg.
    ASSERT_EQ(msg.size() - wire::kHeaderSize, h.bodyLength);

    wire::Transaction got;
    std::vector<wire::ChainEntry> gotChain;
    Payload q;
    std::vector<wire::Ref> gotRefs;
    ASSERT_EQ(OK, wire::decodeTransaction(msg.data() + wire::kHeaderSize, h.bodyLength, 1, &got,
                                          &gotChain, &q, &gotRefs));
    EXPECT_EQ(5u, got.object);
    EXPECT_EQ(13u, got.code);
    EXPECT_EQ(wire::kOneway, got.flags);
    // The size checks are ASSERTs because the lines after them index into the vectors.
    ASSERT_EQ(1u, gotChain.size());
    EXPECT_EQ(100u, gotChain[0].pid);
    EXPECT_EQ(7u, gotChain[0].txid);
    EXPECT_EQ(p.data, q.data);
    ASSERT_EQ(2u, q.buffers.size());
    EXPECT_EQ(8u, q.buffers[1].parentOffset);
    EXPECT_EQ(p.bufferData, q.bufferData);
    ASSERT_EQ(1u, q.handles.size());
    EXPECT_EQ(p.handleInts, q.handleInts);
    ASSERT_EQ(2u, gotRefs.size());
    EXPECT_EQ(wire::Ref::kNullRef, gotRefs[0].flags);
    EXPECT_EQ(42u, gotRefs[1].pid);
    EXPECT_EQ(99u, gotRefs[1].nonce);
    EXPECT_EQ(3u, gotRefs[1].object);
    EXPECT_TRUE(q.fds.empty());  // descriptors are attached by the connection, not the decoder
}

// Each payload has a single mismatch between a table and what it describes, so each refusal has
// one cause. In the first, a buffer of 8 bytes has only 4 behind it.
TEST(WireTest, EncoderRefusesInconsistentPayloads) {
    std::vector<uint8_t> msg;
    wire::Transaction tx;
    Payload p;
    p.buffers = {{8, 0, 0, 0}};
    p.bufferData.resize(4);  // shorter than the buffer
    EXPECT_EQ(BAD_VALUE, wire::encodeTransaction(1, tx, nullptr, 0, p, {}, &msg));
    Payload q;
    q.handles.push_back({1, 0, 0, 0, 0});  // a descriptor the payload does not carry
    EXPECT_EQ(BAD_VALUE, wire::encodeReply(1, OK, q, {}, &msg));
    Payload r;
    r.binders.resize(1);  // a binder without its reference
    EXPECT_EQ(BAD_VALUE, wire::encodeReply(1, OK, r, {}, &msg));
}

TEST(WireTest, MalformedPayloadsAreRefused) {
    struct Case {
        const char* name;
        // Changes a valid spec in place. The descriptor count is kept apart from it, so a case can
        // also leave the payload intact and give only a wrong count.
        std::function<void(raw::PayloadSpec&)> spoil;
        uint32_t fdCount;
    };
    // Offsets are chosen against the 24 byte parent: an eight byte slot at 20 would end at 28, and
    // one at 17 would end at 25. The huge length is the largest 64-bit value, which wraps to 0
    // when rounded up to a multiple of eight, so a sum of padded lengths must guard against
    // overflow. The count must match the handles exactly: with one descriptor claimed, both 0 and
    // 2 are refused.
    const Case cases[] = {
        {"valid", [](raw::PayloadSpec&) {}, 1},
        {"child before its parent", [](raw::PayloadSpec& p) { p.buffers[1].parent = 1; }, 1},
        {"pointer slot past the parent's end",
         [](raw::PayloadSpec& p) { p.buffers[1].parentOffset = 20; }, 1},
        {"parent is a null buffer",
         [](raw::PayloadSpec& p) {
             p.buffers[0] = {0, 0, 0, BufferObject::kNull};
             // Buffer 0 now has no bytes, so only the 5 bytes of buffer 1, padded to 8, remain.
             // Keeping the size right leaves the null parent as the thing to refuse.
             p.bufferData.assign(8, 0);
         },
         1},
        {"null buffer with bytes", [](raw::PayloadSpec& p) { p.buffers[1].flags |= 2; }, 1},
        {"unknown buffer flag", [](raw::PayloadSpec& p) { p.buffers[0].flags = 8; }, 1},
        {"top-level buffer with a parent offset",
         [](raw::PayloadSpec& p) { p.buffers[0].parentOffset = 8; }, 1},
        {"buffer bytes shorter than the table",
         [](raw::PayloadSpec& p) { p.bufferData.resize(24); }, 1},
        {"huge buffer length", [](raw::PayloadSpec& p) { p.buffers[1].length = ~0ull; }, 1},
        {"handle parent out of range", [](raw::PayloadSpec& p) { p.handles[0].parent = 2; }, 1},
        {"handle slot past the parent's end",
         [](raw::PayloadSpec& p) { p.handles[0].parentOffset = 17; }, 1},
        {"handle integers missing", [](raw::PayloadSpec& p) { p.ints.pop_back(); }, 1},
        {"handle descriptors not sent", [](raw::PayloadSpec&) {}, 0},
        {"more descriptors than handles claim", [](raw::PayloadSpec&) {}, 2},
        {"null handle with descriptors",
         [](raw::PayloadSpec& p) { p.handles[0].flags |= HandleObject::kNull; }, 1},
        {"reference with unknown flags", [](raw::PayloadSpec& p) { p.refs[1].flags = 4; }, 1},
        {"null reference naming an object", [](raw::PayloadSpec& p) { p.refs[0].object = 1; }, 1},
        {"reference without a process", [](raw::PayloadSpec& p) { p.refs[1].pid = 0; }, 1},
        {"reserved field set", [](raw::PayloadSpec& p) { p.reserved = 1; }, 1},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that no change carries over into the next.
        raw::PayloadSpec spec = goodSpec();
        c.spoil(spec);
        auto body = raw::transactionBody(1, 1, 0, {}, raw::payload(spec));
        // The entry named "valid" is the control and the only one expected to pass. It is found by
        // its name, so renaming it would turn its expected result around.
        EXPECT_EQ(std::string(c.name) == "valid" ? OK : BAD_VALUE, decodeTx(body, c.fdCount))
            << c.name;
    }
}

TEST(WireTest, MalformedTransactionFramesAreRefused) {
    // The payload is valid and shared by all the frames below, so a refusal comes from what
    // surrounds it. The first decode confirms this with a chain of one entry.
    auto payload = raw::payload(goodSpec());
    EXPECT_EQ(OK, decodeTx(raw::transactionBody(1, 1, 0, {{1, 2}}, payload), 1));
    // One entry above the limit, with the entries themselves the same as in the accepted chain.
    std::vector<wire::ChainEntry> longChain(wire::kMaxChain + 1, {1, 2});
    EXPECT_EQ(BAD_VALUE, decodeTx(raw::transactionBody(1, 1, 0, longChain, payload), 1));
    EXPECT_EQ(BAD_VALUE, decodeTx(raw::transactionBody(1, 1, 0x10, {}, payload), 1));
    // A chain count larger than what follows.
    EXPECT_EQ(BAD_VALUE, decodeTx(raw::transactionBody(1, 1, 0, {}, payload, 3), 1));
    auto trailing = raw::transactionBody(1, 1, 0, {}, payload);
    // The decoder must use up the whole body: even one extra zero byte is not taken for padding.
    trailing.push_back(0);
    EXPECT_EQ(BAD_VALUE, decodeTx(trailing, 1));

    // Every truncation and every single flipped byte is refused or decoded without reading
    // outside the message.
    auto body = raw::transactionBody(1, 1, 0, {}, payload);
    for (size_t n = 0; n < body.size(); ++n) {
        // Copied into a vector of its own, so the bytes after the cut don't lie behind it and an
        // overrun leaves the vector.
        std::vector<uint8_t> cut(body.begin(), body.begin() + n);
        EXPECT_EQ(BAD_VALUE, decodeTx(cut, 1)) << "truncated at " << n;
    }
    for (size_t i = 0; i < body.size(); ++i) {
        auto flipped = body;
        flipped[i] ^= 0xff;
        // The status is ignored, because a flip within the plain data bytes still gives a
        // well-formed message. What counts is that the call returns, best run under a memory
        // checker.
        decodeTx(flipped, 1);
    }
}

TEST(WireTest, HeaderChecks) {
    auto good = raw::message(wire::kTransaction, 1, 0, {});
    wire::Header h;
    EXPECT_EQ(OK, wire::decodeHeader(good.data(), wire::kHeaderSize, &h));
    EXPECT_EQ(BAD_VALUE, wire::decodeHeader(good.data(), wire::kHeaderSize - 1, &h));
    struct Spoil {
        size_t offset;
        uint32_t value;
        size_t width;
    };
    // Each entry overwrites one field of a good header. The limits are tested at one above the
    // largest accepted value.
    const Spoil spoils[] = {
        {0, 0x12345678, 4},          // magic
        {4, 0, 2},                   // type 0
        {4, 6, 2},                   // unknown type
        {6, 2, 2},                   // version
        {8, wire::kMaxBody + 1, 4},  // body too long
        {12, wire::kMaxFds + 1, 4},  // too many descriptors
        {24, 1, 4},                  // reserved
    };
    for (const Spoil& s : spoils) {
        auto bad = good;
        // Copies the first width bytes of the value, which are its low ones on a little-endian
        // machine. Two bytes at offset 4 thus change the type and leave the version at offset 6
        // alone.
        memcpy(bad.data() + s.offset, &s.value, s.width);
        EXPECT_EQ(BAD_VALUE, wire::decodeHeader(bad.data(), wire::kHeaderSize, &h)) << s.offset;
    }
}

TEST(WireTest, SmallMessages) {
    std::vector<uint8_t> msg;
    wire::encodeRelease({7, 2}, &msg);
    wire::Release rel;
    // The body starts after the 32 byte header. The argument before the output is the descriptor
    // count, and a release may carry none.
    ASSERT_EQ(OK, wire::decodeRelease(msg.data() + 32, msg.size() - 32, 0, &rel));
    EXPECT_EQ(7u, rel.object);
    EXPECT_EQ(2u, rel.count);
    EXPECT_EQ(BAD_VALUE, wire::decodeRelease(msg.data() + 32, msg.size() - 32, 1, &rel));
    // A release that gives back nothing is refused, although the encoder writes it.
    wire::encodeRelease({7, 0}, &msg);
    EXPECT_EQ(BAD_VALUE, wire::decodeRelease(msg.data() + 32, msg.size() - 32, 0, &rel));

    // msg is used again, so the encoder must replace its content. If it appended, offset 32 would
    // still point at the old release.
    wire::encodeHello({123, 456}, &msg);
    wire::Hello hello;
    ASSERT_EQ(OK, wire::decodeHello(msg.data() + 32, msg.size() - 32, 0, &hello));
    EXPECT_EQ(123u, hello.pid);
    EXPECT_EQ(456u, hello.nonce);
    // One byte short of a full hello.
    EXPECT_EQ(BAD_VALUE, wire::decodeHello(msg.data() + 32, msg.size() - 33, 0, &hello));
    // A hello carries at most the socket for the other way.
    EXPECT_EQ(OK, wire::decodeHello(msg.data() + 32, msg.size() - 32, 1, &hello));
    EXPECT_EQ(BAD_VALUE, wire::decodeHello(msg.data() + 32, msg.size() - 32, 2, &hello));

    wire::encodeAcquireFor(9, {3, 77, 88}, &msg);
    wire::AcquireFor acq;
    ASSERT_EQ(OK, wire::decodeAcquireFor(msg.data() + 32, msg.size() - 32, 0, &acq));
    EXPECT_EQ(3u, acq.object);
    EXPECT_EQ(77u, acq.pid);
    EXPECT_EQ(88u, acq.nonce);
}

// 32-bit and 64-bit processes talk to each other: every build must put out these very bytes.
TEST(WireTest, TransactionBytesAreTheSameInEveryBuild) {
    Payload p;
    p.data = {1, 2, 3, 4, 5};
    p.buffers = {{16, 0, 0, 0}, {3, 0, 0, BufferObject::kHasParent}};
    // A 16 byte record, then the 3 bytes of the string with its terminator, padded to 8, making
    // 24. The first eight bytes are the record's pointer slot, left zero.
    p.bufferData = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'h', 'i', 0, 0, 0, 0, 0, 0};
    p.binders.resize(1);
    wire::Ref obj;
    obj.pid = 42;
    obj.nonce = 99;
    obj.object = 3;
    wire::Transaction tx;
    tx.object = 5;
    tx.code = 13;
    const wire::ChainEntry chain[] = {{100, 7}};
    std::vector<uint8_t> msg;
    // The first argument has eight different bytes so that their order shows: it must come out as
    // 8877665544332211, low byte first.
    ASSERT_EQ(OK, wire::encodeTransaction(0x1122334455667788ull, tx, chain, 1, p, {obj}, &msg));
    std::string hex;
    for (uint8_t b : msg) {
        static const char kDigits[] = "0123456789abcdef";
        // High half first, so 42 is written as "2a".
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    EXPECT_EQ(hex,
              "4848545802000100c00000000000000088776655443322110000000000000000"
              "05000000000000000d0000000000000001000000000000006400000000000000"
              "0700000000000000050000000200000000000000000000000100000000000000"
              "1800000000000000010203040500000010000000000000000000000000000000"
              "0000000000000000000000000000000003000000000000000000000000000000"
              "0000000000000000010000000000000000000000000000000200000001000000"
              "68690000000000002a0000000000000063000000000000000300000000000000");
}
