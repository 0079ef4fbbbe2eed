// Stand-in of the Widevine library: a keybox store with the entry points the service looks up.

#include <oemcrypto_sim/control.h>
#include <standin/record.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Keeps one keybox state for the whole process and lets tests script it. _oecc08 turns a clear
// keybox into its wrapped form, _oecc03 stores wrapped bytes and takes the device id from them,
// and _oecc05 and _oecc07 then report validity and id. The _oecc entries and the oemsim controls
// take the same lock, and each _oecc entry goes through called(), which records it and hands out a
// scripted failure.
constexpr size_t kKeybox = 128;
constexpr size_t kDeviceId = 32;

// Each field is guarded by lock. The mutex is not recursive, so called() relies on its caller
// holding it and must not take it again.
struct Store {
    std::mutex lock;
    bool valid = false;
    std::string deviceId;
    bool hasLevel = true;
    std::string level = "L1";
    std::string failEntry;
    int failCode = 0;
    size_t wrappedSize = kKeybox;
    std::vector<uint8_t> installed;
    std::deque<std::string> calls;
} gStore;

// Records the call; answers the scripted failure for this entry, if any.
bool called(const char* entry, int* code) {
    // Recorded before the failure is looked up, so a call that is made to fail is listed too.
    standin::keepLatest(gStore.calls, entry);
    if (gStore.failEntry == entry) {
        // Clearing the name makes the failure happen once; calls of other entries leave it
        // waiting.
        gStore.failEntry.clear();
        *code = gStore.failCode;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

int _oecc01() {
    std::lock_guard<std::mutex> g(gStore.lock);
    int code = 0;
    // The result can be ignored here, because code stays 0 unless a failure was scripted.
    called("_oecc01", &code);
    return code;
}

int _oecc02() {
    std::lock_guard<std::mutex> g(gStore.lock);
    int code = 0;
    called("_oecc02", &code);
    return code;
}

int _oecc03(const uint8_t* wrapped, size_t length) {
    std::lock_guard<std::mutex> g(gStore.lock);
    int code = 0;
    if (called("_oecc03", &code)) return code;
    // Longer input is accepted and kept whole, though only its first 32 bytes shape the device id.
    if (wrapped == nullptr || length < kKeybox) return 1;
    gStore.installed.assign(wrapped, wrapped + length);
    std::string id;
    // The id ends at the first byte that inverts to zero, which is 0xFF in wrapped form, or after
    // 32 bytes. A wrapped 0xBE becomes 'A'.
    for (size_t i = 0; i < kDeviceId && static_cast<uint8_t>(~wrapped[i]) != 0; ++i) {
        id += static_cast<char>(~wrapped[i]);
    }
    gStore.deviceId = id;
    gStore.valid = true;
    return 0;
}

int _oecc05() {
    std::lock_guard<std::mutex> g(gStore.lock);
    int code = 0;
    if (called("_oecc05", &code)) return code;
    return gStore.valid ? 0 : 1;
}

int _oecc07(uint8_t* id, size_t* length) {
    std::lock_guard<std::mutex> g(gStore.lock);
    int code = 0;
    if (called("_oecc07", &code)) return code;
    if (!gStore.valid || id == nullptr || length == nullptr) return 1;
    // A short buffer gets a shortened id and still success; no terminating zero is added.
    size_t n = std::min(*length, gStore.deviceId.size());
    memcpy(id, gStore.deviceId.data(), n);
    *length = n;
    return 0;
}

int _oecc08(const uint8_t* keybox, size_t keyboxLength, uint8_t* wrapped, size_t* wrappedLength,
            const uint8_t* transportKey, size_t transportKeyLength) {
    std::lock_guard<std::mutex> g(gStore.lock);
    int code = 0;
    if (called("_oecc08", &code)) return code;
    if (keybox == nullptr || wrappedLength == nullptr || keyboxLength != kKeybox) return 1;
    // A null or too small buffer gets the needed size back, so a caller can ask first and call
    // again with enough room.
    if (wrapped == nullptr || *wrappedLength < gStore.wrappedSize) {
        *wrappedLength = gStore.wrappedSize;
        return 7;
    }
    // The scripted size may differ from the keybox size: with 200, the 128 keybox bytes are
    // inverted, the remaining 72 stay untouched and 200 is reported.
    size_t n = std::min(gStore.wrappedSize, kKeybox);
    for (size_t i = 0; i < n; ++i) wrapped[i] = static_cast<uint8_t>(~keybox[i]);
    *wrappedLength = gStore.wrappedSize;
    return 0;
}

uint32_t _oecc22() {
    std::lock_guard<std::mutex> g(gStore.lock);
    int code = 0;
    // A failure scripted for this entry is used up here, but the answer stays 16.
    called("_oecc22", &code);
    return 16;
}

const char* _oecc23() {
    std::lock_guard<std::mutex> g(gStore.lock);
    int code = 0;
    called("_oecc23", &code);
    // The pointer leads into the store's own text, so it holds only until the next oemsim_reset
    // replaces the level.
    return gStore.hasLevel ? gStore.level.c_str() : nullptr;
}

void oemsim_reset(int valid, const char* deviceId, const char* level) {
    std::lock_guard<std::mutex> g(gStore.lock);
    gStore.valid = valid != 0;
    gStore.deviceId = deviceId != nullptr ? deviceId : "";
    gStore.hasLevel = level != nullptr;
    gStore.level = level != nullptr ? level : "";
    gStore.failEntry.clear();
    gStore.wrappedSize = kKeybox;
    gStore.installed.clear();
    gStore.calls.clear();
}

void oemsim_fail(const char* entry, int code) {
    std::lock_guard<std::mutex> g(gStore.lock);
    // There is one slot for a failure, so a second call replaces one still waiting.
    gStore.failEntry = entry;
    gStore.failCode = code;
}

void oemsim_wrapped_size(size_t size) {
    std::lock_guard<std::mutex> g(gStore.lock);
    gStore.wrappedSize = size;
}

size_t oemsim_installed(uint8_t* out, size_t capacity) {
    std::lock_guard<std::mutex> g(gStore.lock);
    memcpy(out, gStore.installed.data(), std::min(capacity, gStore.installed.size()));
    // Gives the full count even when capacity cut the copy short, so a caller can notice the cut.
    return gStore.installed.size();
}

size_t oemsim_calls(char* out, size_t capacity) {
    std::lock_guard<std::mutex> g(gStore.lock);
    std::string text = standin::joined(gStore.calls);
    // snprintf cuts the text to fit and ends it with a zero. The returned length leaves that zero
    // out, so the whole text needs one byte more.
    if (capacity > 0) snprintf(out, capacity, "%s", text.c_str());
    return text.size();
}

}  // extern "C"
