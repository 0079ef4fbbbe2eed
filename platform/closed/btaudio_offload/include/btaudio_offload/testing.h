#pragma once
// Test control of the offload library stand-in: what it was given and received, and requests
// raised from a thread of its own. Kept outside the library, so it outlives an unload.

#include <stdint.h>

#include <vector>

namespace btaudio_offload_testing {

// No request function: the library is not loaded, or no session has started since it was.
constexpr int kNoSession = -2;

// Raises a low-latency request from a thread of the library and answers its result.
int raiseLowLatencyRequest(uint8_t flag);
// The latest states a2dp_on_low_latency_set received (at most 256), oldest first.
std::vector<uint8_t> lowLatencyStates();
int sessionsStarted();
bool loaded();
// Forgets the states and the session count.
void reset();

// For the library itself.
void libraryLoaded(bool loaded);
void sessionStarted(int (*request)(uint8_t));
void lowLatencySet(uint8_t state);

}  // namespace btaudio_offload_testing
