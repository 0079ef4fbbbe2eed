/*
 * Allocates, closes, frees and duplicates native handles: one block with a header, then the
 * descriptors, then plain integers. Closing and freeing are separate steps, and closing comes
 * first because the descriptor numbers live in the block.
 */
#include <cutils/native_handle.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {

native_handle_t* native_handle_create(int numFds, int numInts) {
    if (numFds < 0 || numInts < 0 || numFds > NATIVE_HANDLE_MAX_FDS ||
        numInts > NATIVE_HANDLE_MAX_INTS) {
        errno = EINVAL;
        return nullptr;
    }
    size_t size = sizeof(native_handle_t) + sizeof(int) * static_cast<size_t>(numFds + numInts);
    auto* h = static_cast<native_handle_t*>(malloc(size));
    if (h == nullptr) return nullptr;
    memset(h, 0, size);
    h->version = sizeof(native_handle_t);
    h->numFds = numFds;
    h->numInts = numInts;
    return h;
}

int native_handle_close(const native_handle_t* h) {
    // The version holds the header's size, so a block with another layout is refused before its
    // counts are used.
    if (h == nullptr || h->version != sizeof(native_handle_t)) return -EINVAL;
    int saved = errno;
    for (int i = 0; i < h->numFds; ++i) close(h->data[i]);
    // The result of close is ignored, and errno is put back so that cleanup does not hide an
    // earlier error.
    errno = saved;
    return 0;
}

int native_handle_delete(native_handle_t* h) {
    if (h == nullptr) return 0;
    if (h->version != sizeof(native_handle_t)) return -EINVAL;
    free(h);
    return 0;
}

native_handle_t* native_handle_clone(const native_handle_t* handle) {
    if (handle == nullptr) return nullptr;
    native_handle_t* clone = native_handle_create(handle->numFds, handle->numInts);
    if (clone == nullptr) return nullptr;
    for (int i = 0; i < handle->numFds; ++i) {
        clone->data[i] = fcntl(handle->data[i], F_DUPFD_CLOEXEC, 0);
        if (clone->data[i] < 0) {
            // Only the first i descriptors were duplicated; the lowered count keeps close from
            // touching the failed slot and those after it.
            clone->numFds = i;
            native_handle_close(clone);
            native_handle_delete(clone);
            return nullptr;
        }
    }
    memcpy(&clone->data[handle->numFds], &handle->data[handle->numFds],
           sizeof(int) * static_cast<size_t>(handle->numInts));
    return clone;
}

}  // extern "C"
