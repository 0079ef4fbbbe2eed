/*
 * Stores a call's values as a run of padded bytes plus side tables for buffers, native handles and
 * binders. An object appears in the bytes as a kind and an index into its table, and it can be
 * read once until the position is reset. flatten turns a filled parcel into tables without
 * addresses of its own, and setFromFlat checks such tables and rebuilds a parcel whose pointers
 * are valid in this process. Copies of written buffers live in chunks that stay put until
 * freeData. Storage let go by one parcel is kept per thread for the next one.
 */
#include <hwbinder/Parcel.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace android {
namespace hardware {

namespace {

constexpr size_t kPad = 4;
// Rounds up to a multiple of 4: 5 gives 8, and 4 stays 4. Close to the top of size_t the sum wraps
// to a small number, which writeRaw detects by need < len.
size_t padded(size_t len) { return (len + kPad - 1) & ~(kPad - 1); }
size_t padded8(size_t len) { return (len + 7) & ~size_t(7); }

// Copies the descriptor numbers without duplicating them, so copy and original name the same open
// files. The counts must have been checked for sign and range beforehand, since they size the
// memcpy.
native_handle_t* copyHandle(const native_handle_t* h, bool withFds) {
    native_handle_t* copy = native_handle_create(h->numFds, h->numInts);
    if (copy == nullptr) return nullptr;
    memcpy(copy->data, h->data, sizeof(int) * static_cast<size_t>(h->numFds + h->numInts));
    (void)withFds;
    return copy;
}

// An embedded object must hang at the parent and offset the reader names; a top-level one at none.
bool placedAsRead(bool hasParent, size_t parent, size_t offset, bool embedded, size_t parentHandle,
                  size_t parentOffset) {
    if (!embedded) return !hasParent;
    return hasParent && parent == parentHandle && offset == parentOffset;
}

}  // namespace

// A chunk of word-aligned copies; chunks are chained, newest first.
struct Parcel::CopyChunk {
    CopyChunk* next;
    // Capacity in 8-byte words, without the header. freeCopies uses it to tell a standard chunk
    // from an oversized one.
    size_t words;
    uint64_t* data() { return reinterpret_cast<uint64_t*>(this + 1); }
};

namespace {
// 512 words are 4096 bytes. Chunks of exactly this size are the ones that can be reused.
constexpr size_t kCopyChunkWords = 512;
// The address of a received buffer of no bytes, which is not null but holds nothing.
uint64_t gEmptyBuffer;
}  // namespace

// The storage a thread's parcels let go of, handed to the next parcel the thread fills, so a
// call does not allocate its tables anew. Only modest sizes are kept.
struct Parcel::Spare {
    static constexpr size_t kMaxBuffers = 4096;
    static constexpr size_t kMaxData = 64 * 1024;

    std::vector<BufferEntry> buffers;
    // Kept at its full size and not cleared, because growData takes size() as usable room; this
    // avoids filling the bytes again. The other two vectors are kept empty and offer just their
    // capacity.
    std::vector<uint8_t> data;
    std::vector<uint8_t> received;
    CopyChunk* chunk = nullptr;

    ~Spare();
};

namespace {
// Set once the thread's spare storage is gone, for parcels freed later in the thread's exit.
thread_local bool tSpareGone = false;
}  // namespace

Parcel::Spare::~Spare() {
    // The chunk was allocated as an array of uint64_t and has to be deleted as one.
    delete[] reinterpret_cast<uint64_t*>(chunk);
    tSpareGone = true;
}

// Returns null late in a thread's exit, once the spare storage has been destroyed. Every caller
// must cope with that by allocating or freeing directly.
Parcel::Spare* Parcel::spare() {
    if (tSpareGone) return nullptr;
    static thread_local Spare s;
    return &s;
}

uint8_t* Parcel::allocCopy(size_t len) const {
    // A copy of no bytes still takes a word, so it has an address of its own that is not null. 9
    // bytes take (9 + 7) / 8 = 2 words.
    size_t words = len == 0 ? 1 : (len + 7) / 8;
    if (mCopies == nullptr || mCopyWords - mCopyUsed < words) {
        // A request too big for a standard chunk gets one of its exact size: 5000 bytes need 625
        // words, so the capacity is 625. Whatever was left in the previous chunk is not used
        // again.
        size_t capacity = words > kCopyChunkWords ? words : kCopyChunkWords;
        static_assert(sizeof(CopyChunk) % sizeof(uint64_t) == 0, "chunk data stays aligned");
        CopyChunk* chunk = nullptr;
        Spare* s = capacity == kCopyChunkWords ? spare() : nullptr;
        if (s != nullptr && s->chunk != nullptr) {
            chunk = s->chunk;
            s->chunk = nullptr;
        } else {
            auto* raw = new uint64_t[sizeof(CopyChunk) / sizeof(uint64_t) + capacity];
            chunk = reinterpret_cast<CopyChunk*>(raw);
            chunk->words = capacity;
        }
        // Earlier chunks stay linked and do not move, so pointers handed out before remain valid.
        // This also overwrites the stale link of a reused chunk.
        chunk->next = mCopies;
        mCopies = chunk;
        mCopyUsed = 0;
        mCopyWords = capacity;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(mCopies->data() + mCopyUsed);
    mCopyUsed += words;
    return p;
}

void Parcel::freeCopies() const {
    while (mCopies != nullptr) {
        // Fetched first, because below the chunk is either deleted or given away.
        CopyChunk* next = mCopies->next;
        Spare* s = mCopies->words == kCopyChunkWords ? spare() : nullptr;
        if (s != nullptr && s->chunk == nullptr) {
            s->chunk = mCopies;
        } else {
            delete[] reinterpret_cast<uint64_t*>(mCopies);
        }
        mCopies = next;
    }
    mCopyUsed = 0;
    mCopyWords = 0;
}

Parcel::Parcel() = default;

Parcel::~Parcel() { freeData(); }

// Empties the parcel for reuse and is also the destructor's work. Storage of modest size goes to
// the thread's spare if that place is vacant; otherwise the parcel keeps or frees it.
void Parcel::freeData() {
    for (HandleEntry& h : mHandles) {
        if (h.handle == nullptr) continue;
        // Descriptors are closed only for a parcel that owns them, and before the delete, since
        // their numbers are stored in the handle.
        if (mOwnsFds) native_handle_close(h.handle);
        native_handle_delete(h.handle);
    }
    mHandles.clear();
    mDataSize = 0;
    mDataPos = 0;
    mBuffers.clear();
    if (Spare* s = spare()) {
        if (s->buffers.capacity() == 0 && mBuffers.capacity() <= Spare::kMaxBuffers) {
            s->buffers.swap(mBuffers);
        }
        if (s->data.empty() && mData.size() <= Spare::kMaxData) s->data.swap(mData);
        if (s->received.capacity() == 0 && mReceived.capacity() <= Spare::kMaxData) {
            mReceived.clear();
            s->received.swap(mReceived);
        }
    }
    // Comes after the buffer table is cleared, as its entries point into these chunks.
    freeCopies();
    mReceived = std::vector<uint8_t>();
    mBinders.clear();
    // Reset so that handles written into this parcel later, which belong to the writer, are not
    // closed with it.
    mOwnsFds = false;
    mBinderRead.clear();
}

std::vector<uint8_t> Parcel::takeReceivedRoom() {
    Spare* s = spare();
    // Moving the vector out leaves the spare empty, which is the state in which freeData puts a
    // new one back.
    return s != nullptr ? std::move(s->received) : std::vector<uint8_t>();
}

const uint8_t* Parcel::data() const { return mData.data(); }
// The written length is counted separately: mData.size() is the room available and is usually
// larger.
size_t Parcel::dataSize() const { return mDataSize; }
size_t Parcel::dataAvail() const { return mDataSize - mDataPos; }
size_t Parcel::dataPosition() const { return mDataPos; }

void Parcel::setDataPosition(size_t pos) const {
    // Every read that claims an object moves on from where it started, so a parcel still at its
    // start has nothing claimed: a reply about to be read needs no sweep of its tables.
    if (pos == 0 && mDataPos == 0) return;
    // Clamped to the end, which keeps mDataPos <= mDataSize; dataAvail and readObject subtract the
    // two without a check. Any real move also releases the claims, so objects can be read again.
    mDataPos = pos > mDataSize ? mDataSize : pos;
    for (BufferEntry& b : mBuffers) b.flags &= ~kClaimed;
    for (HandleEntry& h : mHandles) h.claimed = false;
    std::fill(mBinderRead.begin(), mBinderRead.end(), 0);
}

// The spare is tried only while the parcel has no storage yet, as nothing has to be carried over
// then. Otherwise the room doubles, with at least 256 bytes: 256 bytes written and 4 more needed
// give 520.
void Parcel::growData(size_t len) {
    Spare* s = mData.empty() ? spare() : nullptr;
    if (s != nullptr && s->data.size() >= len) {
        mData.swap(s->data);
        return;
    }
    mData.resize(std::max<size_t>(256, 2 * (mDataSize + len)));
}

status_t Parcel::writeRaw(const void* data, size_t len) {
    size_t need = padded(len);
    if (need < len) return NO_MEMORY;
    if (mData.size() - mDataSize < need) growData(need);
    uint8_t* at = mData.data() + mDataSize;
    memcpy(at, data, len);
    // The padding is zeroed because the storage may hold bytes of an earlier parcel. Writing 5
    // bytes takes 8, the last 3 of them zero.
    memset(at + len, 0, need - len);
    mDataSize += need;
    return OK;
}

status_t Parcel::readRaw(void* out, size_t len) const {
    size_t need = padded(len);
    // A read must find the padding too, not just the value. On failure the position does not move.
    if (mDataPos > mDataSize || need > mDataSize - mDataPos) return NOT_ENOUGH_DATA;
    memcpy(out, mData.data() + mDataPos, len);
    mDataPos += need;
    return OK;
}

status_t Parcel::writeInterfaceToken(const char* interface) { return writeCString(interface); }

// Reads the token from the current position and leaves the position behind it, so the arguments
// can be read next. A token that cannot be read counts as a mismatch.
bool Parcel::enforceInterface(const char* interface) const {
    const char* token = nullptr;
    if (readCString(&token) != OK) return false;
    return strcmp(token, interface) == 0;
}

status_t Parcel::writeCString(const char* str) {
    size_t len = strlen(str);
    // The stored length leaves out the terminator and has to fit 32 bits. "abc" is written as the
    // length 3 followed by 4 bytes, 8 bytes in all.
    if (len >= UINT32_MAX) return BAD_VALUE;
    status_t err = writeUint32(static_cast<uint32_t>(len));
    if (err != OK) return err;
    return writeRaw(str, len + 1);
}

status_t Parcel::readCString(const char** pArg) const {
    *pArg = nullptr;
    // Each failure after the length was read goes back to here, so the length is not left
    // consumed.
    size_t start = mDataPos;
    uint32_t len = 0;
    status_t err = readUint32(&len);
    if (err != OK) return err;
    // The length is held against what is left before anything is added to it: near the top of
    // its range, len + 1 and its padding wrap where size_t has 32 bits.
    const size_t left = mDataSize - mDataPos;
    const size_t need = len < left ? padded(static_cast<size_t>(len) + 1) : SIZE_MAX;
    if (need > left) {
        mDataPos = start;
        return NOT_ENOUGH_DATA;
    }
    // The result points into the parcel's own bytes and is valid until they change or are freed.
    // The byte at len must be the terminator, otherwise the string would run on into the next
    // value.
    const char* s = reinterpret_cast<const char*>(mData.data() + mDataPos);
    if (s[len] != '\0') {
        mDataPos = start;
        return BAD_VALUE;
    }
    mDataPos += need;
    *pArg = s;
    return OK;
}

// Values narrower than 32 bits travel as full words, so the writer's and the reader's type must
// agree on signedness: an int8_t of -1 is written as the int32_t -1.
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

// Gives 0 when nothing can be read, so a caller that must tell this from a stored 0 needs the
// version with a status.
int32_t Parcel::readInt32() const {
    int32_t v = 0;
    return readInt32(&v) == OK ? v : 0;
}

status_t Parcel::readObject(uint32_t kind, uint32_t* index) const {
    uint32_t object[2] = {0, 0};
    if (sizeof(object) > mDataSize - mDataPos) return NOT_ENOUGH_DATA;
    memcpy(object, mData.data() + mDataPos, sizeof(object));
    // The position moves only on the expected kind, so after a mismatch the same object can still
    // be read as something else.
    if (object[0] != kind) return BAD_VALUE;
    mDataPos += sizeof(object);
    *index = object[1];
    return OK;
}

// Marks one table entry as read and returns false if it already was. The index must be below
// tableSize; the marks are allocated on first use, so parcels without such objects pay nothing.
bool Parcel::claim(std::vector<uint8_t>& used, size_t index, size_t tableSize) {
    if (used.size() <= index) used.resize(tableSize, 0);
    if (used[index]) return false;
    used[index] = 1;
    return true;
}

// The parent must already be in the table, so parents are written before their children. A null
// parent has no bytes and hence no slot.
status_t Parcel::checkChildSlot(size_t parentHandle, size_t parentOffset) const {
    if (parentHandle >= mBuffers.size()) return BAD_VALUE;
    const BufferEntry& parent = mBuffers[parentHandle];
    if (parent.ptr == nullptr || !fitsSlot(parent.length, parentOffset)) return BAD_VALUE;
    return OK;
}

uint8_t* Parcel::ownedBytes(BufferEntry& entry) const {
    // A borrowed buffer is still the writer's memory. Before a pointer is put into it, a parent is
    // copied and the entry redirected to the copy, so the writer's object does not change. Later
    // calls find the flag cleared and reuse that copy.
    if ((entry.flags & (kBorrowed | kIsParent)) == (kBorrowed | kIsParent)) {
        uint8_t* copy = allocCopy(entry.length);
        memcpy(copy, entry.ptr, entry.length);
        entry.ptr = copy;
        entry.flags &= ~kBorrowed;
    }
    return entry.ptr;
}

void Parcel::setPointerSlot(size_t parentHandle, size_t parentOffset, const void* value) const {
    // A slot is 64 bits wide in every process. Going through uintptr_t extends a 32-bit address
    // with zeros rather than with its sign; memcpy asks for no alignment.
    uint64_t raw = reinterpret_cast<uintptr_t>(value);
    memcpy(ownedBytes(mBuffers[parentHandle]) + parentOffset, &raw, sizeof(raw));
}

// Called when the table is full: takes the spare storage for an empty table, otherwise reserves 32
// entries or double the count. The limit exists because objects name their table entry by a 32-bit
// index.
status_t Parcel::growBuffers() {
    size_t count = mBuffers.size();
    if (count >= UINT32_MAX) return NO_MEMORY;
    Spare* s = count == 0 ? spare() : nullptr;
    if (s != nullptr && s->buffers.capacity() > 0) {
        mBuffers.swap(s->buffers);
        return OK;
    }
    mBuffers.reserve(std::min<size_t>(UINT32_MAX, std::max<size_t>(32, 2 * count)));
    return OK;
}

uint8_t* Parcel::copyWritten(const void* buffer, size_t length, bool hasParent, size_t parentHandle,
                             size_t parentOffset) {
    uint8_t* copy = allocCopy(length);
    memcpy(copy, buffer, length);
    // A parent copied too points at this copy, so the parcel holds no address of the writer's.
    if (hasParent && !(mBuffers[parentHandle].flags & kBorrowed)) {
        uint64_t raw = reinterpret_cast<uintptr_t>(copy);
        memcpy(mBuffers[parentHandle].ptr + parentOffset, &raw, sizeof(raw));
    }
    return copy;
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& val) {
    // Null gets a kind of its own and no table entry, so the table holds real binders only.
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
    // The null form must carry index 0, exactly as the writer produces it; anything else falls
    // through to the rejection below.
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
    // Here the object was well formed and the position has moved past it. The separate error code
    // lets a stub report a null argument apart from a damaged parcel.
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
        // Checked before copying, because copyHandle computes its sizes from these counts.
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
    mHandles.push_back({copy, hasParent, false, static_cast<uint32_t>(hasParent ? parentHandle : 0),
                        hasParent ? parentOffset : 0});
    // Tells ownedBytes that this parent will have a pointer written into it and must not stay
    // borrowed.
    if (hasParent) mBuffers[parentHandle].flags |= kIsParent;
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
    // readObject has already stepped over the object, so later failures must put the position
    // back.
    auto fail = [&](status_t e) {
        mDataPos = start;
        return e;
    };
    if (index >= mHandles.size()) return fail(BAD_VALUE);
    HandleEntry& entry = mHandles[index];
    // The place in the handle table must equal the one the reader names. This also keeps
    // parentHandle within range for setPointerSlot below.
    if (!placedAsRead(entry.hasParent, entry.parent, entry.parentOffset, embedded, parentHandle,
                      parentOffset)) {
        return fail(BAD_VALUE);
    }
    if (entry.handle == nullptr && !nullable) return fail(UNEXPECTED_NULL);
    if (entry.claimed) return fail(BAD_VALUE);
    entry.claimed = true;
    // The parent's field now points at the parcel's own handle, or is null for a null one, so the
    // structure can be used as it stands. The parcel still owns the handle that is returned.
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

status_t Parcel::flatten(::hwtransport::FlatTables* out, std::vector<sp<IBinder>>* binders) const {
    out->clearTables();
    // Takes the written part only; the storage beyond mDataSize may hold old bytes.
    out->data.assign(mData.begin(), mData.begin() + static_cast<ptrdiff_t>(mDataSize));
    out->buffers.reserve(mBuffers.size());
    size_t total = 0;
    for (const BufferEntry& b : mBuffers) {
        FlatParcel::Buffer& fb = out->buffers.emplace_back();
        fb.length = b.length;
        fb.parent = b.parent;
        fb.parentOffset = b.parentOffset;
        // Flags are translated one by one, so local state such as borrowed or claimed does not
        // leave the process.
        fb.flags = ((b.flags & kHasParent) ? FlatParcel::kHasParent : 0u) |
                   (b.ptr == nullptr ? FlatParcel::kNull : 0u);
        if (b.length > SIZE_MAX - total - 7) return NO_MEMORY;
        total += padded8(b.length);
    }
    // Each buffer at an 8-aligned offset; the padding is zeroed, never left as it was.
    out->bufferData.resize(total);
    uint8_t* at = out->bufferData.data();
    for (const BufferEntry& b : mBuffers) {
        size_t room = padded8(b.length);
        // A buffer without bytes has no last word to clear, and its pointer may be null. For 9
        // bytes the room is 16: bytes 8 to 15 are zeroed, then the copy covers 0 to 8 and leaves 9
        // to 15 zero.
        if (room != 0) {
            // The last word first: the copy then covers all of it but the padding.
            memset(at + room - 8, 0, 8);
            memcpy(at, b.ptr, b.length);
        }
        at += room;
    }
    for (const HandleEntry& h : mHandles) {
        FlatParcel::Handle fh;
        fh.parent = h.parent;
        fh.parentOffset = h.parentOffset;
        fh.flags = (h.hasParent ? FlatParcel::kHasParent : 0u) |
                   (h.handle == nullptr ? FlatParcel::kNull : 0u);
        if (h.handle != nullptr) {
            fh.numFds = static_cast<uint32_t>(h.handle->numFds);
            fh.numInts = static_cast<uint32_t>(h.handle->numInts);
            // Descriptors and ints of all handles are pooled in table order; the counts alone tell
            // the receiver where one handle ends. The numbers are not duplicated, so they stay
            // valid only as long as the originals are open.
            out->fds.insert(out->fds.end(), h.handle->data, h.handle->data + h.handle->numFds);
            out->handleInts.insert(out->handleInts.end(), h.handle->data + h.handle->numFds,
                                   h.handle->data + h.handle->numFds + h.handle->numInts);
        }
        out->handles.push_back(fh);
    }
    *binders = mBinders;
    return OK;
}

// Rebuilds this parcel from tables that may hold anything, so counts, offsets and flags are
// checked before use. On failure the parcel is empty and, if ownsFds is set, the incoming
// descriptors are closed.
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
    // The bytes are taken over, not copied; each buffer starts 8-aligned within them.
    mReceived = std::move(in.bufferData);
    uint8_t* storage = mReceived.data();
    const size_t total = mReceived.size();

    // Each pointer slot may carry one child at most. Slots are 8-aligned words of the received
    // bytes; children written depth first name them in rising order, which proves them apart
    // without a table. Otherwise every slot is marked in a bitmap.
    size_t nextSlot = 0;
    bool rising = true;
    auto slotOf = [&](const BufferEntry& parent, size_t offset) {
        // A parent that starts at byte 16 of the received bytes, with a child at offset 8, gives
        // slot 3.
        return static_cast<size_t>(parent.ptr - storage + offset) / 8;
    };
    auto takeSlot = [&](uint64_t parent, uint64_t offset, size_t limit) {
        // For buffers the limit is the child's own index, so a parent must come earlier and cycles
        // cannot arise.
        if (parent >= limit) return false;
        const BufferEntry& p = mBuffers[static_cast<size_t>(parent)];
        if (p.ptr == nullptr || !fitsSlot(p.length, offset)) return false;
        size_t slot = slotOf(p, static_cast<size_t>(offset));
        // Slots 2, 3, 5 keep this true; 2, 5, 3 clear it although no slot repeats, and the bitmap
        // then decides. Handles carry on from the last buffer's slot.
        rising = rising && slot >= nextSlot;
        nextSlot = slot + 1;
        return true;
    };

    if (in.buffers.size() > mBuffers.capacity()) {
        if (status_t err = growBuffers(); err != OK) return reject();
        // Spare storage taken by growBuffers may still be too small for this count.
        mBuffers.reserve(in.buffers.size());
    }
    size_t pos = 0;
    for (size_t i = 0; i < in.buffers.size(); ++i) {
        const FlatParcel::Buffer& b = in.buffers[i];
        bool isNull = (b.flags & FlatParcel::kNull) != 0;
        bool hasParent = (b.flags & FlatParcel::kHasParent) != 0;
        if ((b.flags & ~kKnownFlags) || (isNull && b.length != 0)) return reject();
        // Compared with what is left before adding, so a huge length cannot overflow pos; the
        // narrowing cast below depends on it too.
        if (b.length > total - pos) return reject();
        // Only a buffer with bytes gets an address within them, so a slot bit is never shared.
        uint8_t* ptr = isNull          ? nullptr
                       : b.length == 0 ? reinterpret_cast<uint8_t*>(&gEmptyBuffer)
                                       : storage + pos;
        pos += padded8(static_cast<size_t>(b.length));
        // The padding must be present as well: 9 bytes fit into a total of 12, but pos becomes 16
        // and the parcel is rejected.
        if (pos > total) return reject();
        if (hasParent && !takeSlot(b.parent, b.parentOffset, i)) return reject();
        BufferEntry& entry = mBuffers.emplace_back();
        entry.ptr = ptr;
        entry.length = static_cast<size_t>(b.length);
        entry.parentOffset = hasParent ? static_cast<size_t>(b.parentOffset) : 0;
        entry.parent = hasParent ? static_cast<uint32_t>(b.parent) : 0u;
        entry.flags = hasParent ? uint32_t(kHasParent) : 0u;
        // This process's address, whatever the sender wrote in the slot.
        if (hasParent) {
            uint64_t raw = reinterpret_cast<uintptr_t>(ptr);
            memcpy(mBuffers[entry.parent].ptr + entry.parentOffset, &raw, sizeof(raw));
        }
    }
    // Bytes that belong to no buffer are refused too.
    if (pos != total) return reject();
    size_t fdCount = 0;
    size_t intCount = 0;
    for (const FlatParcel::Handle& h : in.handles) {
        if (h.flags & ~kKnownFlags) return reject();
        if ((h.flags & FlatParcel::kNull) && (h.numFds != 0 || h.numInts != 0)) return reject();
        if (h.numFds > NATIVE_HANDLE_MAX_FDS || h.numInts > NATIVE_HANDLE_MAX_INTS) {
            return reject();
        }
        if ((h.flags & FlatParcel::kHasParent) &&
            !takeSlot(h.parent, h.parentOffset, mBuffers.size())) {
            return reject();
        }
        fdCount += h.numFds;
        intCount += h.numInts;
    }
    // Exact equality is what allows the loops below to index the pools without further checks.
    if (fdCount != in.fds.size() || intCount != in.handleInts.size()) return reject();
    if (!rising) {
        // One bit per 8-byte slot, rounded up to whole words: 1024 bytes have 128 slots and need 2
        // words.
        std::vector<uint64_t> slots((total / 8 + 63) / 64, 0);
        auto mark = [&](size_t slot) {
            uint64_t bit = uint64_t(1) << (slot % 64);
            if (slots[slot / 64] & bit) return false;
            slots[slot / 64] |= bit;
            return true;
        };
        for (const BufferEntry& b : mBuffers) {
            if ((b.flags & kHasParent) && !mark(slotOf(mBuffers[b.parent], b.parentOffset))) {
                return reject();
            }
        }
        for (const FlatParcel::Handle& h : in.handles) {
            if ((h.flags & FlatParcel::kHasParent) &&
                !mark(slotOf(mBuffers[static_cast<size_t>(h.parent)],
                             static_cast<size_t>(h.parentOffset)))) {
                return reject();
            }
        }
    }
    for (int fd : in.fds) {
        if (fd < 0) return reject();
    }
    for (const sp<IBinder>& b : in.binders) {
        // A null binder is encoded by its kind in the data, so a null in the table is malformed.
        if (b == nullptr) return reject();
    }

    // From here on the handles being built take over the descriptors; until now reject was the
    // only one to close them.
    mOwnsFds = ownsFds;
    size_t fdPos = 0;
    size_t intPos = 0;
    mHandles.reserve(in.handles.size());
    for (const FlatParcel::Handle& h : in.handles) {
        native_handle_t* nh = nullptr;
        if (!(h.flags & FlatParcel::kNull)) {
            nh = native_handle_create(static_cast<int>(h.numFds), static_cast<int>(h.numInts));
            if (nh == nullptr) {
                // The handles made so far hold numbers that reject closes through in.fds. Giving
                // up ownership first keeps freeData from closing them a second time.
                mOwnsFds = false;
                return reject();
            }
            for (uint32_t k = 0; k < h.numFds; ++k) nh->data[k] = in.fds[fdPos + k];
            for (uint32_t k = 0; k < h.numInts; ++k)
                nh->data[h.numFds + k] = in.handleInts[intPos + k];
            fdPos += h.numFds;
            intPos += h.numInts;
        }
        bool hasParent = (h.flags & FlatParcel::kHasParent) != 0;
        mHandles.push_back({nh, hasParent, false, hasParent ? static_cast<uint32_t>(h.parent) : 0u,
                            hasParent ? static_cast<size_t>(h.parentOffset) : 0});
    }
    for (const HandleEntry& h : mHandles) {
        // Done for null handles as well, so no address written by the sender remains in a slot
        // that a handle occupies.
        if (h.hasParent) setPointerSlot(h.parent, h.parentOffset, h.handle);
    }
    mData = std::move(in.data);
    mDataSize = mData.size();
    mBinders = std::move(in.binders);
    // The handles hold these numbers now; clearing the list leaves a single holder.
    in.fds.clear();
    return OK;
}

}  // namespace hardware
}  // namespace android
