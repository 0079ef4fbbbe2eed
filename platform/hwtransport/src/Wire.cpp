/*
 * Turns transport messages into bytes and back: a fixed header, then a body whose layout depends
 * on the message type. Encoders work out the exact size first, make room once through startMessage
 * and fill it with an unchecked Writer; decoders go through a bounds-checked Reader and must use
 * up the whole body. Transactions and replies share the payload section, handled by encodePayload
 * and decodePayload, which must keep the same field order. Both directions apply the same link,
 * buffer and handle rules through bufferFits and validateRest. Outputs may be partly written when
 * an encoder or body decoder fails.
 */
#include <hwtransport/Wire.h>
#include <string.h>
#include <unistd.h>

namespace hwtransport {

using android::BAD_VALUE;
using android::OK;

// Rounds up to a multiple of 8: 13 becomes 16 and 16 stays 16.
static size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

namespace wire {
namespace {

// Encoded sizes, which must match the puts in encodePayload and the reads in decodePayload. A
// buffer entry is three 64-bit and two 32-bit fields, 24 + 8 = 32 bytes. All three sizes are
// multiples of 8, so no padding is needed after a table.
constexpr size_t kBufferEntry = 32;
constexpr size_t kHandleEntry = 32;
constexpr size_t kRefEntry = 24;

// Writes a message into room made for all of it at once. Every byte is written, padding
// included, so the room needs no clearing first: a thread's room serves message after message.
class Writer {
  public:
    // The Writer checks no bounds and keeps raw pointers into the output. The room must already be
    // large enough, and the vector behind it must not be resized while the Writer is in use.
    explicit Writer(uint8_t* base) : mBase(base), mAt(base) {}
    template <typename T>
    void put(T v) {
        memcpy(mAt, &v, sizeof(T));
        mAt += sizeof(T);
    }
    void bytes(const void* p, size_t n) {
        // An empty vector may give a null pointer, which memcpy must not be handed even for zero
        // bytes.
        if (n != 0) memcpy(mAt, p, n);
        mAt += n;
    }
    // Zeroes up to the next 8-byte boundary of the message.
    void pad8() {
        // Counts from the start of the message, header included, while Reader::skipPad counts from
        // the start of the body. The two agree only as long as the header size is a multiple of 8.
        size_t written = static_cast<size_t>(mAt - mBase);
        size_t n = align8(written) - written;
        memset(mAt, 0, n);
        mAt += n;
    }

  private:
    uint8_t* const mBase;
    uint8_t* mAt;
};

// Reads the fields of a table entry whose bytes were checked to be there.
class Fields {
  public:
    explicit Fields(const uint8_t* at) : mAt(at) {}
    template <typename T>
    T next() {
        T v;
        memcpy(&v, mAt, sizeof(T));
        mAt += sizeof(T);
        return v;
    }

  private:
    const uint8_t* mAt;
};

// Walks through received bytes that may be cut short or malformed. mPos never exceeds mN, so mN -
// mPos is the number of bytes left and cannot wrap. A failed read leaves the position where it
// was.
class Reader {
  public:
    Reader(const uint8_t* p, size_t n) : mP(p), mN(n) {}
    template <typename T>
    bool get(T* v) {
        if (mN - mPos < sizeof(T)) return false;
        memcpy(v, mP + mPos, sizeof(T));
        mPos += sizeof(T);
        return true;
    }
    bool bytes(void* out, size_t n) {
        if (mN - mPos < n) return false;
        if (n) memcpy(out, mP + mPos, n);
        mPos += n;
        return true;
    }
    // The next n bytes, copied into *out.
    bool bytes(std::vector<uint8_t>* out, size_t n) {
        if (mN - mPos < n) return false;
        out->assign(mP + mPos, mP + mPos + n);
        mPos += n;
        return true;
    }
    // The next n bytes where they lie, or null when fewer are left.
    const uint8_t* take(size_t n) {
        if (mN - mPos < n) return nullptr;
        const uint8_t* at = mP + mPos;
        mPos += n;
        return at;
    }
    // Moves to the next 8-byte boundary. Padding that is nonzero or runs past the end is refused,
    // so a payload's padding has only one accepted form.
    bool skipPad() {
        size_t to = align8(mPos);
        if (to > mN) return false;
        for (size_t i = mPos; i < to; ++i) {
            if (mP[i] != 0) return false;
        }
        mPos = to;
        return true;
    }
    size_t left() const { return mN - mPos; }

  private:
    const uint8_t* mP;
    size_t mN;
    size_t mPos = 0;
};

// Makes room for a message with a body of bodySize bytes and writes its header.
Writer startMessage(std::vector<uint8_t>* out, uint16_t type, uint64_t txid, uint32_t fdCount,
                    size_t bodySize) {
    // bodySize must be exactly what the caller goes on to write: any bytes short of it would keep
    // old content, and any beyond it would land outside the vector.
    out->resize(kHeaderSize + bodySize);
    Header h;
    h.type = type;
    h.bodyLength = static_cast<uint32_t>(bodySize);
    h.fdCount = fdCount;
    h.txid = txid;
    Writer w(out->data());
    w.put(h);
    return w;
}

// An object with a parent hangs in a whole pointer slot of a buffer among the first `before`;
// one without names none.
template <typename Object>
[[gnu::always_inline]] inline bool linkFits(const Payload& p, const Object& o, bool hasParent,
                                            size_t before) {
    if (!hasParent) return o.parent == 0 && o.parentOffset == 0;
    // For a buffer, `before` is its own index, so parents come first and links cannot form a
    // cycle. For a handle it is the number of buffers, so any buffer may be its parent.
    if (o.parent >= before) return false;
    const BufferObject& parent = p.buffers[static_cast<size_t>(o.parent)];
    // The length test comes before the subtraction, which would wrap for a parent shorter than 8
    // bytes. In a 16-byte parent, offsets 0 to 8 are accepted.
    return !(parent.flags & BufferObject::kNull) && parent.length >= sizeof(uint64_t) &&
           o.parentOffset <= parent.length - sizeof(uint64_t);
}

// Checks buffer i against the ones before it, a parent before its children, and adds its room
// to *total, which must not pass bytes: each buffer's bytes start 8-aligned after the last's.
// Each length is at most kMaxBody and so are the bytes, so the sum cannot wrap before it passes
// them, even in 32 bits.
[[gnu::always_inline]] inline bool bufferFits(const Payload& p, size_t i, size_t* total,
                                              uint64_t bytes) {
    const BufferObject& b = p.buffers[i];
    // Unknown flag bits are refused rather than ignored.
    if (b.flags & ~uint32_t(BufferObject::kHasParent | BufferObject::kNull)) return false;
    if (b.length > kMaxBody) return false;
    if ((b.flags & BufferObject::kNull) && b.length != 0) return false;
    if (!linkFits(p, b, b.flags & BufferObject::kHasParent, i)) return false;
    *total += align8(static_cast<size_t>(b.length));
    // Lengths 5 and 16 bring the total to 8 and then 24. Callers also require the final total to
    // equal the size of the buffer data, so no stray bytes remain.
    return *total <= bytes;
}

// The tables beside the buffers: handles and their integers and descriptors, the references.
status_t validateRest(const Payload& p, size_t refCount, size_t fdCount) {
    uint64_t ints = 0, handleFds = 0;
    for (const HandleObject& h : p.handles) {
        if (h.flags & ~uint32_t(HandleObject::kHasParent | HandleObject::kNull)) return BAD_VALUE;
        // Limits each handle before its counts are added to the 64-bit sums below.
        if (h.numFds > kMaxFds || h.numInts > kMaxHandleInts) return BAD_VALUE;
        if ((h.flags & HandleObject::kNull) && (h.numFds || h.numInts)) return BAD_VALUE;
        // Buffers must be in place by now, because the parent's length and flags are read from
        // them.
        if (!linkFits(p, h, h.flags & HandleObject::kHasParent, p.buffers.size())) {
            return BAD_VALUE;
        }
        ints += h.numInts;
        handleFds += h.numFds;
    }
    // Handles take their integers from one shared array, so the counts have to add up to it
    // exactly.
    if (ints != p.handleInts.size()) return BAD_VALUE;
    // Every descriptor sent with the message must belong to a handle; one too many or too few
    // fails the payload.
    if (handleFds != fdCount || fdCount > kMaxFds) return BAD_VALUE;
    // Empty binders pass with any refCount, since decodePayload fills in the references and not
    // the binders.
    if (!p.binders.empty() && p.binders.size() != refCount) return BAD_VALUE;
    return OK;
}

// The size of a payload's encoding.
size_t encodedSize(const Payload& p, size_t refCount) {
    // The leading 32 bytes are six 32-bit words and one 64-bit length. With 5 data bytes and one
    // 8-byte buffer the size is 32 + 8 + 32 + 8 = 80. Any change to what encodePayload writes has
    // to be made here too.
    return 32 + align8(p.data.size()) + p.buffers.size() * kBufferEntry +
           align8(p.bufferData.size()) + p.handles.size() * kHandleEntry +
           align8(p.handleInts.size() * sizeof(int32_t)) + refCount * kRefEntry;
}

// Checks what is about to be encoded but the buffers, which are checked as they are encoded;
// answers the payload's encoded size.
status_t checkPayload(const Payload& p, const std::vector<Ref>& refs, size_t* size) {
    // There is one reference for each binder, null ones included.
    if (refs.size() != p.binders.size()) return BAD_VALUE;
    if (status_t err = validateRest(p, refs.size(), p.fds.size()); err != OK) return err;
    // No section larger than a whole message, so the sum cannot wrap, even in 32 bits.
    if (p.data.size() > kMaxBody || p.buffers.size() > kMaxBody / kBufferEntry ||
        p.bufferData.size() > kMaxBody || p.handles.size() > kMaxBody / kHandleEntry ||
        p.handleInts.size() > kMaxBody / sizeof(int32_t) || refs.size() > kMaxBody / kRefEntry) {
        return BAD_VALUE;
    }
    *size = encodedSize(p, refs.size());
    return *size > kMaxBody ? BAD_VALUE : OK;
}

// Writes the counts first, then each section in the order decodePayload reads them. checkPayload
// must have passed and the room must come from its size, since nothing here checks the space.
// Buffers can still fail, and the output is then incomplete and must not be sent.
status_t encodePayload(const Payload& p, const std::vector<Ref>& refs, Writer& w) {
    w.put<uint32_t>(static_cast<uint32_t>(p.data.size()));
    w.put<uint32_t>(static_cast<uint32_t>(p.buffers.size()));
    w.put<uint32_t>(static_cast<uint32_t>(p.handles.size()));
    w.put<uint32_t>(static_cast<uint32_t>(p.handleInts.size()));
    w.put<uint32_t>(static_cast<uint32_t>(refs.size()));
    w.put<uint32_t>(0);
    w.put<uint64_t>(p.bufferData.size());
    w.bytes(p.data.data(), p.data.size());
    w.pad8();
    size_t total = 0;
    for (size_t i = 0; i < p.buffers.size(); ++i) {
        // Checked before the entry is written, in the same pass, so the buffer table is walked
        // only once.
        if (!bufferFits(p, i, &total, p.bufferData.size())) return BAD_VALUE;
        const BufferObject& b = p.buffers[i];
        w.put(b.length);
        w.put(b.parent);
        w.put(b.parentOffset);
        w.put(b.flags);
        w.put<uint32_t>(0);
    }
    // Buffer data that no buffer accounts for is refused, as it is when decoding.
    if (total != p.bufferData.size()) return BAD_VALUE;
    w.bytes(p.bufferData.data(), p.bufferData.size());
    w.pad8();
    for (const HandleObject& h : p.handles) {
        w.put(h.numFds);
        w.put(h.numInts);
        w.put(h.parent);
        w.put(h.parentOffset);
        w.put(h.flags);
        w.put<uint32_t>(0);
    }
    w.bytes(p.handleInts.data(), p.handleInts.size() * sizeof(int32_t));
    w.pad8();
    for (const Ref& r : refs) {
        w.put(r.pid);
        w.put(r.flags);
        w.put(r.nonce);
        w.put(r.object);
    }
    return OK;
}

// Rebuilds a payload from the rest of the body and returns the references separately in refs. On
// failure both outputs may be partly filled and should be discarded.
status_t decodePayload(Reader& r, uint32_t fdCount, Payload* p, std::vector<Ref>* refs) {
    p->clear();
    refs->clear();
    uint32_t dataLen, bufferCount, handleCount, intCount, refCount, reserved;
    uint64_t bufferDataLen;
    if (!r.get(&dataLen) || !r.get(&bufferCount) || !r.get(&handleCount) || !r.get(&intCount) ||
        !r.get(&refCount) || !r.get(&reserved) || !r.get(&bufferDataLen)) {
        return BAD_VALUE;
    }
    if (reserved != 0) return BAD_VALUE;
    // Every count is checked against the bytes left before anything is allocated for it.
    if (!r.bytes(&p->data, dataLen) || !r.skipPad()) return BAD_VALUE;

    // Dividing the bytes left avoids multiplying an unchecked count, which could wrap in 32 bits.
    // Once this passes, take() cannot return null.
    if (bufferCount > r.left() / kBufferEntry) return BAD_VALUE;
    Fields bufferTable(r.take(bufferCount * kBufferEntry));
    // Before the lengths are summed against it: a sum bound by the peer's 64-bit figure alone
    // could wrap where size_t has 32 bits.
    if (bufferDataLen > r.left()) return BAD_VALUE;
    p->buffers.resize(bufferCount);
    size_t total = 0;
    for (size_t i = 0; i < bufferCount; ++i) {
        BufferObject& b = p->buffers[i];
        b.length = bufferTable.next<uint64_t>();
        b.parent = bufferTable.next<uint64_t>();
        b.parentOffset = bufferTable.next<uint64_t>();
        b.flags = bufferTable.next<uint32_t>();
        // bufferFits looks only at this entry and earlier ones, all of which are filled by now.
        if (bufferTable.next<uint32_t>() != 0 || !bufferFits(*p, i, &total, bufferDataLen)) {
            return BAD_VALUE;
        }
    }
    if (total != bufferDataLen) return BAD_VALUE;
    if (!r.bytes(&p->bufferData, static_cast<size_t>(bufferDataLen)) || !r.skipPad()) {
        return BAD_VALUE;
    }

    if (handleCount > r.left() / kHandleEntry) return BAD_VALUE;
    Fields handleTable(r.take(handleCount * kHandleEntry));
    // Only the reserved word is checked in this loop. Flags, limits and parents are left to
    // validateRest at the end, when the integer count is known as well.
    p->handles.resize(handleCount);
    for (HandleObject& h : p->handles) {
        h.numFds = handleTable.next<uint32_t>();
        h.numInts = handleTable.next<uint32_t>();
        h.parent = handleTable.next<uint64_t>();
        h.parentOffset = handleTable.next<uint64_t>();
        h.flags = handleTable.next<uint32_t>();
        if (handleTable.next<uint32_t>() != 0) return BAD_VALUE;
    }
    if (intCount > r.left() / sizeof(int32_t)) return BAD_VALUE;
    p->handleInts.resize(intCount);
    if (!r.bytes(p->handleInts.data(), intCount * sizeof(int32_t)) || !r.skipPad()) {
        return BAD_VALUE;
    }

    if (refCount > r.left() / kRefEntry) return BAD_VALUE;
    Fields refTable(r.take(refCount * kRefEntry));
    refs->resize(refCount);
    for (Ref& ref : *refs) {
        ref.pid = refTable.next<uint32_t>();
        ref.flags = refTable.next<uint32_t>();
        ref.nonce = refTable.next<uint64_t>();
        ref.object = refTable.next<uint64_t>();
        if (ref.flags & ~uint32_t(Ref::kNullRef)) return BAD_VALUE;
        // A null reference must be zero in its other fields, and by the next check a non-null one
        // must name a nonzero pid.
        if ((ref.flags & Ref::kNullRef) && (ref.pid || ref.nonce || ref.object)) return BAD_VALUE;
        if (!(ref.flags & Ref::kNullRef) && ref.pid == 0) return BAD_VALUE;
    }
    // The references are the last section, so anything left over means the body does not match its
    // counts.
    if (r.left() != 0) return BAD_VALUE;
    return validateRest(*p, refCount, fdCount);
}

}  // namespace

// Accepts exactly one header's worth of bytes and sets *out only if every check passes. The body
// length and descriptor count are limited here, before a caller acts on them.
status_t decodeHeader(const uint8_t* bytes, size_t size, Header* out) {
    if (size != kHeaderSize) return BAD_VALUE;
    Header h;
    // Copied into a local because the received bytes need not be aligned for a Header.
    memcpy(&h, bytes, sizeof(h));
    if (h.magic != kMagic || h.version != kVersion || h.reserved != 0) return BAD_VALUE;
    // A range test, so the message types must stay consecutive, with kHello the lowest and
    // kAcquireFor the highest.
    if (h.type < kHello || h.type > kAcquireFor) return BAD_VALUE;
    if (h.bodyLength > kMaxBody || h.fdCount > kMaxFds) return BAD_VALUE;
    *out = h;
    return OK;
}

// Writes pid, a zero word and nonce. The same order is read by decodeHello, which refuses a
// nonzero word in the middle.
void encodeHello(const Hello& hello, std::vector<uint8_t>* out) {
    Writer w = startMessage(out, kHello, 0, 0, kHelloBody);
    w.put(hello.pid);
    w.put<uint32_t>(0);
    w.put(hello.nonce);
}

// Checks the flags, chain length and payload before making room, but buffers are only checked
// while being written. A BAD_VALUE can therefore leave a half-written message in *out.
status_t encodeTransaction(uint64_t txid, const Transaction& tx, const ChainEntry* chain,
                           size_t chainLength, const Payload& payload, const std::vector<Ref>& refs,
                           std::vector<uint8_t>* out) {
    if (chainLength > kMaxChain || (tx.flags & ~uint32_t(kOneway))) return BAD_VALUE;
    size_t payloadSize;
    if (status_t err = checkPayload(payload, refs, &payloadSize); err != OK) return err;
    // 24 bytes of fixed fields and 16 for each chain entry. Two entries and an 80-byte payload
    // make 24 + 32 + 80 = 136. Both parts are multiples of 8, which keeps the payload aligned.
    const size_t body = 24 + chainLength * 16 + payloadSize;
    // checkPayload limits the payload alone, so the sum with the fields in front of it needs its
    // own check.
    if (body > kMaxBody) return BAD_VALUE;
    Writer w =
        startMessage(out, kTransaction, txid, static_cast<uint32_t>(payload.fds.size()), body);
    w.put(tx.object);
    w.put(tx.code);
    w.put(tx.flags);
    w.put<uint32_t>(static_cast<uint32_t>(chainLength));
    w.put<uint32_t>(0);
    for (size_t i = 0; i < chainLength; ++i) {
        w.put(chain[i].pid);
        w.put<uint32_t>(0);
        w.put(chain[i].txid);
    }
    return encodePayload(payload, refs, w);
}

// Follows encodeTransaction with a shorter front: the status and a zero word, 8 bytes, so the
// payload again starts on an 8-byte boundary. As there, *out is usable only when the result is OK.
status_t encodeReply(uint64_t txid, int32_t status, const Payload& payload,
                     const std::vector<Ref>& refs, std::vector<uint8_t>* out) {
    size_t payloadSize;
    if (status_t err = checkPayload(payload, refs, &payloadSize); err != OK) return err;
    const size_t body = 8 + payloadSize;
    if (body > kMaxBody) return BAD_VALUE;
    Writer w = startMessage(out, kReply, txid, static_cast<uint32_t>(payload.fds.size()), body);
    w.put(status);
    w.put<uint32_t>(0);
    return encodePayload(payload, refs, w);
}

// The body is 16 bytes: the object, the count and a zero word. The transaction id in the header is
// 0. The count must not be 0, since decodeRelease refuses that.
void encodeRelease(const Release& release, std::vector<uint8_t>* out) {
    Writer w = startMessage(out, kRelease, 0, 0, 16);
    w.put(release.object);
    w.put(release.count);
    w.put<uint32_t>(0);
}

// The body is 24 bytes: the object, pid, a zero word that decodeAcquireFor insists on, and the
// nonce. Unlike a release, it carries a transaction id in its header.
void encodeAcquireFor(uint64_t txid, const AcquireFor& acquire, std::vector<uint8_t>* out) {
    Writer w = startMessage(out, kAcquireFor, txid, 0, 24);
    w.put(acquire.object);
    w.put(acquire.pid);
    w.put<uint32_t>(0);
    w.put(acquire.nonce);
}

// Accepts at most one descriptor and requires a nonzero pid. The fields are read straight into
// *out, so they may have changed even when BAD_VALUE is returned.
status_t decodeHello(const uint8_t* body, size_t size, uint32_t fdCount, Hello* out) {
    Reader r(body, size);
    uint32_t pad;
    if (fdCount > 1 || !r.get(&out->pid) || !r.get(&pad) || !r.get(&out->nonce) || pad != 0 ||
        r.left() != 0 || out->pid == 0) {
        return BAD_VALUE;
    }
    return OK;
}

status_t decodeTransaction(const uint8_t* body, size_t size, uint32_t fdCount, Transaction* tx,
                           std::vector<ChainEntry>* chain, Payload* payload,
                           std::vector<Ref>* refs) {
    Reader r(body, size);
    uint32_t chainCount, reserved;
    if (!r.get(&tx->object) || !r.get(&tx->code) || !r.get(&tx->flags) || !r.get(&chainCount) ||
        !r.get(&reserved)) {
        return BAD_VALUE;
    }
    // The chain count is limited before the vector is sized by it, so a false count cannot cause a
    // large allocation.
    if (reserved != 0 || chainCount > kMaxChain || (tx->flags & ~uint32_t(kOneway))) {
        return BAD_VALUE;
    }
    chain->resize(chainCount);
    for (ChainEntry& c : *chain) {
        uint32_t pad;
        if (!r.get(&c.pid) || !r.get(&pad) || !r.get(&c.txid) || pad != 0) return BAD_VALUE;
    }
    // The same Reader goes on from behind the chain, and decodePayload checks that nothing is left
    // at the end.
    return decodePayload(r, fdCount, payload, refs);
}

// Reads the status and its zero word, then leaves the rest of the body to decodePayload. The
// return value tells only whether the message parsed; the status that was sent is in *status.
status_t decodeReply(const uint8_t* body, size_t size, uint32_t fdCount, int32_t* status,
                     Payload* payload, std::vector<Ref>* refs) {
    Reader r(body, size);
    uint32_t reserved;
    if (!r.get(status) || !r.get(&reserved) || reserved != 0) return BAD_VALUE;
    return decodePayload(r, fdCount, payload, refs);
}

// Descriptors are refused, and so is a count of 0, which would release nothing.
status_t decodeRelease(const uint8_t* body, size_t size, uint32_t fdCount, Release* out) {
    Reader r(body, size);
    uint32_t pad;
    if (fdCount != 0 || !r.get(&out->object) || !r.get(&out->count) || !r.get(&pad) || pad != 0 ||
        r.left() != 0 || out->count == 0) {
        return BAD_VALUE;
    }
    return OK;
}

// Refuses descriptors, a pid of 0, a nonzero padding word and trailing bytes. As in decodeRelease,
// *out may be partly written on failure.
status_t decodeAcquireFor(const uint8_t* body, size_t size, uint32_t fdCount, AcquireFor* out) {
    Reader r(body, size);
    uint32_t pad;
    if (fdCount != 0 || !r.get(&out->object) || !r.get(&out->pid) || !r.get(&pad) ||
        !r.get(&out->nonce) || pad != 0 || r.left() != 0 || out->pid == 0) {
        return BAD_VALUE;
    }
    return OK;
}

}  // namespace wire
}  // namespace hwtransport
