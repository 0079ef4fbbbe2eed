/*
 * Keeps a parcel as one byte vector with a single position, moved by reads and writes alike, and a
 * side table of binder references. Item writes go through writeBytes, which grows the vector and
 * pads; reads go through readInPlace, which checks the length first. A binder is stored as its
 * index in the table, so bytes and table have to travel together. Writing leaves the position
 * after the item, so it must be set back before reading.
 */
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <string.h>

namespace android {

namespace {
// Rounds up to a multiple of 4: 5 gives 8, while 8 stays 8.
constexpr size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }
}  // namespace

Parcel::Parcel() = default;
Parcel::~Parcel() = default;

// Clamping keeps mPos at or below the size; otherwise mData.size() - mPos would wrap to a huge
// number and the bounds checks would pass.
void Parcel::setDataPosition(size_t pos) const { mPos = pos > mData.size() ? mData.size() : pos; }

status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    mData.assign(buffer, buffer + len);
    mObjects.clear();
    mPos = 0;
    return OK;
}

status_t Parcel::appendFrom(const Parcel* parcel, size_t offset, size_t len) {
    // Compares by subtraction because offset + len could wrap. Of 12 bytes, offset 8 with length 8
    // fails, as only 4 are left.
    if (offset > parcel->mData.size() || len > parcel->mData.size() - offset) return BAD_VALUE;
    // Binder references are indexes into the object table, so they keep their meaning only
    // when this parcel had none of its own.
    if (!mObjects.empty() && !parcel->mObjects.empty()) return INVALID_OPERATION;
    if (mPos + len > mData.size()) mData.resize(mPos + len);
    if (len > 0) memcpy(mData.data() + mPos, parcel->mData.data() + offset, len);
    mPos += len;
    // The whole table is taken, even for a partial copy, so that the copied indexes still point at
    // the right entries.
    if (mObjects.empty()) mObjects = parcel->mObjects;
    return OK;
}

void Parcel::freeData() {
    mData.clear();
    mObjects.clear();
    mPos = 0;
}

void Parcel::writeBytes(const void* p, size_t len) {
    size_t padded = pad4(len);
    if (padded > mData.size() - mPos) mData.resize(mPos + padded);
    if (len > 0) memcpy(mData.data() + mPos, p, len);
    // When older bytes are overwritten, the padding would otherwise still hold some of them.
    if (padded > len) memset(mData.data() + mPos + len, 0, padded - len);
    mPos += padded;
}

// Null when fewer than len bytes are left, with the position unmoved. The pointer is into mData
// and holds only until the parcel is next changed.
const uint8_t* Parcel::readInPlace(size_t len) const {
    if (len > mData.size() - mPos) return nullptr;
    const uint8_t* p = mData.data() + mPos;
    size_t next = mPos + pad4(len);
    // The last item may come without its padding; the position then stops at the end.
    mPos = next > mData.size() ? mData.size() : next;
    return p;
}

status_t Parcel::writeInterfaceToken(const String16& interface) { return writeString16(interface); }

bool Parcel::enforceInterface(const String16& interface) const {
    String16 got;
    return readString16(&got) == OK && got == interface;
}

status_t Parcel::writeInt32(int32_t value) {
    writeBytes(&value, sizeof(value));
    return OK;
}
status_t Parcel::writeUint32(uint32_t value) { return writeInt32(static_cast<int32_t>(value)); }
status_t Parcel::writeInt64(int64_t value) {
    writeBytes(&value, sizeof(value));
    return OK;
}

status_t Parcel::writeString16(const String16& str) { return writeString16(str.c_str(), str.size()); }

status_t Parcel::writeString16(const char16_t* str, size_t len) {
    if (str == nullptr) return writeInt32(-1);
    // Keeps the byte count with terminator, (len + 1) * 2, within an int32_t.
    if (len > INT32_MAX / 2 - 1) return BAD_VALUE;
    writeInt32(static_cast<int32_t>(len));
    // The copy adds the terminator, so str need not have one. "ab" takes a length word of 2 and 6
    // bytes padded to 8, 12 in all.
    std::vector<char16_t> chars(str, str + len);
    chars.push_back(0);
    writeBytes(chars.data(), chars.size() * sizeof(char16_t));
    return OK;
}

status_t Parcel::writeCString(const char* str) {
    writeBytes(str, strlen(str) + 1);
    return OK;
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
    // Null is the index -1 and takes no table entry.
    if (binder == nullptr) return writeInt32(-1);
    mObjects.push_back(binder);
    return writeInt32(static_cast<int32_t>(mObjects.size() - 1));
}

status_t Parcel::readInt32(int32_t* value) const {
    const uint8_t* p = readInPlace(sizeof(*value));
    if (p == nullptr) return NOT_ENOUGH_DATA;
    memcpy(value, p, sizeof(*value));
    return OK;
}

int32_t Parcel::readInt32() const {
    // A failed read yields 0, which the caller can't tell from a written 0; the status overload
    // can.
    int32_t v = 0;
    readInt32(&v);
    return v;
}

status_t Parcel::readUint32(uint32_t* value) const {
    int32_t v = 0;
    status_t s = readInt32(&v);
    *value = static_cast<uint32_t>(v);
    return s;
}

uint32_t Parcel::readUint32() const { return static_cast<uint32_t>(readInt32()); }

status_t Parcel::readInt64(int64_t* value) const {
    const uint8_t* p = readInPlace(sizeof(*value));
    if (p == nullptr) return NOT_ENOUGH_DATA;
    memcpy(value, p, sizeof(*value));
    return OK;
}

int64_t Parcel::readInt64() const {
    int64_t v = 0;
    readInt64(&v);
    return v;
}

status_t Parcel::readString16(String16* out) const {
    size_t start = mPos;
    int32_t len = 0;
    if (readInt32(&len) != OK) return NOT_ENOUGH_DATA;
    if (len < 0) {
        mPos = start;
        return UNEXPECTED_NULL;
    }
    size_t bytes = (static_cast<size_t>(len) + 1) * sizeof(char16_t);
    // With a 32-bit size_t, a length of 0x7fffffff makes bytes wrap to 0, so the length is also
    // compared by itself.
    if (static_cast<size_t>(len) > mData.size() || bytes > dataAvail()) {
        mPos = start;
        return NOT_ENOUGH_DATA;
    }
    const uint8_t* p = readInPlace(bytes);
    std::vector<char16_t> chars(static_cast<size_t>(len) + 1);
    memcpy(chars.data(), p, bytes);
    if (chars.back() != 0) {
        mPos = start;
        return BAD_VALUE;
    }
    *out = String16(chars.data(), static_cast<size_t>(len));
    return OK;
}

String16 Parcel::readString16() const {
    String16 s;
    readString16(&s);
    return s;
}

const char* Parcel::readCString() const {
    if (dataAvail() == 0) return nullptr;
    const uint8_t* start = mData.data() + mPos;
    // The search stops at the end of the parcel; without a zero byte the position stays put.
    const void* end = memchr(start, 0, dataAvail());
    if (end == nullptr) return nullptr;
    return reinterpret_cast<const char*>(
        readInPlace(static_cast<size_t>(static_cast<const uint8_t*>(end) - start) + 1));
}

status_t Parcel::readStrongBinder(sp<IBinder>* out) const {
    size_t start = mPos;
    int32_t index = 0;
    if (readInt32(&index) != OK) return NOT_ENOUGH_DATA;
    // A null binder is a complete item: the position stays behind it and the next item can be
    // read. A bad index rewinds instead.
    if (index == -1) {
        *out = nullptr;
        return UNEXPECTED_NULL;
    }
    if (index < 0 || static_cast<size_t>(index) >= mObjects.size()) {
        mPos = start;
        return BAD_VALUE;
    }
    *out = mObjects[static_cast<size_t>(index)];
    return OK;
}

sp<IBinder> Parcel::readStrongBinder() const {
    sp<IBinder> b;
    readStrongBinder(&b);
    return b;
}

}  // namespace android
