#pragma once
// The hwbinder parcel: a stream of scalars and object references, plus tables of the objects
// that travel beside the stream: buffers (each top-level or a child at a parent buffer and an
// offset within it), native handles, binders and file descriptors.
//
// Everything a parcel reads is checked: sizes, parent links, terminators, object kinds and
// indexes. A parcel received from elsewhere is rebuilt from its flat form (FlatParcel) by
// setFromFlat(), which validates the tables before any reader sees them; pointer fields of
// received buffers are set from the parent/offset links, never taken from the sender's bytes.

#include <cutils/native_handle.h>
#include <hwbinder/IBinder.h>
#include <hwtransport/Payload.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include <memory>
#include <vector>

namespace android {
namespace hardware {

// The serializable form of a parcel, as a transport carries it between processes: the
// transport's own flat form, with the runtime's binders.
using FlatParcel = ::hwtransport::FlatPayload<sp<IBinder>>;

class Parcel {
  public:
    Parcel();
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    // Moves the read position; objects may then be read again.
    void setDataPosition(size_t pos) const;
    void freeData();

    size_t bufferCount() const { return mBuffers.size(); }
    size_t handleCount() const { return mHandles.size(); }
    size_t binderCount() const { return mBinders.size(); }

    status_t writeInterfaceToken(const char* interface);
    bool enforceInterface(const char* interface) const;

    status_t writeInt8(int8_t val);
    status_t writeUint8(uint8_t val);
    status_t writeInt16(int16_t val);
    status_t writeUint16(uint16_t val);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeUint64(uint64_t val);
    status_t writeFloat(float val);
    status_t writeDouble(double val);
    status_t writeBool(bool val);
    status_t writeCString(const char* str);

    status_t readInt8(int8_t* pArg) const;
    status_t readUint8(uint8_t* pArg) const;
    status_t readInt16(int16_t* pArg) const;
    status_t readUint16(uint16_t* pArg) const;
    status_t readInt32(int32_t* pArg) const;
    status_t readUint32(uint32_t* pArg) const;
    status_t readInt64(int64_t* pArg) const;
    status_t readUint64(uint64_t* pArg) const;
    status_t readFloat(float* pArg) const;
    status_t readDouble(double* pArg) const;
    status_t readBool(bool* pArg) const;
    // The characters stay in the parcel; *pArg is null on failure.
    status_t readCString(const char** pArg) const;
    int32_t readInt32() const;

    // A written buffer is the caller's memory, not a copy: it must stay alive and unchanged
    // until the parcel is sent (flattened) or freed. The parcel never writes into it; a parcel
    // read where it was written reads copies of the buffers that hold pointer slots.
    [[gnu::always_inline]] status_t writeBuffer(const void* buffer, size_t length, size_t* handle) {
        return addBuffer(buffer, length, handle, false, 0, 0);
    }
    [[gnu::always_inline]] status_t writeEmbeddedBuffer(const void* buffer, size_t length,
                                                        size_t* handle, size_t parentHandle,
                                                        size_t parentOffset) {
        return addBuffer(buffer, length, handle, true, parentHandle, parentOffset);
    }
    // The next object must be a top-level buffer of exactly bufferSize bytes.
    [[gnu::always_inline]] status_t readBuffer(size_t bufferSize, size_t* handle,
                                               const void** bufferOut) const {
        return readBufferObject(bufferSize, false, false, handle, 0, 0, bufferOut);
    }
    [[gnu::always_inline]] status_t readNullableBuffer(size_t bufferSize, size_t* handle,
                                                       const void** bufferOut) const {
        return readBufferObject(bufferSize, false, true, handle, 0, 0, bufferOut);
    }
    // The next object must be the child of parentHandle at parentOffset, of exactly bufferSize
    // bytes. The non-nullable form answers UNEXPECTED_NULL for a null child.
    [[gnu::always_inline]] status_t readEmbeddedBuffer(size_t bufferSize, size_t* handle,
                                                       size_t parentHandle, size_t parentOffset,
                                                       const void** bufferOut) const {
        return readBufferObject(bufferSize, true, false, handle, parentHandle, parentOffset,
                                bufferOut);
    }
    [[gnu::always_inline]] status_t readNullableEmbeddedBuffer(size_t bufferSize, size_t* handle,
                                                               size_t parentHandle,
                                                               size_t parentOffset,
                                                               const void** bufferOut) const {
        return readBufferObject(bufferSize, true, true, handle, parentHandle, parentOffset,
                                bufferOut);
    }

    status_t writeStrongBinder(const sp<IBinder>& val);
    status_t readStrongBinder(sp<IBinder>* val) const;
    status_t readNullableStrongBinder(sp<IBinder>* val) const;

    // The descriptors are neither duplicated nor owned by the writing parcel.
    status_t writeNativeHandleNoDup(const native_handle_t* handle);
    status_t writeEmbeddedNativeHandle(const native_handle_t* handle, size_t parentHandle,
                                       size_t parentOffset);
    // The handle stays owned by the parcel (with its descriptors, for a received parcel).
    status_t readNullableNativeHandleNoDup(const native_handle_t** handle) const;
    status_t readNativeHandleNoDup(const native_handle_t** handle) const;
    status_t readNullableEmbeddedNativeHandle(size_t parentHandle, size_t parentOffset,
                                              const native_handle_t** handle) const;
    status_t readEmbeddedNativeHandle(size_t parentHandle, size_t parentOffset,
                                      const native_handle_t** handle) const;

    // From here on, buffers written are copied into the parcel: for a parcel used after the
    // written values are gone (a reply read after the call that wrote it returned).
    void keepWrittenCopies() { mKeepCopies = true; }

    // The flat form of what was written (descriptors listed, not duplicated): the one copy of
    // the written buffers. The tables' room is reused.
    status_t flatten(FlatParcel* out) const { return flatten(out, &out->binders); }
    status_t flatten(::hwtransport::FlatTables* out, std::vector<sp<IBinder>>* binders) const;
    // Replaces the contents with a received flat form after validating it completely; on
    // failure the parcel is left empty. With ownsFds the parcel closes the descriptors when it
    // is freed (also on failure).
    status_t setFromFlat(FlatParcel&& in, bool ownsFds);
    // Room for the buffer bytes of the next parcel this thread receives: that of one received
    // before and freed since, if any.
    static std::vector<uint8_t> takeReceivedRoom();

  private:
    enum ObjectKind : uint32_t {
        kObjBuffer = 0x62756631,  // each object in the stream: kind, then table index
        kObjBinder = 0x62696e31,
        kObjNullBinder = 0x6e626e31,
        kObjHandle = 0x686e6431,
    };
    enum BufferFlags : uint32_t {
        kHasParent = 1u << 0,
        kBorrowed = 1u << 1,  // the writer's memory
        kIsParent = 1u << 2,  // holds pointer slots of children
        kClaimed = 1u << 3,   // read since the last setDataPosition
        kCopyOnRead = kBorrowed | kIsParent,
    };
    struct BufferEntry {
        uint8_t* ptr;  // null for a null buffer
        size_t length;
        size_t parentOffset;
        uint32_t parent;
        uint32_t flags;
    };
    struct HandleEntry {
        native_handle_t* handle;  // null for a null handle; always the parcel's own copy
        bool hasParent;
        bool claimed;
        uint32_t parent;
        size_t parentOffset;
    };
    struct CopyChunk;
    struct Spare;
    static Spare* spare();

    static constexpr size_t kObjectSize = 8;  // kind and table index
    static constexpr size_t kPointerSize = 8;

    // The offset as received, so that one past 4 GiB is not cut down to a slot where size_t has
    // 32 bits.
    static bool fitsSlot(size_t parentLength, uint64_t offset) {
        return parentLength >= kPointerSize && offset <= parentLength - kPointerSize &&
               offset % kPointerSize == 0;
    }

    status_t writeRaw(const void* data, size_t len);
    status_t readRaw(void* out, size_t len) const;
    void growData(size_t len);
    status_t growBuffers();
    // Inlined into every reader and writer of strings and vectors, however many there are.
    [[gnu::always_inline]] inline status_t writeObject(uint32_t kind, uint32_t index);
    status_t readObject(uint32_t kind, uint32_t* index) const;
    [[gnu::always_inline]] inline status_t addBuffer(const void* buffer, size_t length,
                                                     size_t* handle, bool hasParent,
                                                     size_t parentHandle, size_t parentOffset);
    status_t checkChildSlot(size_t parentHandle, size_t parentOffset) const;
    [[gnu::always_inline]] inline status_t readBufferObject(size_t bufferSize, bool embedded,
                                                            bool nullable, size_t* handle,
                                                            size_t parentHandle,
                                                            size_t parentOffset,
                                                            const void** bufferOut) const;
    status_t readHandleObject(bool embedded, bool nullable, size_t parentHandle,
                              size_t parentOffset, const native_handle_t** handle) const;
    status_t addHandle(const native_handle_t* handle, bool hasParent, size_t parentHandle,
                       size_t parentOffset);
    // The buffer's bytes as a reader may change them: a borrowed parent is copied first.
    uint8_t* ownedBytes(BufferEntry& entry) const;
    void setPointerSlot(size_t parentHandle, size_t parentOffset, const void* value) const;
    uint8_t* allocCopy(size_t len) const;
    uint8_t* copyWritten(const void* buffer, size_t length, bool hasParent, size_t parentHandle,
                         size_t parentOffset);
    void freeCopies() const;
    static bool claim(std::vector<uint8_t>& used, size_t index, size_t tableSize);

    std::vector<uint8_t> mData;  // the stream is its first mDataSize bytes; the rest is room
    size_t mDataSize = 0;
    mutable size_t mDataPos = 0;
    mutable std::vector<BufferEntry> mBuffers;
    std::vector<uint8_t> mReceived;  // a received parcel's buffer bytes, taken over whole
    mutable CopyChunk* mCopies = nullptr;
    mutable size_t mCopyUsed = 0;
    mutable size_t mCopyWords = 0;
    mutable std::vector<HandleEntry> mHandles;
    std::vector<sp<IBinder>> mBinders;
    bool mOwnsFds = false;
    bool mKeepCopies = false;
    mutable std::vector<uint8_t> mBinderRead;
};

// The paths every string and vector takes, kept where the callers can inline them.

[[gnu::always_inline]] inline status_t Parcel::writeObject(uint32_t kind, uint32_t index) {
    if (mData.size() - mDataSize < kObjectSize) growData(kObjectSize);
    const uint32_t object[2] = {kind, index};
    memcpy(mData.data() + mDataSize, object, kObjectSize);
    mDataSize += kObjectSize;
    return OK;
}

[[gnu::always_inline]] inline status_t Parcel::addBuffer(const void* buffer, size_t length,
                                                         size_t* handle, bool hasParent,
                                                         size_t parentHandle, size_t parentOffset) {
    if (buffer == nullptr && length != 0) return BAD_VALUE;
    uint8_t* ptr = static_cast<uint8_t*>(const_cast<void*>(buffer));
    uint32_t flags = buffer == nullptr ? 0u : uint32_t(kBorrowed);
    if (hasParent) {
        if (parentHandle >= mBuffers.size()) return BAD_VALUE;
        BufferEntry& parent = mBuffers[parentHandle];
        if (parent.ptr == nullptr || !fitsSlot(parent.length, parentOffset)) return BAD_VALUE;
        parent.flags |= kIsParent;
        flags |= kHasParent;
    }
    size_t index = mBuffers.size();
    if (index == mBuffers.capacity()) {
        status_t err = growBuffers();
        if (err != OK) return err;
    }
    if (mKeepCopies && ptr != nullptr) {
        ptr = copyWritten(buffer, length, hasParent, parentHandle, parentOffset);
        flags &= ~kBorrowed;
    }
    // Field by field: a whole entry built on the stack and copied stalls the store buffer.
    BufferEntry& entry = mBuffers.emplace_back();
    entry.ptr = ptr;
    entry.length = length;
    entry.parentOffset = hasParent ? parentOffset : 0;
    entry.parent = static_cast<uint32_t>(hasParent ? parentHandle : 0);
    entry.flags = flags;
    if (handle != nullptr) *handle = index;
    return writeObject(kObjBuffer, static_cast<uint32_t>(index));
}

[[gnu::always_inline]] inline status_t Parcel::readBufferObject(size_t bufferSize, bool embedded,
                                                                bool nullable, size_t* handle,
                                                                size_t parentHandle,
                                                                size_t parentOffset,
                                                                const void** bufferOut) const {
    *bufferOut = nullptr;
    if (mDataSize - mDataPos < kObjectSize) return NOT_ENOUGH_DATA;
    uint32_t object[2];
    memcpy(object, mData.data() + mDataPos, kObjectSize);
    if (object[0] != kObjBuffer || object[1] >= mBuffers.size()) return BAD_VALUE;
    BufferEntry& entry = mBuffers[object[1]];
    bool placed = embedded ? ((entry.flags & kHasParent) && entry.parent == parentHandle &&
                              entry.parentOffset == parentOffset)
                           : !(entry.flags & kHasParent);
    if (!placed) return BAD_VALUE;
    if (entry.ptr == nullptr) {
        if (!nullable) return UNEXPECTED_NULL;
    } else if (entry.length != bufferSize) {
        return BAD_VALUE;
    }
    if (entry.flags & kClaimed) return BAD_VALUE;
    entry.flags |= kClaimed;
    uint8_t* bytes = (entry.flags & kCopyOnRead) == kCopyOnRead ? ownedBytes(entry) : entry.ptr;
    if (embedded) {
        BufferEntry& parent = mBuffers[parentHandle];
        uint8_t* slots =
            (parent.flags & kCopyOnRead) == kCopyOnRead ? ownedBytes(parent) : parent.ptr;
        uint64_t raw = reinterpret_cast<uintptr_t>(bytes);
        memcpy(slots + parentOffset, &raw, sizeof(raw));
    }
    mDataPos += kObjectSize;
    if (handle != nullptr) *handle = object[1];
    *bufferOut = bytes;
    return OK;
}

}  // namespace hardware
}  // namespace android
