#pragma once
// The Bluetooth audio offload library "btaudio_offload_if.so", opened by name at run time.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Handed to the library when a session starts: how it asks for low-latency mode. The answer is
// 0 when the request was accepted, -1 when it was refused or failed.
typedef struct {
    int (*low_latency_request)(uint8_t flag);
} bt_lib_stream_control_t;

// The library's entries, as resolved by name.
typedef void (*bt_session_started_t)(bt_lib_stream_control_t* control);
typedef void (*bt_a2dp_on_low_latency_set_t)(uint8_t state);

void SessionStarted(bt_lib_stream_control_t* control);
void a2dp_on_low_latency_set(uint8_t state);

#ifdef __cplusplus
}
#endif
