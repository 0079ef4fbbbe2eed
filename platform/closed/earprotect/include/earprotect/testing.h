#pragma once
// Test control of the "earprotect" module: what the stream holds and which operation fails.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// From now on reads take their bytes from these (a short read at their end, then 0).
void earprotect_testing_stream(const uint8_t* bytes, size_t count);
void earprotect_testing_buffer_size(int size);
// op: "open", "close", "start" or "stop"; a failing operation answers -EIO.
void earprotect_testing_fail(const char* op, int fail);
// Devices opened and not closed.
int earprotect_testing_open_devices(void);
// Back to the module's own stream, buffer size and working operations.
void earprotect_testing_reset(void);

#ifdef __cplusplus
}
#endif
