#pragma once
// Test control of the "liboemcrypto.so" stand-in. The library is opened by name, so a test
// opens it too and looks these up (OEMSIM_LOOKUP); its state lives as long as the process.
//
// The clear keybox's first 32 bytes are its device id; an installed keybox is valid and gives
// that id. The wrapped form is the clear keybox with every byte inverted.

#include <stddef.h>
#include <stdint.h>

extern "C" {
/* A fresh library: keybox valid or not, its device id, the level text (null: no level). */
typedef void (*oemsim_reset_fn)(int valid, const char* device_id, const char* level);
/* The next call of an entry ("_oecc01", ...) answers code. */
typedef void (*oemsim_fail_fn)(const char* entry, int code);
/* The wrapped size the wrap step reports (default 128). */
typedef void (*oemsim_wrapped_size_fn)(size_t size);
/* The bytes last given to the install entry, and their count. */
typedef size_t (*oemsim_installed_fn)(uint8_t* out, size_t capacity);
/* The entries called since the reset (the latest 256), as "_oecc01 _oecc05 ...", and the
   length of that text. */
typedef size_t (*oemsim_calls_fn)(char* out, size_t capacity);
}
