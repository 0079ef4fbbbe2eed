// Stand-in of the HDCP engine library: records what the service provisions.

#include <dxhdcp_sim/control.h>
#include <standin/record.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One record for the whole library: the calls made, one scripted failure, and the last provisioned
// blob and key. The entries and the control functions take its lock before using it.
struct Engine {
    std::mutex lock;
    std::deque<std::string> calls;
    std::string failEntry;
    int failCode = 0;
    std::vector<uint8_t> blob;
    uint8_t key[16] = {};
} gEngine;

// Logs a call and tells whether the scripted failure applies to it. The caller must hold the lock.
// A failure is used up by the first matching call, and code is written only then.
bool called(const std::string& what, const char* entry, int* code) {
    standin::keepLatest(gEngine.calls, what);
    if (gEngine.failEntry == entry) {
        gEngine.failEntry.clear();
        *code = gEngine.failCode;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

int ARM_HDCP_Engine_Init(const char* config) {
    std::lock_guard<std::mutex> g(gEngine.lock);
    int code = 0;
    // The logged text includes the configuration, so the bare entry name is passed separately for
    // matching. The result can be ignored because code stays 0 without a scripted failure.
    called(std::string("ARM_HDCP_Engine_Init(") + (config ? config : "null") + ")",
           "ARM_HDCP_Engine_Init", &code);
    return code;
}

int ARM_HDCP_Engine_Finalize() {
    std::lock_guard<std::mutex> g(gEngine.lock);
    int code = 0;
    called("ARM_HDCP_Engine_Finalize", "ARM_HDCP_Engine_Finalize", &code);
    return code;
}

int ARM_HDCP_Provisioning_ProvisionWithCEK(const uint8_t* blob, uint32_t length,
                                           const uint8_t* key) {
    std::lock_guard<std::mutex> g(gEngine.lock);
    int code = 0;
    if (called("ARM_HDCP_Provisioning_ProvisionWithCEK", "ARM_HDCP_Provisioning_ProvisionWithCEK",
               &code)) {
        // A scripted answer skips the storing, even when its code is 0, so the earlier blob and
        // key remain.
        return code;
    }
    if (blob == nullptr || key == nullptr) return 1;
    gEngine.blob.assign(blob, blob + length);
    memcpy(gEngine.key, key, sizeof(gEngine.key));
    return 0;
}

int ARM_HDCP_Provisioning_Validate(const uint8_t* blob, uint32_t length, const uint8_t* key) {
    std::lock_guard<std::mutex> g(gEngine.lock);
    int code = 0;
    if (called("ARM_HDCP_Provisioning_Validate", "ARM_HDCP_Provisioning_Validate", &code)) {
        return code;
    }
    // The length is compared first, which keeps memcmp within the stored blob.
    bool same = blob != nullptr && key != nullptr && length == gEngine.blob.size() &&
                memcmp(blob, gEngine.blob.data(), length) == 0 &&
                memcmp(key, gEngine.key, sizeof(gEngine.key)) == 0;
    return same ? 0 : 1;
}

void dxsim_reset() {
    std::lock_guard<std::mutex> g(gEngine.lock);
    gEngine.calls.clear();
    // Clearing the entry is enough to cancel a failure; the code left behind is not used without
    // it.
    gEngine.failEntry.clear();
    gEngine.blob.clear();
    memset(gEngine.key, 0, sizeof(gEngine.key));
}

void dxsim_fail(const char* entry, int code) {
    std::lock_guard<std::mutex> g(gEngine.lock);
    // Only one failure is pending at a time; a second request replaces the first.
    gEngine.failEntry = entry;
    gEngine.failCode = code;
}

size_t dxsim_calls(char* out, size_t capacity) {
    std::lock_guard<std::mutex> g(gEngine.lock);
    std::string text = standin::joined(gEngine.calls);
    // Cuts the text to capacity - 1 characters plus the terminator. The full length is returned,
    // so a result of capacity or more tells the caller it was cut.
    if (capacity > 0) snprintf(out, capacity, "%s", text.c_str());
    return text.size();
}

size_t dxsim_provisioned(uint8_t* blob, size_t capacity, uint8_t key[16]) {
    std::lock_guard<std::mutex> g(gEngine.lock);
    // Copies at most capacity bytes but returns the whole size, so a larger result means a partial
    // blob.
    memcpy(blob, gEngine.blob.data(), std::min(capacity, gEngine.blob.size()));
    memcpy(key, gEngine.key, sizeof(gEngine.key));
    return gEngine.blob.size();
}

}  // extern "C"
