#pragma once
// Ring buffer of 16-bit samples between the host's buffers and the encoder's blocks.

#include <stddef.h>
#include <stdint.h>

struct CaptureFifo {
    uint64_t readIndex = 0;
    uint64_t count = 0;
    uint64_t capacity = 0;
    int16_t* storage = nullptr;

    // Null when the storage cannot be had. The storage starts zero-filled.
    static CaptureFifo* create(size_t capacity);
    ~CaptureFifo();

    size_t space() const { return capacity - count; }
    // Each moves at most what fits (push) or what is held (pop), and answers how many samples.
    size_t push(const int16_t* samples, size_t n);
    size_t pop(int16_t* samples, size_t n);
};
