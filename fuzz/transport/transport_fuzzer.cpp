// Feeds arbitrary bytes to the receiving side of the transport and of the runtime: what a peer
// sends on a connection, any number of messages in any pieces, with descriptors beside any of
// them, read through the connection's framing. Each message is taken as the node takes it: its
// descriptors must be the ones its header counts. A transaction that decodes encodes again to
// the very bytes it came in, and is handed, as the runtime's bridge hands a received call, to the
// performance package's stub, whose readers take its arguments; a reply that decodes is rebuilt
// by the same bridge and read as the proxy reads a read-instruction record. Whatever the input,
// every step answers with a status.

#include <device/path.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl_machinery/Machinery.h>
#include <hwbinder/Parcel.h>
#include <hwtransport/Transport.h>
#include <hwtransport/Wire.h>
#include <log/log_capture.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/performance/1.0/IPerformance.h>

#include <algorithm>

#include "Framing.h"
#include "Performance.h"
#include "RemoteBinder.h"

namespace {

using ::android::OK;
using ::android::sp;
using ::android::hardware::BHwBinder;
using ::android::hardware::FlatParcel;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::vendor::nuvex::hardware::performance::V1_0::ProcReqHal;
using ::vendor::nuvex::hardware::performance::V1_0::implementation::Performance;
using namespace hwtransport;

// What other processes reach a binder of this process by, as the runtime makes it.
std::shared_ptr<LocalObject> served(const sp<IBinder>& binder) {
    Binder b;
    if (::android::hardware::details::toTransport(binder, &b) != OK || !b.local) abort();
    return b.local;
}

// The performance service's stub around its implementation. No device root is set, so its
// node reads and writes fail closed.
LocalObject& stub() {
    static LocalObject* s = [] {
        static sp<Performance> impl = new Performance();
        static std::shared_ptr<LocalObject> object =
            served(::android::hardware::getOrCreateCachedBinder(impl.get()));
        return object.get();
    }();
    return *s;
}

// What a binder reference of the message stands for here: an object of this process.
const Binder& someBinder() {
    static const Binder* b = new Binder{served(new BHwBinder()), nullptr};
    return *b;
}

void bindersOf(const std::vector<wire::Ref>& refs, Payload* payload) {
    payload->binders.clear();
    for (const wire::Ref& r : refs) {
        payload->binders.push_back((r.flags & wire::Ref::kNullRef) ? Binder{} : someBinder());
    }
}

size_t touch(const ::android::hardware::hidl_string& s) {
    size_t sum = 0;
    for (size_t i = 0; i <= s.size(); ++i) sum += static_cast<uint8_t>(s.c_str()[i]);
    return sum;
}

// What decodes encodes again to the bytes it came in: the whole message, or its body where the
// header holds what the message does not (a release's txid, a hello's socket).
void sameBytes(const Message& m, const std::vector<uint8_t>& again, bool whole) {
    const uint8_t* header = reinterpret_cast<const uint8_t*>(&m.h);
    if (again.size() != wire::kHeaderSize + m.bodySize ||
        (whole && memcmp(again.data(), header, wire::kHeaderSize) != 0) ||
        (m.bodySize != 0 && memcmp(again.data() + wire::kHeaderSize, m.body, m.bodySize) != 0)) {
        __builtin_trap();
    }
}

// One message as the receiving side takes it, with the descriptors that came with it.
void serve(Message& m) {
    // A message whose descriptors are not the ones its header counts is refused whole.
    if (m.fds.size() != m.h.fdCount) return;
    Payload payload;
    std::vector<wire::Ref> refs;
    std::vector<uint8_t> again;
    // The payload takes the message's descriptors once it decodes, as the node's does.
    auto takeFds = [&] {
        payload.fds = std::move(m.fds);
        m.fds.clear();
        payload.setOwnsFds(true);
    };
    switch (m.h.type) {
        case wire::kHello: {
            wire::Hello hello;
            if (wire::decodeHello(m.body, m.bodySize, m.h.fdCount, &hello) != OK) break;
            wire::encodeHello(hello, &again);
            sameBytes(m, again, false);
            break;
        }
        case wire::kTransaction: {
            wire::Transaction tx;
            std::vector<wire::ChainEntry> chain;
            if (wire::decodeTransaction(m.body, m.bodySize, m.h.fdCount, &tx, &chain, &payload,
                                        &refs) != OK) {
                break;
            }
            takeFds();
            payload.binders.resize(refs.size());
            if (wire::encodeTransaction(m.h.txid, tx, chain.data(), chain.size(), payload, refs,
                                        &again) != OK) {
                __builtin_trap();
            }
            sameBytes(m, again, true);
            bindersOf(refs, &payload);
            Payload reply;
            stub().onTransact(tx.code, payload, &reply, tx.flags);
            break;
        }
        case wire::kReply: {
            int32_t status;
            if (wire::decodeReply(m.body, m.bodySize, m.h.fdCount, &status, &payload, &refs) !=
                OK) {
                break;
            }
            takeFds();
            payload.binders.resize(refs.size());
            if (wire::encodeReply(m.h.txid, status, payload, refs, &again) != OK) {
                __builtin_trap();
            }
            sameBytes(m, again, true);
            bindersOf(refs, &payload);
            FlatParcel flat;
            ::android::hardware::details::toFlat(payload, &flat);
            Parcel reply;
            if (reply.setFromFlat(std::move(flat), true) != OK) break;
            ::android::hardware::Status replyStatus;
            const ProcReqHal* hal = nullptr;
            if (::android::hardware::readFromParcel(&replyStatus, reply) == OK &&
                replyStatus.isOk() && ::hidl_machinery::readBuffered(reply, &hal) == OK) {
                size_t sum = touch(hal->node);
                for (const auto& item : hal->items) sum += touch(item.key) + touch(item.separator);
                (void)sum;
            }
            break;
        }
        case wire::kRelease: {
            wire::Release rel;
            if (wire::decodeRelease(m.body, m.bodySize, m.h.fdCount, &rel) != OK) break;
            wire::encodeRelease(rel, &again);
            sameBytes(m, again, false);
            break;
        }
        case wire::kAcquireFor: {
            wire::AcquireFor acq;
            if (wire::decodeAcquireFor(m.body, m.bodySize, m.h.fdCount, &acq) != OK) break;
            wire::encodeAcquireFor(m.h.txid, acq, &again);
            sameBytes(m, again, true);
            break;
        }
    }
}

// Takes every whole message the stream has; false once the stream cannot be followed.
bool takeAll(InputStream& in, int fd) {
    for (;;) {
        Message m;
        const status_t err = in.next(fd, &m, false);
        if (err == kWouldBlock) {
            in.releaseRoom();
            return true;
        }
        if (err == OK) serve(m);
        closeAll(m.fds);
        if (err != OK) return false;
    }
}

// Whether piece i of n carries the descriptors, as the first byte's top bits say.
bool carries(uint8_t pattern, size_t i, size_t n) {
    switch (pattern) {
        case 0:
            return i == 0;
        case 1:
            return true;
        case 2:
            return i == 1;
        case 3:
            return i + 1 == n;
        case 4:
            return i % 2 == 1;
        default:
            return i == size_t(pattern) - 3;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Whatever root the caller has set stays untouched.
    device::exchangeRoot("");
    return 0;
}

// The first byte says how many descriptors (0 to 3) come with a piece (bits 0-1), in what pieces
// the rest arrives (bits 2-4), and which pieces carry descriptors (bits 5-7: the first, every
// one, the second, the last, every second one, the third, fourth or fifth): what a peer sends on
// a connection, read as a connection reads it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr size_t kPieces[] = {1, 3, 8, 24, 64, 512, 4096, SIZE_MAX};
    const uint8_t first = data[0];
    const uint32_t fdCount = first & 3;
    data++;
    size--;
    // A stream in many pieces costs a read room each: a few pieces show how messages are joined.
    const size_t piece = std::max(kPieces[(first >> 2) & 7], size / 8 + 1);
    const size_t pieces = size == 0 ? 0 : 1 + (size - 1) / piece;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    // The service's failure logs would only slow the search down.
    nuvex::log::LogCapture quiet(/*echo=*/false);
    InputStream in;
    bool followed = true;
    size_t at = 0;
    for (size_t i = 0; followed && at < size; ++i) {
        std::vector<int> fds;
        for (uint32_t k = 0; carries(first >> 5, i, pieces) && k < fdCount; ++k) {
            fds.push_back(eventfd(0, EFD_CLOEXEC));
        }
        const size_t end = std::min(size, (i + 1) * piece);
        // A piece takes as many sends as the socket needs; its descriptors go with the first.
        while (followed && at < end) {
            size_t sent = 0;
            const status_t err = sendSome(sv[1], data + at, end - at, fds, &sent);
            if (err != OK && err != kWouldBlock) abort();
            if (sent > 0) closeAll(fds);
            at += sent;
            followed = takeAll(in, sv[0]);
        }
        closeAll(fds);
    }
    ::shutdown(sv[1], SHUT_WR);
    if (followed) takeAll(in, sv[0]);
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
}
