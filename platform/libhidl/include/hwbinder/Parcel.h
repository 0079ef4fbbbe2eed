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

    // Buffers are copied into the parcel when written.
    status_t writeBuffer(const void* buffer, size_t length, size_t* handle);
    status_t writeEmbeddedBuffer(const void* buffer, size_t length, size_t* handle,
                                 size_t parentHandle, size_t parentOffset);
    // The next object must be a top-level buffer of exactly bufferSize bytes.
    status_t readBuffer(size_t bufferSize, size_t* handle, const void** bufferOut) const;
    status_t readNullableBuffer(size_t bufferSize, size_t* handle, const void** bufferOut) const;
    // The next object must be the child of parentHandle at parentOffset, of exactly bufferSize
    // bytes. The non-nullable form answers UNEXPECTED_NULL for a null child.
    status_t readEmbeddedBuffer(size_t bufferSize, size_t* handle, size_t parentHandle,
                                size_t parentOffset, const void** bufferOut) const;
    status_t readNullableEmbeddedBuffer(size_t bufferSize, size_t* handle, size_t parentHandle,
                                        size_t parentOffset, const void** bufferOut) const;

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

    // The flat form of what was written (descriptors listed, not duplicated).
    status_t flatten(FlatParcel* out) const;
    // Replaces the contents with a received flat form after validating it completely; on
    // failure the parcel is left empty. With ownsFds the parcel closes the descriptors when it
    // is freed (also on failure).
    status_t setFromFlat(FlatParcel&& in, bool ownsFds);

  private:
    enum ObjectKind : uint32_t {
        kObjBuffer = 0x62756631,  // each object in the stream: kind, then table index
        kObjBinder = 0x62696e31,
        kObjNullBinder = 0x6e626e31,
        kObjHandle = 0x686e6431,
    };
    struct BufferEntry {
        uint8_t* ptr;  // null for a null buffer
        size_t length;
        bool hasParent;
        size_t parent;
        size_t parentOffset;
    };
    struct HandleEntry {
        native_handle_t* handle;  // null for a null handle; always the parcel's own copy
        bool hasParent;
        size_t parent;
        size_t parentOffset;
    };
    class Arena;

    status_t writeRaw(const void* data, size_t len);
    status_t readRaw(void* out, size_t len) const;
    status_t writeObject(uint32_t kind, uint32_t index);
    status_t readObject(uint32_t kind, uint32_t* index) const;
    status_t checkChildSlot(size_t parentHandle, size_t parentOffset) const;
    status_t readBufferObject(size_t bufferSize, bool embedded, bool nullable, size_t* handle,
                              size_t parentHandle, size_t parentOffset,
                              const void** bufferOut) const;
    status_t readHandleObject(bool embedded, bool nullable, size_t parentHandle,
                              size_t parentOffset, const native_handle_t** handle) const;
    status_t addHandle(const native_handle_t* handle, bool hasParent, size_t parentHandle,
                       size_t parentOffset);
    void setPointerSlot(size_t parentHandle, size_t parentOffset, const void* value) const;
    static bool claim(std::vector<uint8_t>& used, size_t index, size_t tableSize);

    std::vector<uint8_t> mData;
    mutable size_t mDataPos = 0;
    std::vector<BufferEntry> mBuffers;
    std::unique_ptr<Arena> mArena;
    std::vector<uint8_t> mReceived;  // a received parcel's buffer bytes, taken over whole
    std::vector<HandleEntry> mHandles;
    std::vector<sp<IBinder>> mBinders;
    bool mOwnsFds = false;
    mutable std::vector<uint8_t> mBufferRead;
    mutable std::vector<uint8_t> mHandleRead;
    mutable std::vector<uint8_t> mBinderRead;
};

}  // namespace hardware
}  // namespace android
