#pragma once
// A bundle of file descriptors and integers that travels as one object.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NATIVE_HANDLE_MAX_FDS 1024
#define NATIVE_HANDLE_MAX_INTS 1024

typedef struct native_handle {
    int version; /* sizeof(native_handle_t) */
    int numFds;
    int numInts;
    int data[0]; /* numFds descriptors, then numInts integers */
} native_handle_t;

typedef const native_handle_t* buffer_handle_t;

/* Returns NULL for counts out of range or when memory runs out. */
native_handle_t* native_handle_create(int numFds, int numInts);
/* Closes the descriptors; the handle itself stays allocated. 0 or -errno. */
int native_handle_close(const native_handle_t* h);
/* Frees the handle without closing its descriptors. 0 or -EINVAL. */
int native_handle_delete(native_handle_t* h);
/* A new handle with duplicated descriptors; NULL on failure. */
native_handle_t* native_handle_clone(const native_handle_t* handle);

#ifdef __cplusplus
}
#endif
