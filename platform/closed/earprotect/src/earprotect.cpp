// The simulated device's "earprotect" module. Its stream is a byte counter unless a test gives
// it bytes to stream.

#include <earprotect/testing.h>
#include <errno.h>
#include <hardware/earprotect.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// What get_buffer_size answers until a test sets another size, and again after a reset.
constexpr int kBufferSize = 4096;

// One per open call, so each client has its own started flag and counter, while a script is shared
// by all devices.
struct Device {
    earprotect_device_t dev;  // first: the record handed out is the Device itself
    bool started = false;
    // Carries on across reads, stops and restarts, and wraps from 255 to 0.
    uint8_t counter = 0;
};

// What the tests control, guarded by gLock. The position belongs to the script, not to a device,
// so two open devices use up the same bytes.
struct State {
    // Kept apart from the stream being empty: an empty script makes read answer 0 instead of
    // falling back to the counter.
    bool scripted = false;
    std::vector<uint8_t> stream;
    size_t position = 0;
    int bufferSize = kBufferSize;
    std::set<std::string> failing;
};

// Guards state(), devices() and the fields of every Device. The helpers below don't take it, so
// their callers must hold it.
std::mutex gLock;
State& state() {
    static State s;
    return s;
}

// Devices opened and not yet closed; a client may open again without closing.
std::set<Device*>& devices() {
    static auto* open = new std::set<Device*>();  // outlives every client, never destroyed
    return *open;
}

bool fails(const char* op) { return state().failing.count(op) != 0; }

int deviceClose(hw_device_t* common) {
    std::lock_guard<std::mutex> lock(gLock);
    // A forced failure returns before the erase, so the device stays valid and counted and can be
    // closed again later.
    if (fails("close")) return -EIO;
    Device* d = reinterpret_cast<Device*>(common);
    devices().erase(d);
    delete d;
    return 0;
}

int deviceStart(earprotect_device_t* dev) {
    std::lock_guard<std::mutex> lock(gLock);
    if (fails("start")) return -EIO;
    reinterpret_cast<Device*>(dev)->started = true;
    return 0;
}

int deviceStop(earprotect_device_t* dev) {
    std::lock_guard<std::mutex> lock(gLock);
    if (fails("stop")) return -EIO;
    reinterpret_cast<Device*>(dev)->started = false;
    return 0;
}

int deviceRead(earprotect_device_t* dev, void* buffer, int32_t length) {
    std::lock_guard<std::mutex> lock(gLock);
    Device* d = reinterpret_cast<Device*>(dev);
    if (!d->started || length < 0 || (buffer == nullptr && length > 0)) return -EINVAL;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    State& s = state();
    if (s.scripted) {
        // The position never passes the end, so the subtraction can't wrap. With 10 bytes scripted
        // and 8 read, a read of 4 gets 2 and the next one gets 0.
        size_t n = std::min(static_cast<size_t>(length), s.stream.size() - s.position);
        if (n > 0) memcpy(out, s.stream.data() + s.position, n);
        s.position += n;
        return static_cast<int>(n);
    }
    for (int32_t i = 0; i < length; ++i) out[i] = d->counter++;
    return length;
}

int deviceBufferSize(earprotect_device_t*) {
    std::lock_guard<std::mutex> lock(gLock);
    return state().bufferSize;
}

int moduleOpen(const hw_module_t* module, const char*, hw_device_t** device) {
    std::lock_guard<std::mutex> lock(gLock);
    if (fails("open")) return -EIO;
    // The parentheses zero the whole record first, so a field not set below is zero or null.
    Device* d = new Device();
    d->dev.common.tag = HARDWARE_DEVICE_TAG;
    d->dev.common.version = 1;
    d->dev.common.module = const_cast<hw_module_t*>(module);
    d->dev.common.close = deviceClose;
    d->dev.start = deviceStart;
    d->dev.stop = deviceStop;
    d->dev.read = deviceRead;
    d->dev.get_buffer_size = deviceBufferSize;
    devices().insert(d);
    *device = &d->dev.common;
    return 0;
}

hw_module_methods_t gMethods = {moduleOpen};

}  // namespace

extern "C" {

// The HAL loader finds the module by this symbol's name, so it must stay exported even where
// symbols are hidden by default.
__attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG,     1,       0,         EARPROTECT_HARDWARE_MODULE_ID,
    "Ear protection stream", "Nuvex", &gMethods, nullptr};

// Copies the bytes, so the caller may free them at once. Reads stay scripted until a reset.
void earprotect_testing_stream(const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> lock(gLock);
    state().scripted = true;
    state().stream.assign(bytes, bytes + count);
    state().position = 0;
}

void earprotect_testing_buffer_size(int size) {
    std::lock_guard<std::mutex> lock(gLock);
    state().bufferSize = size;
}

void earprotect_testing_fail(const char* op, int fail) {
    std::lock_guard<std::mutex> lock(gLock);
    if (fail) {
        state().failing.insert(op);
    } else {
        state().failing.erase(op);
    }
}

int earprotect_testing_open_devices(void) {
    std::lock_guard<std::mutex> lock(gLock);
    return static_cast<int>(devices().size());
}

void earprotect_testing_reset(void) {
    std::lock_guard<std::mutex> lock(gLock);
    // Open devices aren't touched: they stay counted and keep their started flag and counter.
    state() = State();
}

}  // extern "C"
