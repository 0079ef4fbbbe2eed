/*
 * Values of these types serve both as ordinary C++ objects and as headers inside a parcel. As
 * objects they either own their memory or borrow it, and a flag beside the pointer decides whether
 * the destructor frees it. As headers they are followed by child buffers: the readers take the
 * announced size through WireAccess, check the child, and then point the header at it as borrowed
 * memory. Field order, sizes and the ownership flag therefore matter to both uses.
 */
#pragma once
// The HIDL value types: strings, vectors, fixed arrays and native-handle holders, with the
// fixed 16-byte layouts that the wire format relies on.

#include <cutils/native_handle.h>
#include <hidl/HidlInternal.h>
#include <hidl/Status.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {
// Only declared, since IBase.h includes this header and could not be included back; wp needs no
// more for the declaration below.
struct IBase;
}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hardware {

namespace details {
// Declared early for the friend declarations; its body needs the complete types and so stands at
// the end.
struct WireAccess;
}  // namespace details

// Told when the process serving an object dies.
struct hidl_death_recipient : public virtual RefBase {
    // The proxy arrives as a weak reference and may already be gone, so promote it and test the
    // result before use.
    virtual void serviceDied(uint64_t cookie,
                             const ::android::wp<::android::hidl::base::V1_0::IBase>& who) = 0;
};

// --------------------------------------------------------------------------------------------
// hidl_string: length-counted characters, always NUL-terminated in memory.
class hidl_string {
  public:
    // Inline, as are clear() and the destructor: a call's records make and drop strings by the
    // hundred, most of them never owning characters or owning a few.
    hidl_string() : mBuffer(""), mSize(0), mOwnsBuffer(false) {}
    ~hidl_string() {
        if (mOwnsBuffer) freeBuffer();
    }

    hidl_string(const hidl_string& other);
    // Being noexcept lets std::vector move strings instead of copying them when it grows.
    hidl_string(hidl_string&& other) noexcept;
    hidl_string(const char* s);  // NOLINT: implicit like the platform's
    hidl_string(const char* s, size_t length);
    hidl_string(const std::string& s);  // NOLINT

    hidl_string& operator=(const hidl_string& other);
    hidl_string& operator=(hidl_string&& other) noexcept;
    hidl_string& operator=(const char* s);
    hidl_string& operator=(const std::string& s);

    const char* c_str() const { return mBuffer; }
    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    // Builds from the stored length, so a NUL inside the text survives: three characters 'a', NUL,
    // 'b' stay three, where a copy from c_str() alone would stop after one.
    operator std::string() const { return std::string(mBuffer, mSize); }

    void clear() {
        if (mOwnsBuffer) freeBuffer();
        // An empty string points at a literal, never at null, so c_str() can be read without a
        // check; the flag below must then be false, or the literal would be freed.
        mBuffer = "";
        mSize = 0;
        mOwnsBuffer = false;
    }
    // Points at characters owned elsewhere; data[size] must be the terminating NUL.
    void setToExternal(const char* data, size_t size);

    // Where the pointer lies within the header. Parcel code adds it to the header's own offset to
    // say which pointer the child buffer belongs to: for a string at offset 24 that is 24 + 0.
    static constexpr size_t kOffsetOfBuffer = 0;

  private:
    friend struct details::WireAccess;

    void copyFrom(const char* data, size_t size);
    void moveFrom(hidl_string&& other);
    void freeBuffer();

    // These fields are the wire layout and must keep their order: pointer in bytes 0 to 7, size in
    // 8 to 11, flag in 12, then padding up to 16.
    details::hidl_pointer<const char> mBuffer;
    uint32_t mSize;
    bool mOwnsBuffer;
};

static_assert(sizeof(hidl_string) == 16, "hidl_string is a 16-byte wire header");

// Takes the length of b, so one function serves hidl_string, std::string and plain characters. The
// operators below rely on zero for equal and a negative result for a sorting before b.
int hidl_string_compare(const hidl_string& a, const char* b, size_t bSize);

inline bool operator==(const hidl_string& a, const hidl_string& b) {
    return hidl_string_compare(a, b.c_str(), b.size()) == 0;
}
inline bool operator!=(const hidl_string& a, const hidl_string& b) { return !(a == b); }
inline bool operator<(const hidl_string& a, const hidl_string& b) {
    return hidl_string_compare(a, b.c_str(), b.size()) < 0;
}
// b must not be null, as strlen reads it.
inline bool operator==(const hidl_string& a, const char* b) {
    return hidl_string_compare(a, b, strlen(b)) == 0;
}
inline bool operator!=(const hidl_string& a, const char* b) { return !(a == b); }
inline bool operator==(const char* a, const hidl_string& b) { return b == a; }
inline bool operator!=(const char* a, const hidl_string& b) { return !(b == a); }
inline bool operator==(const hidl_string& a, const std::string& b) {
    return hidl_string_compare(a, b.c_str(), b.size()) == 0;
}
inline bool operator!=(const hidl_string& a, const std::string& b) { return !(a == b); }
inline bool operator==(const std::string& a, const hidl_string& b) { return b == a; }
inline bool operator!=(const std::string& a, const hidl_string& b) { return !(b == a); }

std::ostream& operator<<(std::ostream& os, const hidl_string& str);

// --------------------------------------------------------------------------------------------
// hidl_vec<T>: counted elements; owns them unless set to external memory.
template <typename T>
struct hidl_vec {
    using value_type = T;

    // Empty means a null buffer that counts as owned; release() skips null, so nothing is freed.
    hidl_vec() : mBuffer(nullptr), mSize(0), mOwnsBuffer(true) {}
    explicit hidl_vec(size_t size) : hidl_vec() { resize(size); }
    // Runs the default constructor first, because the assignment ends in release(), which reads
    // the buffer and the flag.
    hidl_vec(const hidl_vec<T>& other) : hidl_vec() { *this = other; }
    hidl_vec(hidl_vec<T>&& other) noexcept : hidl_vec() { *this = std::move(other); }
    hidl_vec(const std::initializer_list<T> list) : hidl_vec() {
        assignRange(list.begin(), list.end(), list.size());
    }
    hidl_vec(const std::vector<T>& other) : hidl_vec() {  // NOLINT: implicit like the platform's
        assignRange(other.begin(), other.end(), other.size());
    }
    // The unnamed parameter exists only for types with an iterator_category, so hidl_vec<int>(3,
    // 5) is not mistaken for a range. The range is walked twice, once to count and once to copy,
    // so it must allow a second pass.
    template <typename InputIterator,
              typename = typename std::iterator_traits<InputIterator>::iterator_category>
    hidl_vec(InputIterator first, InputIterator last) : hidl_vec() {
        assignRange(first, last, static_cast<size_t>(std::distance(first, last)));
    }

    ~hidl_vec() { release(); }

    hidl_vec& operator=(const hidl_vec<T>& other) {
        // A copy always owns its elements, even when the source only borrows them.
        if (this != &other) assignRange(other.begin(), other.end(), other.size());
        return *this;
    }
    hidl_vec& operator=(hidl_vec<T>&& other) noexcept {
        // Without this test release() would drop the very elements about to be taken.
        if (this == &other) return *this;
        release();
        mBuffer = other.mBuffer;
        mSize = other.mSize;
        mOwnsBuffer = other.mOwnsBuffer;
        // Leaves the source empty, so its destructor cannot free the buffer that now belongs here.
        // A borrowed buffer stays borrowed after the move.
        other.mBuffer = nullptr;
        other.mSize = 0;
        other.mOwnsBuffer = true;
        return *this;
    }
    hidl_vec& operator=(const std::vector<T>& other) {
        assignRange(other.begin(), other.end(), other.size());
        return *this;
    }

    // Takes elements owned elsewhere (or, with shouldOwn, allocated with new[]).
    void setToExternal(T* data, size_t size, bool shouldOwn = false) {
        checkSize(size);
        // The old elements go before the new pointer is stored, so data must not point into them.
        // Borrowed memory must outlive its use through this vector.
        release();
        mBuffer = data;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = shouldOwn;
    }

    T* data() { return mBuffer; }
    const T* data() const { return mBuffer; }
    // Hands the elements to the caller, who must delete[] them.
    T* releaseData() {
        if (!mOwnsBuffer && mBuffer != nullptr) {
            // Resizing to the same size puts borrowed elements into a new array, so that the
            // caller gets one fit for delete[].
            resize(mSize);
        }
        mOwnsBuffer = false;
        T* data = mBuffer;
        mBuffer = nullptr;
        mSize = 0;
        mOwnsBuffer = true;
        return data;
    }

    size_t size() const { return mSize; }
    T& operator[](size_t index) { return mBuffer[index]; }
    const T& operator[](size_t index) const { return mBuffer[index]; }

    void resize(size_t size) {
        checkSize(size);
        // The trailing parentheses value-initialise, so numbers added by growth start at zero:
        // going from 3 to 5 keeps three elements and adds two zeros, going from 5 to 3 drops the
        // last two.
        T* newBuffer = size == 0 ? nullptr : new T[size]();
        size_t keep = std::min(static_cast<size_t>(mSize), size);
        for (size_t i = 0; i < keep; ++i) newBuffer[i] = std::move(mBuffer[i]);
        // Must follow the loop, which still reads the old buffer, and precede the assignments,
        // since it resets all three fields.
        release();
        mBuffer = newBuffer;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = true;
    }

    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    T* begin() { return mBuffer; }
    T* end() { return mBuffer + mSize; }
    const T* begin() const { return mBuffer; }
    const T* end() const { return mBuffer + mSize; }

    bool contains(const T& value) const { return std::find(begin(), end(), value) != end(); }

    static constexpr size_t kOffsetOfBuffer = 0;

  private:
    friend struct details::WireAccess;

    static void checkSize(size_t size) {
        // mSize has 32 bits, so a larger count would be cut: 2^32 + 1 would become 1. Where size_t
        // itself has 32 bits the case cannot arise.
        if (sizeof(size_t) > sizeof(uint32_t) && size > UINT32_MAX) {
            details::logAlwaysFatal("hidl_vec can't hold more than 2^32 elements.");
        }
    }

    // size must equal the number of elements from first to last, because the loop does not check
    // it against the new array. The old buffer is released only after copying, so the range may
    // lie inside this vector.
    template <typename Iter>
    void assignRange(Iter first, Iter last, size_t size) {
        checkSize(size);
        T* newBuffer = size == 0 ? nullptr : new T[size]();
        size_t i = 0;
        for (; first != last; ++first) newBuffer[i++] = *first;
        release();
        mBuffer = newBuffer;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = true;
    }

    // Returns the vector to its default state and deletes only owned elements. Callers must have
    // finished with the old buffer and set the fields anew afterwards.
    void release() {
        if (mOwnsBuffer && mBuffer != nullptr) delete[] static_cast<T*>(mBuffer);
        mBuffer = nullptr;
        mSize = 0;
        mOwnsBuffer = true;
    }

    details::hidl_pointer<T> mBuffer;
    uint32_t mSize;
    bool mOwnsBuffer;
};

// One check is enough for every T, as the header holds only a pointer to T and its size does not
// depend on the element.
static_assert(sizeof(hidl_vec<char>) == 16, "hidl_vec is a 16-byte wire header");

template <typename T>
bool operator==(const hidl_vec<T>& a, const hidl_vec<T>& b) {
    if (a.size() != b.size()) return false;
    // Compares contents and ignores ownership, so a borrowed vector can equal an owned one. Only
    // operator== is asked of T.
    for (size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}
template <typename T>
bool operator!=(const hidl_vec<T>& a, const hidl_vec<T>& b) {
    return !(a == b);
}

// --------------------------------------------------------------------------------------------
// hidl_array<T, N, ...>: fixed-size, in place, no header.
template <typename T, size_t SIZE1, size_t... SIZES>
struct hidl_array {
    using element_type = hidl_array<T, SIZES...>;

    hidl_array() = default;

    // Each index strips one dimension: hidl_array<int, 2, 3> holds two hidl_array<int, 3>, so
    // a[1][2] picks the second row here and its third element in the specialisation below. Indexes
    // are not checked.
    element_type& operator[](size_t index) { return mBuffer[index]; }
    const element_type& operator[](size_t index) const { return mBuffer[index]; }

    // Counts the outermost dimension only: 2 for hidl_array<int, 2, 3>, not 6.
    static constexpr size_t size() { return SIZE1; }

    bool operator==(const hidl_array& other) const {
        for (size_t i = 0; i < SIZE1; ++i) {
            if (!(mBuffer[i] == other.mBuffer[i])) return false;
        }
        return true;
    }
    bool operator!=(const hidl_array& other) const { return !(*this == other); }

  private:
    element_type mBuffer[SIZE1];
};

template <typename T, size_t SIZE1>
struct hidl_array<T, SIZE1> {
    using element_type = T;

    // Leaves plain numbers unset in a local declared without braces.
    hidl_array() = default;
    // Copies SIZE1 elements from source.
    explicit hidl_array(const T* source) { std::copy(source, source + SIZE1, mBuffer); }
    hidl_array(const std::initializer_list<T> list) {
        // Filling first covers a short list: with SIZE1 of 4, {1, 2} gives 1, 2, 0, 0. A longer
        // list is cut after SIZE1 elements.
        std::fill(mBuffer, mBuffer + SIZE1, T());
        std::copy(list.begin(), list.begin() + std::min(list.size(), SIZE1), mBuffer);
    }

    T* data() { return mBuffer; }
    const T* data() const { return mBuffer; }
    T& operator[](size_t index) { return mBuffer[index]; }
    const T& operator[](size_t index) const { return mBuffer[index]; }

    static constexpr size_t size() { return SIZE1; }

    bool operator==(const hidl_array& other) const {
        return std::equal(mBuffer, mBuffer + SIZE1, other.mBuffer);
    }
    bool operator!=(const hidl_array& other) const { return !(*this == other); }

  private:
    T mBuffer[SIZE1];
};

// --------------------------------------------------------------------------------------------
// hidl_handle: holds a native handle, owning it only when told to (or after a copy).
struct hidl_handle {
    hidl_handle();
    ~hidl_handle();

    hidl_handle(const native_handle_t* handle);  // NOLINT: not owned
    hidl_handle(const hidl_handle& other);       // clones the handle and owns the clone
    hidl_handle(hidl_handle&& other) noexcept;

    hidl_handle& operator=(const hidl_handle& other);
    hidl_handle& operator=(hidl_handle&& other) noexcept;
    hidl_handle& operator=(const native_handle_t* handle);

    void setTo(native_handle_t* handle, bool shouldOwn = false);

    // Hands out the pointer unchecked, so test it for null before reading through it.
    const native_handle_t* operator->() const { return mHandle; }
    operator const native_handle_t*() const { return mHandle; }
    const native_handle_t* getNativeHandle() const { return mHandle; }

    static const size_t kOffsetOfNativeHandle;

  private:
    friend struct details::WireAccess;

    void freeHandle();

    // Pointer in bytes 0 to 7 and flag in byte 8; alignment to 8 pads the struct to 16.
    details::hidl_pointer<const native_handle_t> mHandle;
    bool mOwnsHandle;
};

static_assert(sizeof(hidl_handle) == 16, "hidl_handle is a 16-byte wire header");

namespace details {

// Lets the parcel readers point a received header at memory the parcel owns, without
// looking at (or freeing) whatever the sender's bytes held in its fields.
struct WireAccess {
    // A received header lies in the parcel's const memory, hence the const_cast. The size stays as
    // sent, so the caller must have checked the child against it first: a length of 5 needs a
    // child of 6 bytes, the last one NUL.
    static void pointString(const hidl_string& s, const char* data) {
        auto& m = const_cast<hidl_string&>(s);
        m.mBuffer = data;
        m.mOwnsBuffer = false;
    }
    // The sender's number, still unchecked; it serves to work out how large the child must be.
    static uint32_t rawStringSize(const hidl_string& s) { return s.mSize; }
    template <typename T>
    static void pointVec(const hidl_vec<T>& v, const void* data) {
        auto& m = const_cast<hidl_vec<T>&>(v);
        // data may be null only for a count of zero; readEmbeddedFromParcel returns
        // UNEXPECTED_NULL otherwise before it gets here.
        m.mBuffer = static_cast<T*>(const_cast<void*>(data));
        m.mOwnsBuffer = false;
    }
    template <typename T>
    static uint32_t rawVecSize(const hidl_vec<T>& v) {
        return v.mSize;
    }
    static void pointHandle(const hidl_handle& h, const native_handle_t* handle) {
        auto& m = const_cast<hidl_handle&>(h);
        m.mHandle = handle;
        // Overwrites the received flag, so that this header never closes or frees a handle that
        // the parcel owns.
        m.mOwnsHandle = false;
    }
};

}  // namespace details

}  // namespace hardware
}  // namespace android
