#pragma once
// The "earprotect" legacy module: a device that streams the audio it protects the ear from.

#include <hardware/hardware.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EARPROTECT_HARDWARE_MODULE_ID "earprotect"

typedef struct earprotect_device {
    struct hw_device_t common;
    /* 0 on success. */
    int (*start)(struct earprotect_device* dev);
    int (*stop)(struct earprotect_device* dev);
    /* Fills length bytes of buffer from the stream: the count read, or a negative errno value. */
    int (*read)(struct earprotect_device* dev, void* buffer, int32_t length);
    /* The size in bytes of the buffer a read fills. */
    int (*get_buffer_size)(struct earprotect_device* dev);
} earprotect_device_t;

#ifdef __cplusplus
}
#endif
