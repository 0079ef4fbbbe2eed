/*
 * Passes the library's load, unload and entry calls on to the test control, keeping no state here.
 * Defining BTAUDIO_OFFLOAD_NO_SESSION builds it without SessionStarted.
 */
#include <btaudio_offload/testing.h>
#include <btaudio_offload_if.h>

namespace {

__attribute__((constructor)) void onLoad() { btaudio_offload_testing::libraryLoaded(true); }
__attribute__((destructor)) void onUnload() { btaudio_offload_testing::libraryLoaded(false); }

}  // namespace

#ifndef BTAUDIO_OFFLOAD_NO_SESSION
// The library keeps the request function for its own threads.
extern "C" void SessionStarted(bt_lib_stream_control_t* control) {
    // A null control still counts as a session, but leaves no request function.
    btaudio_offload_testing::sessionStarted(control != nullptr ? control->low_latency_request
                                                               : nullptr);
}
#endif

extern "C" void a2dp_on_low_latency_set(uint8_t state) {
    btaudio_offload_testing::lowLatencySet(state);
}
