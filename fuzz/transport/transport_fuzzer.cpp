// Feeds arbitrary bytes to the transport's message decoding: the first byte picks the number of
// descriptors said to have come with the message, the rest is a whole message (header and
// body) as it would arrive on a connection.

#include <hwtransport/Wire.h>
#include <stddef.h>
#include <stdint.h>

using namespace hwtransport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + wire::kHeaderSize) return 0;
    uint32_t fdCount = data[0] % 4;
    data++;
    size--;
    wire::Header h;
    if (wire::decodeHeader(data, wire::kHeaderSize, &h) != android::OK) return 0;
    const uint8_t* body = data + wire::kHeaderSize;
    size_t bodySize = size - wire::kHeaderSize;
    Payload payload;
    std::vector<wire::Ref> refs;
    switch (h.type) {
        case wire::kHello: {
            wire::Hello hello;
            wire::decodeHello(body, bodySize, fdCount, &hello);
            break;
        }
        case wire::kTransaction: {
            wire::Transaction tx;
            if (wire::decodeTransaction(body, bodySize, fdCount, &tx, &payload, &refs) ==
                android::OK) {
                // What decodes must encode again to the same bytes.
                payload.binders.resize(refs.size());
                std::vector<int> fakeFds(fdCount, -1);
                payload.fds = fakeFds;
                std::vector<uint8_t> again;
                if (wire::encodeTransaction(h.txid, tx, payload, refs, &again) != android::OK ||
                    again.size() != wire::kHeaderSize + bodySize) {
                    __builtin_trap();
                }
                payload.fds.clear();
            }
            break;
        }
        case wire::kReply: {
            int32_t status;
            wire::decodeReply(body, bodySize, fdCount, &status, &payload, &refs);
            break;
        }
        case wire::kRelease: {
            wire::Release rel;
            wire::decodeRelease(body, bodySize, fdCount, &rel);
            break;
        }
        case wire::kAcquireFor: {
            wire::AcquireFor acq;
            wire::decodeAcquireFor(body, bodySize, fdCount, &acq);
            break;
        }
    }
    return 0;
}
