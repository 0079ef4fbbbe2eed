#define LOG_TAG "HidlSupport"

#include <cutils/properties.h>
#include <hidl/HidlSupport.h>
#include <log/log.h>

namespace android {
namespace hardware {

namespace {

// The characters of short strings come from blocks a thread let go of before, so that the
// strings a call builds and drops cost no trip to the heap each. A block may be let go of on
// another thread than the one that took it; each thread keeps a bounded number of each size.
// Under AddressSanitizer every string has an allocation of its own, so a use after free shows.
#if defined(__SANITIZE_ADDRESS__)
char* allocChars(size_t bytes) { return new char[bytes]; }
void freeChars(char* chars, size_t) { delete[] chars; }
#else
constexpr size_t kBlockUnit = 16;
constexpr size_t kBlockClasses = 4;  // blocks of 16, 32, 48 and 64 bytes
constexpr uint32_t kKeptBlocks = 128;

struct FreeBlock {
    FreeBlock* next;
};

// Plain data, so that reaching it costs no check of its construction; the blocks are let go of
// when the thread ends by a keeper made with the first block kept.
struct CharBlocks {
    FreeBlock* free[kBlockClasses];
    uint32_t count[kBlockClasses];
    bool kept;  // the keeper exists
    bool gone;  // the thread is ending: blocks go straight back to the heap
};
// Reached at a fixed offset of the thread, with no call: every string made or dropped comes here,
// and the library is loaded with its program.
__attribute__((tls_model("initial-exec"))) thread_local CharBlocks tBlocks;

struct CharBlocksKeeper {
    ~CharBlocksKeeper() {
        CharBlocks& b = tBlocks;
        b.gone = true;
        for (FreeBlock*& head : b.free) {
            while (FreeBlock* f = head) {
                head = f->next;
                delete[] reinterpret_cast<char*>(f);
            }
        }
    }
};

// Out of the way of the strings' paths, which it would burden with its set-up.
[[gnu::noinline]] void keepBlocks(CharBlocks& b) {
    b.kept = true;
    static thread_local CharBlocksKeeper keeper;
    (void)keeper;
}

char* allocChars(size_t bytes) {
    const size_t cls = (bytes - 1) / kBlockUnit;
    if (cls >= kBlockClasses) return new char[bytes];
    CharBlocks& b = tBlocks;
    FreeBlock* f = b.free[cls];
    // Always a whole block, so that any thread can keep it when it is let go of.
    if (f == nullptr) return new char[(cls + 1) * kBlockUnit];
    b.free[cls] = f->next;
    b.count[cls]--;
    return reinterpret_cast<char*>(f);
}

void freeChars(char* chars, size_t bytes) {
    const size_t cls = (bytes - 1) / kBlockUnit;
    CharBlocks& b = tBlocks;
    if (cls >= kBlockClasses || b.gone || b.count[cls] == kKeptBlocks) {
        delete[] chars;
        return;
    }
    if (!b.kept) keepBlocks(b);
    FreeBlock* f = reinterpret_cast<FreeBlock*>(chars);
    f->next = b.free[cls];
    b.free[cls] = f;
    b.count[cls]++;
}
#endif
}  // namespace

namespace details {

void logAlwaysFatal(const char* message) { LOG_ALWAYS_FATAL("%s", message); }

HidlInstrumentor::HidlInstrumentor(const std::string& package, const std::string& insterface)
    : mInstrumentationPackage(package), mInterfaceName(insterface) {}

HidlInstrumentor::~HidlInstrumentor() = default;

void HidlInstrumentor::configureInstrumentation(bool log) {
    char value[PROPERTY_VALUE_MAX];
    property_get("hal.instrumentation.enable", value, "false");
    bool enable = strcmp(value, "true") == 0 || strcmp(value, "1") == 0;
    if (enable != mEnableInstrumentation && log) {
        ALOGI("%s instrumentation for %s::%s", enable ? "Enabling" : "Disabling",
              mInstrumentationPackage.c_str(), mInterfaceName.c_str());
    }
    mEnableInstrumentation = enable;
}

}  // namespace details

hidl_string::hidl_string(const hidl_string& other) : hidl_string() {
    copyFrom(other.c_str(), other.size());
}

hidl_string::hidl_string(hidl_string&& other) noexcept : hidl_string() {
    moveFrom(std::move(other));
}

hidl_string::hidl_string(const char* s) : hidl_string() {
    if (s != nullptr) copyFrom(s, strlen(s));
}

hidl_string::hidl_string(const char* s, size_t length) : hidl_string() { copyFrom(s, length); }

hidl_string::hidl_string(const std::string& s) : hidl_string() { copyFrom(s.c_str(), s.size()); }

hidl_string& hidl_string::operator=(const hidl_string& other) {
    if (this != &other) {
        clear();
        copyFrom(other.c_str(), other.size());
    }
    return *this;
}

hidl_string& hidl_string::operator=(hidl_string&& other) noexcept {
    if (this != &other) {
        clear();
        moveFrom(std::move(other));
    }
    return *this;
}

hidl_string& hidl_string::operator=(const char* s) {
    clear();
    if (s != nullptr) copyFrom(s, strlen(s));
    return *this;
}

hidl_string& hidl_string::operator=(const std::string& s) {
    clear();
    copyFrom(s.c_str(), s.size());
    return *this;
}

void hidl_string::copyFrom(const char* data, size_t size) {
    if (size > UINT32_MAX) details::logAlwaysFatal("hidl_string can't hold more than 2^32 bytes.");
    char* buf = allocChars(size + 1);
    if (size > 0) memcpy(buf, data, size);
    buf[size] = '\0';
    mBuffer = buf;
    mSize = static_cast<uint32_t>(size);
    mOwnsBuffer = true;
}

void hidl_string::moveFrom(hidl_string&& other) {
    mBuffer = other.mBuffer;
    mSize = other.mSize;
    mOwnsBuffer = other.mOwnsBuffer;
    other.mOwnsBuffer = false;
    other.clear();
}

void hidl_string::freeBuffer() { freeChars(const_cast<char*>(mBuffer.get()), mSize + size_t(1)); }

void hidl_string::setToExternal(const char* data, size_t size) {
    if (size > UINT32_MAX) details::logAlwaysFatal("hidl_string can't hold more than 2^32 bytes.");
    clear();
    mBuffer = data;
    mSize = static_cast<uint32_t>(size);
    mOwnsBuffer = false;
}

int hidl_string_compare(const hidl_string& a, const char* b, size_t bSize) {
    size_t n = a.size() < bSize ? a.size() : bSize;
    int c = n == 0 ? 0 : memcmp(a.c_str(), b, n);
    if (c != 0) return c;
    if (a.size() == bSize) return 0;
    return a.size() < bSize ? -1 : 1;
}

std::ostream& operator<<(std::ostream& os, const hidl_string& str) {
    return os.write(str.c_str(), static_cast<std::streamsize>(str.size()));
}

const size_t hidl_handle::kOffsetOfNativeHandle = 0;

hidl_handle::hidl_handle() : mHandle(nullptr), mOwnsHandle(false) {}

hidl_handle::~hidl_handle() { freeHandle(); }

hidl_handle::hidl_handle(const native_handle_t* handle) : mHandle(handle), mOwnsHandle(false) {}

hidl_handle::hidl_handle(const hidl_handle& other) : hidl_handle() { *this = other; }

hidl_handle::hidl_handle(hidl_handle&& other) noexcept : hidl_handle() { *this = std::move(other); }

hidl_handle& hidl_handle::operator=(const hidl_handle& other) {
    if (this == &other) return *this;
    freeHandle();
    if (other.mHandle != nullptr) {
        mHandle = native_handle_clone(other.mHandle);
        if (mHandle == nullptr) {
            ALOGE("Failed to clone native_handle in hidl_handle");
        }
        mOwnsHandle = mHandle != nullptr;
    }
    return *this;
}

hidl_handle& hidl_handle::operator=(hidl_handle&& other) noexcept {
    if (this == &other) return *this;
    freeHandle();
    mHandle = other.mHandle;
    mOwnsHandle = other.mOwnsHandle;
    other.mHandle = nullptr;
    other.mOwnsHandle = false;
    return *this;
}

hidl_handle& hidl_handle::operator=(const native_handle_t* handle) {
    freeHandle();
    mHandle = handle;
    mOwnsHandle = false;
    return *this;
}

void hidl_handle::setTo(native_handle_t* handle, bool shouldOwn) {
    freeHandle();
    mHandle = handle;
    mOwnsHandle = shouldOwn;
}

void hidl_handle::freeHandle() {
    if (mOwnsHandle && mHandle != nullptr) {
        auto* h = const_cast<native_handle_t*>(mHandle.get());
        native_handle_close(h);
        native_handle_delete(h);
    }
    mHandle = nullptr;
    mOwnsHandle = false;
}

}  // namespace hardware
}  // namespace android
