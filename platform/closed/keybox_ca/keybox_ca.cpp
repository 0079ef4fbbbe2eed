// Stand-in of the keybox client: answers {uint32 0; uint32 request length} and remembers the
// request, so a test sees what the service passed on.

#include <qsee_keybox_ca.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
std::mutex gLock;
std::vector<uint8_t> gLast;
bool gForce = false;
uint32_t gForced = 0;
}  // namespace

extern "C" int qsee_keybox_key_write(const uint8_t* request, uint32_t request_length,
                                     uint8_t* reply, uint32_t* reply_length) {
    std::lock_guard<std::mutex> guard(gLock);
    if (request == nullptr || reply == nullptr || reply_length == nullptr) return -1;
    gLast.assign(request, request + request_length);
    uint32_t words[2] = {0, request_length};
    memcpy(reply, words, sizeof(words));
    *reply_length = gForce ? gForced : sizeof(words);
    gForce = false;
    return 0;
}

extern "C" uint32_t qsee_keybox_sim_last_request(uint8_t* out, uint32_t capacity) {
    std::lock_guard<std::mutex> guard(gLock);
    uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(gLast.size()));
    if (n > 0) memcpy(out, gLast.data(), n);
    return static_cast<uint32_t>(gLast.size());
}

extern "C" void qsee_keybox_sim_reply_length(uint32_t length) {
    std::lock_guard<std::mutex> guard(gLock);
    gForce = true;
    gForced = length;
}
