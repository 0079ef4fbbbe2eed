#include <device/path.h>
#include <errno.h>
#include <fcntl.h>
#include <standin/record.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace standin {

namespace {

// Appends and trims of this process take turns: a line written to a file being replaced
// would be lost with it.
std::mutex gFileLock;

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string parentOf(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos || slash == 0 ? "/" : std::string(path.substr(0, slash));
}

// Replaces the file by its latest whole lines within keep bytes. They are written aside and
// renamed over it, so that a reader finds either the old file or the new one.
void trim(const device::Entry& e, int fd, off_t size, size_t keep) {
    // One byte before them tells whether the bytes kept start with a whole line.
    size_t want = std::min(static_cast<size_t>(size), keep + 1);
    std::string tail(want, '\0');
    if (pread(fd, tail.data(), want, size - static_cast<off_t>(want)) !=
        static_cast<ssize_t>(want)) {
        return;
    }
    size_t newline = tail.find('\n');
    size_t from = newline == std::string::npos ? tail.size() : newline + 1;
    std::string aside = "." + e.name + ".new";
    unlinkat(e.dir.get(), aside.c_str(), 0);
    device::Fd out(device::openFileBeneath(e.dir.get(), aside, O_WRONLY | O_CREAT | O_EXCL, 0644,
                                           device::Kind::kFile, device::Links::kRefused));
    if (!out.ok()) return;
    if (!writeAll(out.get(), tail.data() + from, tail.size() - from) ||
        renameat(e.dir.get(), aside.c_str(), e.dir.get(), e.name.c_str()) != 0) {
        unlinkat(e.dir.get(), aside.c_str(), 0);
    }
}

}  // namespace

bool appendLine(std::string_view devicePath, std::string_view line, size_t maxBytes) {
    std::string text(line.substr(0, maxBytes / 4));
    text += '\n';
    std::lock_guard<std::mutex> hold(gFileLock);
    device::Entry e;
    if (!device::deviceEntry(devicePath, &e)) {
        if (!device::makeDirectories(parentOf(devicePath)) ||
            !device::deviceEntry(devicePath, &e)) {
            return false;
        }
    }
    device::Fd fd(device::openFileBeneath(e.dir.get(), e.name, O_RDWR | O_APPEND | O_CREAT, 0644));
    if (!fd.ok() || !writeAll(fd.get(), text.data(), text.size())) return false;
    struct stat st;
    if (fstat(fd.get(), &st) == 0 && static_cast<size_t>(st.st_size) > maxBytes) {
        trim(e, fd.get(), st.st_size, maxBytes / 2);
    }
    return true;
}

}  // namespace standin
