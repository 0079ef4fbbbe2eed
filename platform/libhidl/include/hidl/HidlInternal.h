#pragma once
// Pieces shared by the runtime types and the generated code.

#include <stdint.h>

#include <string>

namespace android {
namespace hardware {
namespace details {

// A pointer stored in an 8-byte field whatever the build's pointer width, so that
// wire layouts are the same in 32-bit and 64-bit processes.
template <typename T>
struct hidl_pointer {
    hidl_pointer() : _pad(0) {}
    hidl_pointer(T* ptr) : hidl_pointer() { mPointer = ptr; }
    hidl_pointer(const hidl_pointer<T>& other) : hidl_pointer() { mPointer = other.mPointer; }
    hidl_pointer(hidl_pointer<T>&& other) noexcept : hidl_pointer() { mPointer = other.mPointer; }

    hidl_pointer& operator=(const hidl_pointer<T>& other) {
        mPointer = other.mPointer;
        return *this;
    }
    hidl_pointer& operator=(hidl_pointer<T>&& other) noexcept {
        mPointer = other.mPointer;
        return *this;
    }
    hidl_pointer& operator=(T* ptr) {
        mPointer = ptr;
        return *this;
    }

    operator T*() const { return mPointer; }
    explicit operator void*() const { return mPointer; }
    T& operator*() const { return *mPointer; }
    T* operator->() const { return mPointer; }
    T& operator[](size_t index) { return mPointer[index]; }
    const T& operator[](size_t index) const { return mPointer[index]; }
    T* get() const { return mPointer; }

  private:
    // 8-aligned too: a 32-bit build aligns a bare uint64_t to 4 only.
    union alignas(8) {
        T* mPointer;
        uint64_t _pad;
    };
};

// Base of every proxy, stub and passthrough wrapper. The hooks exist for tools that trace
// HAL calls; nothing here calls them.
class HidlInstrumentor {
  public:
    HidlInstrumentor(const std::string& package, const std::string& insterface);
    virtual ~HidlInstrumentor();

    // Re-reads whether instrumentation is enabled ("hal.instrumentation.enable").
    void configureInstrumentation(bool log = true);

    bool isInstrumentationEnabled() const { return mEnableInstrumentation; }
    const std::string& instrumentationPackage() const { return mInstrumentationPackage; }
    const std::string& instrumentationInterface() const { return mInterfaceName; }

  private:
    bool mEnableInstrumentation = false;
    const std::string mInstrumentationPackage;
    const std::string mInterfaceName;
};

// Aborts with a fatal log message; used by the runtime types.
[[noreturn]] void logAlwaysFatal(const char* message);

}  // namespace details
}  // namespace hardware
}  // namespace android
