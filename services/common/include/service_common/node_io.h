#pragma once
#include <stdint.h>

// One read of a kernel node: open read-only, seek to offset, read once up to size bytes, close.
// The node is opened beneath the device root as a regular file, never waiting on what is there.
// Returns the byte count (a short read is not repeated) or -1; each failing step is logged at
// debug level under tag (null for the default tag) with the node path as the system names it.
int32_t readNodeOnce(const char* tag, const char* path, int32_t offset, void* buffer, int32_t size);
