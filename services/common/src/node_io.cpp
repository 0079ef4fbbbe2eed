/*
 * Does one open, seek and read of a node and closes the descriptor on each way out after a
 * successful open; a failed step is logged and gives -1.
 */
#include <device/path.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <service_common/node_io.h>
#include <string.h>
#include <unistd.h>

int32_t readNodeOnce(const char* tag, const char* path, int32_t offset, void* buffer,
                     int32_t size) {
    int fd = device::openFile(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_DEBUG, tag, "open %s failed! err:%s", path,
                            strerror(errno));
        return -1;
    }
    if (lseek(fd, offset, SEEK_SET) < 0) {
        __android_log_print(ANDROID_LOG_DEBUG, tag, "read failed! size:%d", -1);
        close(fd);
        return -1;
    }
    // A negative size becomes a failure here, as the cast to size_t would make it a huge length.
    ssize_t count = size < 0 ? -1 : read(fd, buffer, static_cast<size_t>(size));
    if (count < 0) {
        __android_log_print(ANDROID_LOG_DEBUG, tag, "read no content! size:%d", -1);
        close(fd);
        return -1;
    }
    close(fd);
    return static_cast<int32_t>(count);
}
