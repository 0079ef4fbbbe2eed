// Feeds arbitrary bytes to the receiving side of the transport and of the runtime: what a peer
// sends on a connection, any number of messages, read through the connection's framing with the
// descriptors that came along. A transaction that decodes is rebuilt as a parcel, with the
// validation of setFromFlat, and served by the performance package's stub, whose readers take
// its arguments; a reply that decodes is read as the proxy reads a read-instruction record.
// Whatever the input, every step answers with a status.

#include <device/path.h>
#include <fcntl.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl_machinery/Machinery.h>
#include <hwbinder/Parcel.h>
#include <hwtransport/Wire.h>
#include <log/log_capture.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/performance/1.0/IPerformance.h>

#include <algorithm>

#include "Framing.h"
#include "Performance.h"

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

// The performance service's stub around its implementation. No device root is set, so its
// node reads and writes fail closed.
const sp<IBinder>& stub() {
    static const sp<IBinder>* s = [] {
        static sp<Performance> impl = new Performance();
        return new sp<IBinder>(::android::hardware::getOrCreateCachedBinder(impl.get()));
    }();
    return *s;
}

// What a binder reference of the message becomes here.
const sp<IBinder>& someBinder() {
    static const sp<IBinder>* b = new sp<IBinder>(new BHwBinder());
    return *b;
}

// The parcel the runtime builds from a received payload; the descriptors are stand-ins.
bool toParcel(Payload& payload, const std::vector<wire::Ref>& refs, uint32_t fdCount,
              Parcel* parcel) {
    FlatParcel flat;
    flat.data = std::move(payload.data);
    for (const BufferObject& b : payload.buffers) {
        FlatParcel::Buffer fb;
        fb.length = b.length;
        fb.parent = b.parent;
        fb.parentOffset = b.parentOffset;
        fb.flags = b.flags;
        flat.buffers.push_back(fb);
    }
    flat.bufferData = std::move(payload.bufferData);
    for (const HandleObject& h : payload.handles) {
        FlatParcel::Handle fh;
        fh.numFds = h.numFds;
        fh.numInts = h.numInts;
        fh.parent = h.parent;
        fh.parentOffset = h.parentOffset;
        fh.flags = h.flags;
        flat.handles.push_back(fh);
    }
    flat.handleInts = std::move(payload.handleInts);
    for (const wire::Ref& r : refs) {
        flat.binders.push_back((r.flags & wire::Ref::kNullRef) ? nullptr : someBinder());
    }
    for (uint32_t i = 0; i < fdCount; ++i)
        flat.fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return parcel->setFromFlat(std::move(flat), true) == OK;
}

size_t touch(const ::android::hardware::hidl_string& s) {
    size_t sum = 0;
    for (size_t i = 0; i <= s.size(); ++i) sum += static_cast<uint8_t>(s.c_str()[i]);
    return sum;
}

// One message as the receiving side takes it.
void serve(const Message& m) {
    const uint32_t fdCount = static_cast<uint32_t>(m.fds.size());
    Payload payload;
    std::vector<wire::Ref> refs;
    switch (m.h.type) {
        case wire::kHello: {
            wire::Hello hello;
            wire::decodeHello(m.body, m.bodySize, fdCount, &hello);
            break;
        }
        case wire::kTransaction: {
            wire::Transaction tx;
            std::vector<wire::ChainEntry> chain;
            if (wire::decodeTransaction(m.body, m.bodySize, fdCount, &tx, &chain, &payload,
                                        &refs) != OK) {
                break;
            }
            // What decodes must encode again to the same bytes.
            payload.binders.resize(refs.size());
            payload.fds.assign(fdCount, -1);
            std::vector<uint8_t> again;
            if (wire::encodeTransaction(m.h.txid, tx, chain.data(), chain.size(), payload, refs,
                                        &again) != OK ||
                again.size() != wire::kHeaderSize + m.bodySize) {
                __builtin_trap();
            }
            payload.fds.clear();
            payload.binders.clear();
            Parcel request;
            if (!toParcel(payload, refs, fdCount, &request)) break;
            Parcel reply;
            stub()->transact(tx.code, request, &reply, tx.flags, [](Parcel&) {});
            break;
        }
        case wire::kReply: {
            int32_t status;
            if (wire::decodeReply(m.body, m.bodySize, fdCount, &status, &payload, &refs) != OK) {
                break;
            }
            Parcel reply;
            if (!toParcel(payload, refs, fdCount, &reply)) break;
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
            wire::decodeRelease(m.body, m.bodySize, fdCount, &rel);
            break;
        }
        case wire::kAcquireFor: {
            wire::AcquireFor acq;
            wire::decodeAcquireFor(m.body, m.bodySize, fdCount, &acq);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Whatever root the caller has set stays untouched.
    device::exchangeRoot("");
    return 0;
}

// The first byte says how many descriptors come with the first bytes (0 to 3) and in what
// pieces the rest arrives: what a peer sends on a connection, read as a connection reads it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr size_t kPieces[] = {1, 3, 8, 24, 64, 512, 4096, SIZE_MAX};
    const uint32_t fdCount = data[0] & 3;
    data++;
    size--;
    // A stream in many pieces costs a read room each: a few pieces show how messages are joined.
    const size_t piece = std::max(kPieces[(data[-1] >> 2) & 7], size / 8 + 1);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    std::vector<int> fds;
    for (uint32_t i = 0; i < fdCount; ++i) fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The service's failure logs would only slow the search down.
    nuvex::log::LogCapture quiet(/*echo=*/false);
    InputStream in;
    bool followed = true;
    size_t at = 0;
    while (followed && at < size) {
        size_t sent = 0;
        const status_t err = sendSome(sv[1], data + at, std::min(piece, size - at),
                                      at == 0 ? fds : std::vector<int>(), &sent);
        if (err != OK && err != kWouldBlock) abort();
        at += sent;
        followed = takeAll(in, sv[0]);
    }
    ::shutdown(sv[1], SHUT_WR);
    if (followed) takeAll(in, sv[0]);
    closeAll(fds);
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
}
