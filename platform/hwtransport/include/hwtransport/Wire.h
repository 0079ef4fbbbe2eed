#pragma once
// The message format between processes. Every message is a fixed header followed by a body of
// the length the header states; descriptors travel beside the first bytes of the message
// (SCM_RIGHTS) and their number is in the header. Decoding checks every count, length, offset,
// link and reference against the bytes actually received before anything is handed on.

#include <hwtransport/Payload.h>
#include <stddef.h>
#include <stdint.h>
#include <utils/Errors.h>

#include <vector>

namespace hwtransport {

using android::status_t;

namespace wire {

constexpr uint32_t kMagic = 0x58544848;  // "HHTX"
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kMaxBody = 16u << 20;
constexpr uint32_t kMaxFds = 253;  // what one SCM_RIGHTS message can carry
constexpr uint32_t kMaxChain = 16;
constexpr uint32_t kMaxHandleInts = 1024;
constexpr uint32_t kHelloBody = 16;  // the body of every hello

enum Type : uint16_t {
    kHello = 1,        // first message on a connection, each way: who is at the other end;
                       // the connecting side's carries the socket for the other way
    kTransaction = 2,  // a call on an object of the receiver
    kReply = 3,        // the answer to a transaction or an acquire request
    kRelease = 4,      // the sender drops references it held on an object of the receiver
    kAcquireFor = 5,   // the sender hands a reference to the receiver's object to a third process
};

enum TransactionFlags : uint32_t {
    kOneway = 1,
};

struct Header {
    uint32_t magic = kMagic;
    uint16_t type = 0;
    uint16_t version = kVersion;
    uint32_t bodyLength = 0;
    uint32_t fdCount = 0;
    uint64_t txid = 0;
    uint64_t reserved = 0;
};
static_assert(sizeof(Header) == kHeaderSize, "header layout");

// A reference to an object as it travels: the owning process and the object's number there.
struct Ref {
    enum : uint32_t { kNullRef = 1 };
    uint32_t pid = 0;
    uint32_t flags = 0;
    uint64_t nonce = 0;  // tells a process from a later one with the same pid
    uint64_t object = 0;
};

// A transaction in progress further up the call chain: a nested call back into pid goes to the
// thread that waits for txid there.
struct ChainEntry {
    uint32_t pid = 0;
    uint64_t txid = 0;
};

struct Hello {
    uint32_t pid = 0;
    uint64_t nonce = 0;
};

struct Transaction {
    uint64_t object = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
};

struct Release {
    uint64_t object = 0;
    uint32_t count = 0;
};

struct AcquireFor {
    uint64_t object = 0;
    uint32_t pid = 0;
    uint64_t nonce = 0;
};

// Checks a received header: magic, version, known type, body and descriptor limits.
status_t decodeHeader(const uint8_t* bytes, size_t size, Header* out);

// Each encoder writes a whole message (header and body) into *out. Binders of the payload are
// not looked at: their references are given in refs, one per payload.binders entry.
void encodeHello(const Hello& hello, std::vector<uint8_t>* out);
// A transaction carries the chain of calls its sender serves (outermost first) beside it.
status_t encodeTransaction(uint64_t txid, const Transaction& tx, const ChainEntry* chain,
                           size_t chainLength, const Payload& payload, const std::vector<Ref>& refs,
                           std::vector<uint8_t>* out);
status_t encodeReply(uint64_t txid, int32_t status, const Payload& payload,
                     const std::vector<Ref>& refs, std::vector<uint8_t>* out);
void encodeRelease(const Release& release, std::vector<uint8_t>* out);
void encodeAcquireFor(uint64_t txid, const AcquireFor& acquire, std::vector<uint8_t>* out);

// Decoders take the body only (the header already checked) and the number of descriptors that
// came with the message. A decoded payload holds no binders (their references are in *refs) and
// no descriptors; the caller attaches both.
status_t decodeHello(const uint8_t* body, size_t size, uint32_t fdCount, Hello* out);
status_t decodeTransaction(const uint8_t* body, size_t size, uint32_t fdCount, Transaction* tx,
                           std::vector<ChainEntry>* chain, Payload* payload,
                           std::vector<Ref>* refs);
status_t decodeReply(const uint8_t* body, size_t size, uint32_t fdCount, int32_t* status,
                     Payload* payload, std::vector<Ref>* refs);
status_t decodeRelease(const uint8_t* body, size_t size, uint32_t fdCount, Release* out);
status_t decodeAcquireFor(const uint8_t* body, size_t size, uint32_t fdCount, AcquireFor* out);

}  // namespace wire
}  // namespace hwtransport
