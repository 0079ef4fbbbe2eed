#include <hwbinder/Parcel.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace android {
namespace hardware {

namespace {

constexpr size_t kPad = 4;
constexpr size_t kPointerSize = 8;

size_t padded(size_t len) { return (len + kPad - 1) & ~(kPad - 1); }

bool fitsSlot(size_t parentLength, size_t offset) {
    return parentLength >= kPointerSize && offset <= parentLength - kPointerSize &&
           offset % kPointerSize == 0;
}

native_handle_t* copyHandle(const native_handle_t* h, bool withFds) {
    native_handle_t* copy = native_handle_create(h->numFds, h->numInts);
    if (copy == nullptr) return nullptr;
    memcpy(copy->data, h->data, sizeof(int) * static_cast<size_t>(h->numFds + h->numInts));
    (void)withFds;
    return copy;
}

// An embedded object must hang at the parent and offset the reader names; a top-level one at none.
template <typename Entry>
bool placedAsRead(const Entry& entry, bool embedded, size_t parentHandle, size_t parentOffset) {
    if (!embedded) return !entry.hasParent;
    return entry.hasParent && entry.parent == parentHandle && entry.parentOffset == parentOffset;
}

}  // namespace

// Word-aligned storage for buffer copies; addresses stay put while the parcel lives.
class Parcel::Arena {
  public:
    // Forgets every allocation but keeps the first chunk for reuse when it is a standard one.
    void clear() {
        if (!mChunks.empty() && mChunkWords[0] == kChunkWords) {
            mChunks.resize(1);
            mChunkWords.resize(1);
            mCapacity = kChunkWords;
        } else {
            mChunks.clear();
            mChunkWords.clear();
            mCapacity = 0;
        }
        mUsed = 0;
    }

    uint8_t* alloc(size_t len) {
        size_t words = len == 0 ? 1 : (len + 7) / 8;
        if (mChunks.empty() || mUsed + words > mCapacity) {
            size_t capacity = words > kChunkWords ? words : kChunkWords;
            mChunks.emplace_back(new uint64_t[capacity]);
            mChunkWords.push_back(capacity);
            mCapacity = capacity;
            mUsed = 0;
        }
        uint8_t* p = reinterpret_cast<uint8_t*>(mChunks.back().get() + mUsed);
        mUsed += words;
        return p;
    }

  private:
    static constexpr size_t kChunkWords = 512;
    std::vector<std::unique_ptr<uint64_t[]>> mChunks;
    std::vector<size_t> mChunkWords;
    size_t mUsed = 0;
    size_t mCapacity = 0;
};

Parcel::Parcel() : mArena(new Arena) {}

Parcel::~Parcel() { freeData(); }

void Parcel::freeData() {
    for (HandleEntry& h : mHandles) {
        if (h.handle == nullptr) continue;
        if (mOwnsFds) native_handle_close(h.handle);
        native_handle_delete(h.handle);
    }
    mHandles.clear();
    mData.clear();
    mDataPos = 0;
    mBuffers.clear();
    mArena->clear();
    mReceived = std::vector<uint8_t>();
    mBinders.clear();
    mOwnsFds = false;
    mBufferRead.clear();
    mHandleRead.clear();
    mBinderRead.clear();
}

const uint8_t* Parcel::data() const { return mData.data(); }
size_t Parcel::dataSize() const { return mData.size(); }
size_t Parcel::dataAvail() const { return mData.size() - mDataPos; }
size_t Parcel::dataPosition() const { return mDataPos; }

void Parcel::setDataPosition(size_t pos) const {
    mDataPos = pos > mData.size() ? mData.size() : pos;
    std::fill(mBufferRead.begin(), mBufferRead.end(), 0);
    std::fill(mHandleRead.begin(), mHandleRead.end(), 0);
    std::fill(mBinderRead.begin(), mBinderRead.end(), 0);
}

status_t Parcel::writeRaw(const void* data, size_t len) {
    if (mData.capacity() == 0) mData.reserve(256);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    mData.insert(mData.end(), bytes, bytes + len);
    if (padded(len) != len) mData.insert(mData.end(), padded(len) - len, 0);
    return OK;
}

status_t Parcel::readRaw(void* out, size_t len) const {
    size_t need = padded(len);
    if (mDataPos > mData.size() || need > mData.size() - mDataPos) return NOT_ENOUGH_DATA;
    memcpy(out, mData.data() + mDataPos, len);
    mDataPos += need;
    return OK;
}

status_t Parcel::writeInterfaceToken(const char* interface) { return writeCString(interface); }

bool Parcel::enforceInterface(const char* interface) const {
    const char* token = nullptr;
    if (readCString(&token) != OK) return false;
    return strcmp(token, interface) == 0;
}

status_t Parcel::writeCString(const char* str) {
    size_t len = strlen(str);
    if (len >= UINT32_MAX) return BAD_VALUE;
    status_t err = writeUint32(static_cast<uint32_t>(len));
    if (err != OK) return err;
    return writeRaw(str, len + 1);
}

status_t Parcel::readCString(const char** pArg) const {
    *pArg = nullptr;
    size_t start = mDataPos;
    uint32_t len = 0;
    status_t err = readUint32(&len);
    if (err != OK) return err;
    size_t need = padded(static_cast<size_t>(len) + 1);
    if (need > mData.size() - mDataPos) {
        mDataPos = start;
        return NOT_ENOUGH_DATA;
    }
    const char* s = reinterpret_cast<const char*>(mData.data() + mDataPos);
    if (s[len] != '\0') {
        mDataPos = start;
        return BAD_VALUE;
    }
    mDataPos += need;
    *pArg = s;
    return OK;
}

status_t Parcel::writeInt8(int8_t val) { return writeInt32(val); }
status_t Parcel::writeUint8(uint8_t val) { return writeUint32(val); }
status_t Parcel::writeInt16(int16_t val) { return writeInt32(val); }
status_t Parcel::writeUint16(uint16_t val) { return writeUint32(val); }
status_t Parcel::writeInt32(int32_t val) { return writeRaw(&val, sizeof(val)); }
status_t Parcel::writeUint32(uint32_t val) { return writeRaw(&val, sizeof(val)); }
status_t Parcel::writeInt64(int64_t val) { return writeRaw(&val, sizeof(val)); }
status_t Parcel::writeUint64(uint64_t val) { return writeRaw(&val, sizeof(val)); }
status_t Parcel::writeFloat(float val) { return writeRaw(&val, sizeof(val)); }
status_t Parcel::writeDouble(double val) { return writeRaw(&val, sizeof(val)); }
status_t Parcel::writeBool(bool val) { return writeInt32(val ? 1 : 0); }

template <typename Narrow, typename Wide>
static status_t readNarrow(const Parcel& p, Narrow* out, status_t (Parcel::*read)(Wide*) const) {
    Wide v = 0;
    status_t err = (p.*read)(&v);
    if (err != OK) return err;
    *out = static_cast<Narrow>(v);
    return OK;
}

status_t Parcel::readInt8(int8_t* pArg) const {
    return readNarrow(*this, pArg, &Parcel::readInt32);
}
status_t Parcel::readUint8(uint8_t* pArg) const {
    return readNarrow(*this, pArg, &Parcel::readUint32);
}
status_t Parcel::readInt16(int16_t* pArg) const {
    return readNarrow(*this, pArg, &Parcel::readInt32);
}
status_t Parcel::readUint16(uint16_t* pArg) const {
    return readNarrow(*this, pArg, &Parcel::readUint32);
}
status_t Parcel::readInt32(int32_t* pArg) const { return readRaw(pArg, sizeof(*pArg)); }
status_t Parcel::readUint32(uint32_t* pArg) const { return readRaw(pArg, sizeof(*pArg)); }
status_t Parcel::readInt64(int64_t* pArg) const { return readRaw(pArg, sizeof(*pArg)); }
status_t Parcel::readUint64(uint64_t* pArg) const { return readRaw(pArg, sizeof(*pArg)); }
status_t Parcel::readFloat(float* pArg) const { return readRaw(pArg, sizeof(*pArg)); }
status_t Parcel::readDouble(double* pArg) const { return readRaw(pArg, sizeof(*pArg)); }
status_t Parcel::readBool(bool* pArg) const {
    int32_t v = 0;
    status_t err = readInt32(&v);
    if (err != OK) return err;
    *pArg = v != 0;
    return OK;
}

int32_t Parcel::readInt32() const {
    int32_t v = 0;
    return readInt32(&v) == OK ? v : 0;
}

status_t Parcel::writeObject(uint32_t kind, uint32_t index) {
    const uint32_t object[2] = {kind, index};
    return writeRaw(object, sizeof(object));
}

status_t Parcel::readObject(uint32_t kind, uint32_t* index) const {
    uint32_t object[2] = {0, 0};
    if (sizeof(object) > mData.size() - mDataPos) return NOT_ENOUGH_DATA;
    memcpy(object, mData.data() + mDataPos, sizeof(object));
    if (object[0] != kind) return BAD_VALUE;
    mDataPos += sizeof(object);
    *index = object[1];
    return OK;
}

bool Parcel::claim(std::vector<uint8_t>& used, size_t index, size_t tableSize) {
    if (used.size() <= index) used.resize(tableSize, 0);
    if (used[index]) return false;
    used[index] = 1;
    return true;
}

status_t Parcel::checkChildSlot(size_t parentHandle, size_t parentOffset) const {
    if (parentHandle >= mBuffers.size()) return BAD_VALUE;
    const BufferEntry& parent = mBuffers[parentHandle];
    if (parent.ptr == nullptr || !fitsSlot(parent.length, parentOffset)) return BAD_VALUE;
    return OK;
}

void Parcel::setPointerSlot(size_t parentHandle, size_t parentOffset, const void* value) const {
    uint64_t raw = reinterpret_cast<uintptr_t>(value);
    memcpy(mBuffers[parentHandle].ptr + parentOffset, &raw, sizeof(raw));
}

status_t Parcel::writeBuffer(const void* buffer, size_t length, size_t* handle) {
    if (buffer == nullptr && length != 0) return BAD_VALUE;
    if (mBuffers.size() >= UINT32_MAX) return NO_MEMORY;
    uint8_t* copy = nullptr;
    if (buffer != nullptr) {
        copy = mArena->alloc(length);
        memcpy(copy, buffer, length);
    }
    size_t index = mBuffers.size();
    if (mBuffers.capacity() == 0) mBuffers.reserve(16);
    mBuffers.push_back({copy, buffer == nullptr ? 0 : length, false, 0, 0});
    if (handle != nullptr) *handle = index;
    return writeObject(kObjBuffer, static_cast<uint32_t>(index));
}

status_t Parcel::writeEmbeddedBuffer(const void* buffer, size_t length, size_t* handle,
                                     size_t parentHandle, size_t parentOffset) {
    if (buffer == nullptr && length != 0) return BAD_VALUE;
    status_t err = checkChildSlot(parentHandle, parentOffset);
    if (err != OK) return err;
    if (mBuffers.size() >= UINT32_MAX) return NO_MEMORY;
    uint8_t* copy = nullptr;
    if (buffer != nullptr) {
        copy = mArena->alloc(length);
        memcpy(copy, buffer, length);
    }
    size_t index = mBuffers.size();
    mBuffers.push_back({copy, buffer == nullptr ? 0 : length, true, parentHandle, parentOffset});
    setPointerSlot(parentHandle, parentOffset, copy);
    if (handle != nullptr) *handle = index;
    return writeObject(kObjBuffer, static_cast<uint32_t>(index));
}

status_t Parcel::readBufferObject(size_t bufferSize, bool embedded, bool nullable, size_t* handle,
                                  size_t parentHandle, size_t parentOffset,
                                  const void** bufferOut) const {
    *bufferOut = nullptr;
    size_t start = mDataPos;
    uint32_t index = 0;
    status_t err = readObject(kObjBuffer, &index);
    if (err != OK) return err;
    auto fail = [&](status_t e) {
        mDataPos = start;
        return e;
    };
    if (index >= mBuffers.size()) return fail(BAD_VALUE);
    const BufferEntry& entry = mBuffers[index];
    if (!placedAsRead(entry, embedded, parentHandle, parentOffset)) return fail(BAD_VALUE);
    if (entry.ptr == nullptr) {
        if (!nullable) return fail(UNEXPECTED_NULL);
    } else if (entry.length != bufferSize) {
        return fail(BAD_VALUE);
    }
    if (!claim(mBufferRead, index, mBuffers.size())) return fail(BAD_VALUE);
    if (embedded) setPointerSlot(parentHandle, parentOffset, entry.ptr);
    if (handle != nullptr) *handle = index;
    *bufferOut = entry.ptr;
    return OK;
}

status_t Parcel::readBuffer(size_t bufferSize, size_t* handle, const void** bufferOut) const {
    return readBufferObject(bufferSize, false, false, handle, 0, 0, bufferOut);
}

status_t Parcel::readNullableBuffer(size_t bufferSize, size_t* handle,
                                    const void** bufferOut) const {
    return readBufferObject(bufferSize, false, true, handle, 0, 0, bufferOut);
}

status_t Parcel::readEmbeddedBuffer(size_t bufferSize, size_t* handle, size_t parentHandle,
                                    size_t parentOffset, const void** bufferOut) const {
    return readBufferObject(bufferSize, true, false, handle, parentHandle, parentOffset, bufferOut);
}

status_t Parcel::readNullableEmbeddedBuffer(size_t bufferSize, size_t* handle, size_t parentHandle,
                                            size_t parentOffset, const void** bufferOut) const {
    return readBufferObject(bufferSize, true, true, handle, parentHandle, parentOffset, bufferOut);
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& val) {
    if (val == nullptr) return writeObject(kObjNullBinder, 0);
    if (mBinders.size() >= UINT32_MAX) return NO_MEMORY;
    mBinders.push_back(val);
    return writeObject(kObjBinder, static_cast<uint32_t>(mBinders.size() - 1));
}

status_t Parcel::readNullableStrongBinder(sp<IBinder>* val) const {
    *val = nullptr;
    size_t start = mDataPos;
    uint32_t kind = 0;
    uint32_t index = 0;
    status_t err = readUint32(&kind);
    if (err == OK) err = readUint32(&index);
    if (err != OK) {
        mDataPos = start;
        return err;
    }
    if (kind == kObjNullBinder && index == 0) return OK;
    if (kind != kObjBinder || index >= mBinders.size() ||
        !claim(mBinderRead, index, mBinders.size())) {
        mDataPos = start;
        return BAD_VALUE;
    }
    *val = mBinders[index];
    return OK;
}

status_t Parcel::readStrongBinder(sp<IBinder>* val) const {
    status_t err = readNullableStrongBinder(val);
    if (err == OK && *val == nullptr) return UNEXPECTED_NULL;
    return err;
}

status_t Parcel::addHandle(const native_handle_t* handle, bool hasParent, size_t parentHandle,
                           size_t parentOffset) {
    if (hasParent) {
        status_t err = checkChildSlot(parentHandle, parentOffset);
        if (err != OK) return err;
    }
    native_handle_t* copy = nullptr;
    if (handle != nullptr) {
        if (handle->numFds < 0 || handle->numInts < 0 || handle->numFds > NATIVE_HANDLE_MAX_FDS ||
            handle->numInts > NATIVE_HANDLE_MAX_INTS) {
            return BAD_VALUE;
        }
        copy = copyHandle(handle, false);
        if (copy == nullptr) return NO_MEMORY;
    }
    if (mHandles.size() >= UINT32_MAX) {
        native_handle_delete(copy);
        return NO_MEMORY;
    }
    mHandles.push_back({copy, hasParent, parentHandle, parentOffset});
    if (hasParent) setPointerSlot(parentHandle, parentOffset, copy);
    return writeObject(kObjHandle, static_cast<uint32_t>(mHandles.size() - 1));
}

status_t Parcel::writeNativeHandleNoDup(const native_handle_t* handle) {
    return addHandle(handle, false, 0, 0);
}

status_t Parcel::writeEmbeddedNativeHandle(const native_handle_t* handle, size_t parentHandle,
                                           size_t parentOffset) {
    return addHandle(handle, true, parentHandle, parentOffset);
}

status_t Parcel::readHandleObject(bool embedded, bool nullable, size_t parentHandle,
                                  size_t parentOffset, const native_handle_t** handle) const {
    *handle = nullptr;
    size_t start = mDataPos;
    uint32_t index = 0;
    status_t err = readObject(kObjHandle, &index);
    if (err != OK) return err;
    auto fail = [&](status_t e) {
        mDataPos = start;
        return e;
    };
    if (index >= mHandles.size()) return fail(BAD_VALUE);
    const HandleEntry& entry = mHandles[index];
    if (!placedAsRead(entry, embedded, parentHandle, parentOffset)) return fail(BAD_VALUE);
    if (entry.handle == nullptr && !nullable) return fail(UNEXPECTED_NULL);
    if (!claim(mHandleRead, index, mHandles.size())) return fail(BAD_VALUE);
    if (embedded) setPointerSlot(parentHandle, parentOffset, entry.handle);
    *handle = entry.handle;
    return OK;
}

status_t Parcel::readNullableNativeHandleNoDup(const native_handle_t** handle) const {
    return readHandleObject(false, true, 0, 0, handle);
}

status_t Parcel::readNativeHandleNoDup(const native_handle_t** handle) const {
    return readHandleObject(false, false, 0, 0, handle);
}

status_t Parcel::readNullableEmbeddedNativeHandle(size_t parentHandle, size_t parentOffset,
                                                  const native_handle_t** handle) const {
    return readHandleObject(true, true, parentHandle, parentOffset, handle);
}

status_t Parcel::readEmbeddedNativeHandle(size_t parentHandle, size_t parentOffset,
                                          const native_handle_t** handle) const {
    return readHandleObject(true, false, parentHandle, parentOffset, handle);
}

status_t Parcel::flatten(FlatParcel* out) const {
    out->data = mData;
    out->buffers.clear();
    out->buffers.reserve(mBuffers.size());
    for (const BufferEntry& b : mBuffers) {
        FlatParcel::Buffer fb;
        fb.length = b.length;
        fb.parent = b.parent;
        fb.parentOffset = b.parentOffset;
        fb.flags = (b.hasParent ? FlatParcel::kHasParent : 0u) |
                   (b.ptr == nullptr ? FlatParcel::kNull : 0u);
        out->buffers.push_back(fb);
    }
    std::vector<size_t> offsets;
    size_t total = 0;
    if (!FlatParcel::bufferOffsets(out->buffers, &offsets, &total)) return NO_MEMORY;
    out->bufferData.assign(total, 0);
    for (size_t i = 0; i < mBuffers.size(); ++i) {
        if (mBuffers[i].ptr != nullptr && mBuffers[i].length > 0) {
            memcpy(out->bufferData.data() + offsets[i], mBuffers[i].ptr, mBuffers[i].length);
        }
    }
    out->handles.clear();
    out->handleInts.clear();
    out->fds.clear();
    for (const HandleEntry& h : mHandles) {
        FlatParcel::Handle fh;
        fh.parent = h.parent;
        fh.parentOffset = h.parentOffset;
        fh.flags = (h.hasParent ? FlatParcel::kHasParent : 0u) |
                   (h.handle == nullptr ? FlatParcel::kNull : 0u);
        if (h.handle != nullptr) {
            fh.numFds = static_cast<uint32_t>(h.handle->numFds);
            fh.numInts = static_cast<uint32_t>(h.handle->numInts);
            out->fds.insert(out->fds.end(), h.handle->data, h.handle->data + h.handle->numFds);
            out->handleInts.insert(out->handleInts.end(), h.handle->data + h.handle->numFds,
                                   h.handle->data + h.handle->numFds + h.handle->numInts);
        }
        out->handles.push_back(fh);
    }
    out->binders = mBinders;
    return OK;
}

status_t Parcel::setFromFlat(FlatParcel&& in, bool ownsFds) {
    freeData();
    auto reject = [&]() {
        if (ownsFds) {
            for (int fd : in.fds) {
                if (fd >= 0) close(fd);
            }
        }
        in.fds.clear();
        freeData();
        return BAD_VALUE;
    };
    constexpr uint32_t kKnownFlags = FlatParcel::kHasParent | FlatParcel::kNull;
    if (in.buffers.size() >= UINT32_MAX || in.handles.size() >= UINT32_MAX ||
        in.binders.size() >= UINT32_MAX) {
        return reject();
    }

    std::vector<size_t> offsets;
    size_t total = 0;
    if (!FlatParcel::bufferOffsets(in.buffers, &offsets, &total) || total != in.bufferData.size()) {
        return reject();
    }
    std::vector<std::pair<uint64_t, uint64_t>> slots;
    auto checkLink = [&](uint64_t parent, uint64_t offset, size_t limit) {
        if (parent >= limit) return false;
        const FlatParcel::Buffer& p = in.buffers[parent];
        if ((p.flags & FlatParcel::kNull) || !fitsSlot(p.length, offset)) return false;
        slots.emplace_back(parent, offset);
        return true;
    };
    for (size_t i = 0; i < in.buffers.size(); ++i) {
        const FlatParcel::Buffer& b = in.buffers[i];
        if (b.flags & ~kKnownFlags) return reject();
        if ((b.flags & FlatParcel::kNull) && b.length != 0) return reject();
        if ((b.flags & FlatParcel::kHasParent) && !checkLink(b.parent, b.parentOffset, i)) {
            return reject();
        }
    }
    size_t fdCount = 0;
    size_t intCount = 0;
    for (const FlatParcel::Handle& h : in.handles) {
        if (h.flags & ~kKnownFlags) return reject();
        if ((h.flags & FlatParcel::kNull) && (h.numFds != 0 || h.numInts != 0)) return reject();
        if (h.numFds > NATIVE_HANDLE_MAX_FDS || h.numInts > NATIVE_HANDLE_MAX_INTS) {
            return reject();
        }
        if ((h.flags & FlatParcel::kHasParent) &&
            !checkLink(h.parent, h.parentOffset, in.buffers.size())) {
            return reject();
        }
        fdCount += h.numFds;
        intCount += h.numInts;
    }
    if (fdCount != in.fds.size() || intCount != in.handleInts.size()) return reject();
    // Each pointer slot may carry one child at most.
    std::sort(slots.begin(), slots.end());
    if (std::adjacent_find(slots.begin(), slots.end()) != slots.end()) return reject();
    for (int fd : in.fds) {
        if (fd < 0) return reject();
    }
    for (const sp<IBinder>& b : in.binders) {
        if (b == nullptr) return reject();
    }

    mOwnsFds = ownsFds;
    // The bytes are taken over, not copied; each buffer starts 8-aligned within them.
    mReceived = std::move(in.bufferData);
    uint8_t* storage = total > 0 ? mReceived.data() : nullptr;
    mBuffers.reserve(in.buffers.size());
    for (size_t i = 0; i < in.buffers.size(); ++i) {
        const FlatParcel::Buffer& b = in.buffers[i];
        bool isNull = (b.flags & FlatParcel::kNull) != 0;
        mBuffers.push_back({isNull ? nullptr : storage + offsets[i], static_cast<size_t>(b.length),
                            (b.flags & FlatParcel::kHasParent) != 0, static_cast<size_t>(b.parent),
                            static_cast<size_t>(b.parentOffset)});
        // A zero-length buffer still needs an address that is not null.
        if (!isNull && b.length == 0) mBuffers.back().ptr = mArena->alloc(0);
    }
    size_t fdPos = 0;
    size_t intPos = 0;
    mHandles.reserve(in.handles.size());
    for (const FlatParcel::Handle& h : in.handles) {
        native_handle_t* nh = nullptr;
        if (!(h.flags & FlatParcel::kNull)) {
            nh = native_handle_create(static_cast<int>(h.numFds), static_cast<int>(h.numInts));
            if (nh == nullptr) {
                mOwnsFds = false;
                return reject();
            }
            for (uint32_t k = 0; k < h.numFds; ++k) nh->data[k] = in.fds[fdPos + k];
            for (uint32_t k = 0; k < h.numInts; ++k)
                nh->data[h.numFds + k] = in.handleInts[intPos + k];
            fdPos += h.numFds;
            intPos += h.numInts;
        }
        mHandles.push_back({nh, (h.flags & FlatParcel::kHasParent) != 0,
                            static_cast<size_t>(h.parent), static_cast<size_t>(h.parentOffset)});
    }
    // Pointer slots hold this process's addresses from here on, whatever the sender wrote.
    for (size_t i = 0; i < mBuffers.size(); ++i) {
        if (mBuffers[i].hasParent)
            setPointerSlot(mBuffers[i].parent, mBuffers[i].parentOffset, mBuffers[i].ptr);
    }
    for (const HandleEntry& h : mHandles) {
        if (h.hasParent) setPointerSlot(h.parent, h.parentOffset, h.handle);
    }
    mData = std::move(in.data);
    mBinders = std::move(in.binders);
    in.fds.clear();
    return OK;
}

}  // namespace hardware
}  // namespace android
