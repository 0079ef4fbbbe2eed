// Resolution beneath a directory: the kernel's own where it has it (openat2 with
// RESOLVE_IN_ROOT), else a walk one component at a time that never follows a link blindly.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "device/path.h"
#include "device/walk.h"
#include "parts.h"

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace device {

namespace {

// As many links as the kernel follows in one resolution.
constexpr int kMaxLinks = 40;

std::atomic<bool> gNoOpenat2{false};

bool takesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

std::string joined(const Parts& parts) {
    std::string out;
    for (std::string_view name : parts.names) {
        if (!out.empty()) out += '/';
        out.append(name);
    }
    if (out.empty()) return ".";
    if (parts.directory) out += '/';
    return out;
}

// The walk's state: the directories from the start down to where it stands, so ".." steps
// back without ever leaving the start, and the names still to go.
class Walk {
  public:
    explicit Walk(Links links) : mLinks(links) {}

    int run(int dir, const Parts& parts, int flags, mode_t mode) {
        mStack.emplace_back(openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!mStack.back().ok()) return -1;
        for (std::string_view name : parts.names) mTodo.emplace_back(name);
        // With O_EXCL a created name is never followed, as the kernel has it.
        bool follow = (flags & O_NOFOLLOW) == 0 && !((flags & O_CREAT) && (flags & O_EXCL));
        while (!mTodo.empty()) {
            std::string name = std::move(mTodo.front());
            mTodo.pop_front();
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                if (mStack.size() > 1) mStack.pop_back();
                continue;
            }
            int at = mStack.back().get();
            if (!mTodo.empty() || parts.directory) {
                if (!step(at, name)) return -1;
                continue;
            }
            int fd = openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            int saved = errno;
            if (!follow || !isLink(at, name, fd)) {
                errno = saved;
                return fd;
            }
            if (fd >= 0) close(fd);
            if (!splice(at, name)) return -1;
        }
        return openat(mStack.back().get(), ".", flags | O_CLOEXEC, mode);
    }

  private:
    // Goes down into the directory name, or takes in the link it is.
    bool step(int at, const std::string& name) {
        Fd next(openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!next.ok() || fstat(next.get(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) return splice(at, name);
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        mStack.push_back(std::move(next));
        return true;
    }

    // Whether the last component is a link (fd: what the open without following gave).
    static bool isLink(int at, const std::string& name, int fd) {
        struct stat st;
        if (fd >= 0) return fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
        return fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }

    // Puts the link's target in front of the names still to go; an absolute target starts
    // again at the start.
    bool splice(int at, const std::string& name) {
        if (mLinks == Links::kRefused || ++mHops > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        std::string target(PATH_MAX, '\0');
        ssize_t n = readlinkat(at, name.c_str(), target.data(), target.size());
        if (n < 0) return false;
        target.resize(static_cast<size_t>(n));
        if (target.empty()) {
            errno = ENOENT;
            return false;
        }
        if (target.front() == '/') mStack.resize(1);
        std::vector<std::string> names;
        for (size_t from = 0; from <= target.size();) {
            size_t end = target.find('/', from);
            if (end == std::string::npos) end = target.size();
            names.push_back(target.substr(from, end - from));
            from = end + 1;
        }
        mTodo.insert(mTodo.begin(), names.begin(), names.end());
        return true;
    }

    Links mLinks;
    int mHops = 0;
    std::vector<Fd> mStack;
    std::deque<std::string> mTodo;
};

int walkParts(int dir, const Parts& parts, int flags, mode_t mode, Links links) {
    return Walk(links).run(dir, parts, flags, takesMode(flags) ? mode : 0);
}

int openParts(int dir, const Parts& parts, int flags, mode_t mode, Links links) {
    if (!gNoOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.mode = takesMode(flags) ? mode : 0;
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        if (links == Links::kRefused) how.resolve |= RESOLVE_NO_SYMLINKS;
        std::string path = joined(parts);
        for (int tries = 0;; ++tries) {
            long fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof(how));
            if (fd >= 0) return static_cast<int>(fd);
            // The kernel asks for another try when a rename raced a "..".
            if (errno == EAGAIN && tries < 16) continue;
            if (errno != ENOSYS) return -1;
            gNoOpenat2.store(true, std::memory_order_relaxed);
            break;
        }
    }
    return walkParts(dir, parts, flags, mode, links);
}

}  // namespace

int walkBeneath(int dir, std::string_view path, int flags, mode_t mode, Links links) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    return walkParts(dir, partsOf(path), flags, mode, links);
}

int openBeneath(int dir, std::string_view path, int flags, mode_t mode, Links links) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    return openParts(dir, partsOf(path), flags, mode, links);
}

int openRoot() { return open(root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The endpoints' folder beneath the root, when there is one.
bool endpointsFolder(int rootDir, struct stat* out) {
    Fd dir(openBeneath(rootDir, kEndpointsFolder, O_PATH | O_DIRECTORY, 0, Links::kRefused));
    return dir.ok() && fstat(dir.get(), out) == 0;
}

// Whether what a caller's path led to is the transport's: its folder, or an endpoint.
bool transports(int rootDir, int fd) {
    struct stat st, folder;
    if (fstat(fd, &st) != 0) return false;
    if (S_ISSOCK(st.st_mode)) return true;
    return S_ISDIR(st.st_mode) && endpointsFolder(rootDir, &folder) && sameFile(st, folder);
}

// fd, unless it is the transport's.
int callers(int rootDir, int fd) {
    if (fd >= 0 && transports(rootDir, fd)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// The entry of a caller's path, unless it is the endpoints' folder or lies in it.
bool callersEntry(int rootDir, std::string_view devicePath, Entry* out) {
    if (!entryBeneath(rootDir, devicePath, out)) return false;
    struct stat dir, folder, entry;
    if (endpointsFolder(rootDir, &folder) && fstat(out->dir.get(), &dir) == 0 &&
        (sameFile(dir, folder) ||
         (fstatat(out->dir.get(), out->name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameFile(entry, folder)))) {
        out->dir.reset();
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

int openDevice(std::string_view devicePath, int flags, mode_t mode) {
    Fd rootDir(openRoot());
    return rootDir.ok()
               ? callers(rootDir.get(), openBeneath(rootDir.get(), devicePath, flags, mode))
               : -1;
}

namespace {

bool isKind(mode_t mode, Kind kind) {
    if (S_ISREG(mode) || S_ISDIR(mode)) return true;
    return kind == Kind::kDriver && S_ISCHR(mode);
}

}  // namespace

int openFileBeneath(int dir, std::string_view path, int flags, mode_t mode, Kind kind,
                    Links links) {
    Fd fd(openBeneath(dir, path, flags | O_NONBLOCK | O_NOCTTY, mode, links));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0) return -1;
    if (!isKind(st.st_mode, kind)) {
        errno = ENXIO;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0) {
        int status = fcntl(fd.get(), F_GETFL);
        if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
    }
    return fd.release();
}

int openFile(std::string_view devicePath, int flags, mode_t mode, Kind kind) {
    Fd rootDir(openRoot());
    return rootDir.ok() ? callers(rootDir.get(),
                                  openFileBeneath(rootDir.get(), devicePath, flags, mode, kind))
                        : -1;
}

int statDevice(std::string_view devicePath, struct stat* st) {
    Fd fd(openDevice(devicePath, O_PATH));
    return fd.ok() ? fstat(fd.get(), st) : -1;
}

bool existsDevice(std::string_view devicePath) { return Fd(openDevice(devicePath, O_PATH)).ok(); }

int removeDevice(std::string_view devicePath) {
    Entry e;
    struct stat st;
    if (!deviceEntry(devicePath, &e) ||
        fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    return unlinkat(e.dir.get(), e.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

bool entryBeneath(int dir, std::string_view path, Entry* out, Links links) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    Parts parts = partsOf(path);
    if (parts.names.empty()) {
        out->name = ".";
    } else {
        out->name = std::string(parts.names.back());
        parts.names.pop_back();
    }
    parts.directory = true;
    out->dir = Fd(openParts(dir, parts, O_PATH | O_DIRECTORY, 0, links));
    return out->dir.ok();
}

bool deviceEntry(std::string_view devicePath, Entry* out) {
    Fd rootDir(openRoot());
    return rootDir.ok() && callersEntry(rootDir.get(), devicePath, out);
}

bool makeDirectories(std::string_view devicePath, mode_t mode) {
    Fd rootDir(openRoot());
    if (!rootDir.ok()) return false;
    Parts parts = partsOf(devicePath);
    std::string prefix;
    for (std::string_view name : parts.names) {
        prefix.append("/").append(name);
        Entry e;
        if (!callersEntry(rootDir.get(), prefix, &e)) return false;
        if (mkdirat(e.dir.get(), e.name.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // What is there may be a file, or a link that leads nowhere.
    return Fd(callers(rootDir.get(),
                      openBeneath(rootDir.get(), devicePath.empty() ? "/" : devicePath,
                                  O_PATH | O_DIRECTORY)))
        .ok();
}

}  // namespace device
