#pragma once
// What the transmessage tests do to the file systems beneath the records: a ramfs, which keeps no
// user attributes, no birth time and no generation, and a file or folder that no one may change.

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace transmessage_testing {

// A ramfs mounted at a host folder while it lives (mounting takes root).
struct Ramfs {
    explicit Ramfs(std::string at) : dir(std::move(at)) {
        mounted = mount("ramfs", dir.c_str(), "ramfs", 0, "mode=0755") == 0;
        error = errno;
    }
    ~Ramfs() {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
    }
    Ramfs(const Ramfs&) = delete;
    Ramfs& operator=(const Ramfs&) = delete;

    std::string dir;
    bool mounted = false;
    int error = 0;
};

// The file or folder at a host path made immutable while it lives: nothing in it or of it
// changes, whoever asks, until it goes. made tells whether its file system took the flag.
struct Immutable {
    explicit Immutable(std::string at) : path(std::move(at)) { made = set(true); }
    ~Immutable() { release(); }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    void release() {
        if (made) made = !set(false);
    }

    std::string path;
    bool made = false;

  private:
    bool set(bool on) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) close(fd);
        return done;
    }
};

}  // namespace transmessage_testing
