#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "device/path.h"

namespace device {

std::string readAtMost(int fd, size_t limit, bool* more) {
    std::string out;
    if (more != nullptr) *more = false;
    // One byte past the limit tells whether there is more; grown as the bytes come, so a file
    // that says it is large but is not costs nothing.
    char chunk[16384];
    for (;;) {
        size_t want = std::min(sizeof(chunk), limit + 1 - out.size());
        ssize_t n = read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
        if (out.size() > limit) {
            out.resize(limit);
            if (more != nullptr) *more = true;
            break;
        }
    }
    return out;
}

}  // namespace device
