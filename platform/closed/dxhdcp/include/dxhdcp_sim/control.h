#pragma once
// Test control of the "libDxHdcp.so" stand-in (opened by name; a test opens it too and looks
// these up). Its state lives as long as the process.

#include <stddef.h>
#include <stdint.h>

extern "C" {
/* Forgets the calls, the scripted failure and what was provisioned. */
typedef void (*dxsim_reset_fn)(void);
/* The next call of an entry ("ARM_HDCP_Engine_Init", ...) answers code. */
typedef void (*dxsim_fail_fn)(const char* entry, int code);
/* The entries called since the reset (the latest 256), separated by blanks, with the
   configuration path; answers the length of that text. */
typedef size_t (*dxsim_calls_fn)(char* out, size_t capacity);
/* The blob and the key last given to the provisioning entry; the blob's length. */
typedef size_t (*dxsim_provisioned_fn)(uint8_t* blob, size_t capacity, uint8_t key[16]);
}
