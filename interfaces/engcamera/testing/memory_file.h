#pragma once
// Camera buffers for tests: a file in memory behind a native handle of one descriptor.

#include <cutils/native_handle.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace engcamera_testing {

struct MemoryFile {
    explicit MemoryFile(const std::string& content) : fd(memfd_create("camera", 0)) {
        if (fd >= 0 &&
            write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            close(fd);
            fd = -1;
        }
        handle = native_handle_create(1, 0);
        handle->data[0] = fd;
    }
    ~MemoryFile() {
        native_handle_delete(handle);
        if (fd >= 0) close(fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd;
    native_handle_t* handle;
};

// What the first descriptor of a handle holds, read from its start.
inline std::string contentOf(const native_handle_t* h) {
    if (h == nullptr || h->numFds < 1) return "<no handle>";
    char buf[256];
    ssize_t n = pread(h->data[0], buf, sizeof(buf), 0);
    return n < 0 ? "<unreadable>" : std::string(buf, static_cast<size_t>(n));
}

}  // namespace engcamera_testing
