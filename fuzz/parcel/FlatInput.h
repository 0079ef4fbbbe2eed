#pragma once
// What the parcel fuzzers read from their input: a received flat parcel (its buffer, handle and
// binder tables, its stream and its buffer bytes), and then whatever the fuzzer reads next.

#include <hwbinder/Parcel.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "input.h"

namespace parcel_fuzzing {

using ::fuzzing::Input;

// The flat parcel the input describes. Its binders are taken in turn from `binders` (objects of
// this process: a received reference is one by the time a parcel holds it), as many as the input
// asks, up to three. `prefix` is put before the stream the input gives (an interface token, a
// status), so that a reader gets past it as often as the input wants.
inline ::android::hardware::FlatParcel readFlat(
    Input& in, const std::vector<::android::sp<::android::hardware::IBinder>>& binders,
    const std::vector<uint8_t>& prefix = {}) {
    using ::android::hardware::FlatParcel;
    FlatParcel flat;
    const uint8_t mode = in.u8();
    const size_t buffers = in.u8() % 48;
    for (size_t i = 0; i < buffers; ++i) {
        FlatParcel::Buffer b;
        b.length = in.u16() % 4096;
        b.flags = in.u8() % 8;
        b.parent = in.u8();
        b.parentOffset = in.u16();
        flat.buffers.push_back(b);
    }
    const size_t handles = in.u8() % 4;
    for (size_t i = 0; i < handles; ++i) {
        FlatParcel::Handle h;
        h.numFds = in.u8() % 3;
        h.numInts = in.u8() % 5;
        h.flags = in.u8() % 8;
        h.parent = in.u8();
        h.parentOffset = in.u16();
        flat.handles.push_back(h);
        for (uint32_t k = 0; k < h.numFds; ++k) flat.fds.push_back(0);
        for (uint32_t k = 0; k < h.numInts; ++k) flat.handleInts.push_back(in.u8());
    }
    if (!binders.empty()) {
        const size_t count = (mode >> 1) & 3;
        for (size_t i = 0; i < count; ++i) {
            flat.binders.push_back(binders[((mode >> 3) + i) % binders.size()]);
        }
    }
    if (mode & 0x80) flat.data = prefix;
    std::vector<uint8_t> stream = in.bytes(in.u16() % 1024);
    flat.data.insert(flat.data.end(), stream.begin(), stream.end());
    // With the low bit, the buffer bytes fit the table exactly, which most inputs would not.
    std::vector<size_t> offsets;
    size_t total = 0;
    if ((mode & 1) && FlatParcel::bufferOffsets(flat.buffers, &offsets, &total)) {
        flat.bufferData = in.bytes(total);
        flat.bufferData.resize(total, 0);
    } else {
        flat.bufferData = in.bytes(in.u16());
    }
    return flat;
}

}  // namespace parcel_fuzzing
