#pragma once
// The vendor binder's parcel: 32- and 64-bit integers, UTF-16 strings, zero-terminated strings
// and binder references, each item padded to 4 bytes. Reads past the end fail with
// NOT_ENOUGH_DATA and never touch memory outside the parcel.

#include <stddef.h>
#include <stdint.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

#include <vector>

namespace android {

class IBinder;

class Parcel {
public:
    Parcel();
    ~Parcel();

    const uint8_t* data() const { return mData.data(); }
    size_t dataSize() const { return mData.size(); }
    size_t dataAvail() const { return mData.size() - mPos; }
    size_t dataPosition() const { return mPos; }
    void setDataPosition(size_t pos) const;
    status_t setData(const uint8_t* buffer, size_t len);
    // Appends len bytes of parcel from offset (binder references among them too).
    status_t appendFrom(const Parcel* parcel, size_t offset, size_t len);
    void freeData();

    status_t writeInterfaceToken(const String16& interface);
    bool enforceInterface(const String16& interface) const;

    status_t writeInt32(int32_t value);
    status_t writeUint32(uint32_t value);
    status_t writeInt64(int64_t value);
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);
    status_t writeCString(const char* str);
    status_t writeStrongBinder(const sp<IBinder>& binder);

    status_t readInt32(int32_t* value) const;
    int32_t readInt32() const;
    status_t readUint32(uint32_t* value) const;
    uint32_t readUint32() const;
    status_t readInt64(int64_t* value) const;
    int64_t readInt64() const;
    status_t readString16(String16* out) const;
    String16 readString16() const;
    // The string in place, or null when no terminated string fits in what is left.
    const char* readCString() const;
    status_t readStrongBinder(sp<IBinder>* out) const;
    sp<IBinder> readStrongBinder() const;

    // The binder references, in the order written (null entries included).
    const std::vector<sp<IBinder>>& objects() const { return mObjects; }
    void setObjects(std::vector<sp<IBinder>> objects) { mObjects = std::move(objects); }

private:
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    void writeBytes(const void* p, size_t len);
    const uint8_t* readInPlace(size_t len) const;

    std::vector<uint8_t> mData;
    mutable size_t mPos = 0;
    std::vector<sp<IBinder>> mObjects;
};

}  // namespace android
