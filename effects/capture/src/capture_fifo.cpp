/*
 * Copies 16-bit samples through a fixed ring. Only the read position and the held count are
 * stored, so push derives its write position from both. push and pop shorten a request to what is
 * possible and split a copy that crosses the end of storage.
 */
#include "capture_fifo.h"

#include <string.h>

#include <algorithm>
#include <new>

CaptureFifo* CaptureFifo::create(size_t capacity) {
    auto* fifo = new (std::nothrow) CaptureFifo;
    if (fifo == nullptr) return nullptr;
    fifo->storage = new (std::nothrow) int16_t[capacity]();
    if (fifo->storage == nullptr) {
        delete fifo;
        return nullptr;
    }
    fifo->capacity = capacity;
    return fifo;
}

CaptureFifo::~CaptureFifo() { delete[] storage; }

size_t CaptureFifo::push(const int16_t* samples, size_t n) {
    n = std::min<size_t>(n, space());
    // A zero capacity also returns here, before the modulo below would divide by it.
    if (n == 0) return 0;
    const size_t at = (readIndex + count) % capacity;
    const size_t first = std::min<size_t>(n, capacity - at);
    memcpy(storage + at, samples, first * sizeof(int16_t));
    memcpy(storage, samples + first, (n - first) * sizeof(int16_t));
    count += n;
    return n;
}

size_t CaptureFifo::pop(int16_t* samples, size_t n) {
    n = std::min<size_t>(n, count);
    if (n == 0) return 0;
    const size_t first = std::min<size_t>(n, capacity - readIndex);
    memcpy(samples, storage + readIndex, first * sizeof(int16_t));
    memcpy(samples + first, storage, (n - first) * sizeof(int16_t));
    readIndex = (readIndex + n) % capacity;
    count -= n;
    return n;
}
