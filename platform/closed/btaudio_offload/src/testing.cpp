/*
 * Keeps what the offload library reported in one record guarded by one lock, for tests to read.
 * The library's side stores the request function and received states; a test then raises a request
 * through that function from a separate thread.
 */
#include <btaudio_offload/testing.h>
#include <standin/record.h>

#include <mutex>
#include <thread>

namespace btaudio_offload_testing {

namespace {

struct Records {
    std::mutex lock;
    bool loaded = false;
    int (*request)(uint8_t) = nullptr;
    int sessions = 0;
    std::vector<uint8_t> states;
};

Records& records() {
    // Never deleted, so the record is still usable when the library's unload hook runs at process
    // exit.
    static Records* r = new Records();
    return *r;
}

}  // namespace

int raiseLowLatencyRequest(uint8_t flag) {
    int result = kNoSession;
    std::thread([&] {
        int (*request)(uint8_t);
        {
            // The lock covers just the copy: the request may call back into lowLatencySet, which
            // takes the same non-recursive lock.
            std::lock_guard<std::mutex> l(records().lock);
            request = records().request;
        }
        if (request != nullptr) result = request(flag);
    }).join();
    return result;
}

std::vector<uint8_t> lowLatencyStates() {
    std::lock_guard<std::mutex> l(records().lock);
    return records().states;
}

int sessionsStarted() {
    std::lock_guard<std::mutex> l(records().lock);
    return records().sessions;
}

bool loaded() {
    std::lock_guard<std::mutex> l(records().lock);
    return records().loaded;
}

void reset() {
    std::lock_guard<std::mutex> l(records().lock);
    // The loaded flag and request function stay, so a running session can still raise requests
    // after a reset.
    records().sessions = 0;
    records().states.clear();
}

void libraryLoaded(bool loaded) {
    std::lock_guard<std::mutex> l(records().lock);
    records().loaded = loaded;
    if (!loaded) records().request = nullptr;
}

void sessionStarted(int (*request)(uint8_t)) {
    std::lock_guard<std::mutex> l(records().lock);
    records().request = request;
    ++records().sessions;
}

void lowLatencySet(uint8_t state) {
    std::lock_guard<std::mutex> l(records().lock);
    standin::keepLatest(records().states, state);
}

}  // namespace btaudio_offload_testing
