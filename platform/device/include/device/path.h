#pragma once
// Where the device's absolute paths live. On the device every path is itself; on the host
// absolute paths are placed under the device root named by NUVEX_ROOT. Without a root they
// resolve into a directory that does not exist, so the host's own /proc, /sys and /dev are
// never touched.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace device {

// The current device root: the one NUVEX_ROOT names when the process first asks, or the one
// made current since.
std::string root();
// Whether the process has a device root at all.
bool hasRoot();
// Makes dir the device root of this process ("" for none) and answers the one before ("" for
// none). Safe while other threads resolve paths. The environment stays as it is: it may not
// change while threads run, so programs started on the root get it in an environment of their
// own (device/test_root.h makes one).
std::string exchangeRoot(std::string dir);

// The folder of the transport's endpoints. No device path reaches into it (the calls below that
// take one refuse with EACCES the folder, what lies in it and any socket), so no caller of a
// service can remove or replace an endpoint; the transport opens it beneath the root itself.
constexpr const char* kEndpointsFolder = "/dev/hwbinder";

// The host path of an absolute device path; relative paths are returned unchanged. A textual
// join: what it names may lead out of the root through a link, so it is for showing a path,
// never for opening one (openDevice and the calls below resolve beneath the root).
std::string path(std::string_view devicePath);

// A descriptor that closes itself.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : mFd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : mFd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return mFd; }
    bool ok() const { return mFd >= 0; }
    int release() {
        int fd = mFd;
        mFd = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int mFd = -1;
};

// Reads fd from where it stands until its end, or until limit bytes were read: answers the bytes
// (nothing when the first read fails). *more tells whether the file holds more than limit from
// there. A node's or a caller's file may be of any size: what a service keeps of it stays bounded.
std::string readAtMost(int fd, size_t limit, bool* more = nullptr);

// How the symbolic links met on the way are taken.
enum class Links {
    kInRoot,   // followed; an absolute target starts again at the directory resolved beneath
    kRefused,  // any link on the way fails the open with ELOOP
};

// Opens path beneath the directory dir as if dir were the root: "." and ".." are taken apart
// by name without climbing above dir, and a link never leads out of it (a link that points
// outside names a missing file). A trailing "/" asks for a directory. O_NOFOLLOW in flags keeps
// the last component from being followed. Answers the descriptor (close-on-exec) or -1 with
// errno.
int openBeneath(int dir, std::string_view path, int flags, mode_t mode = 0,
                Links links = Links::kInRoot);

// The device root as a directory descriptor (O_PATH), or -1.
int openRoot();

// Opens a device path beneath the device root. Callers' paths are device paths too: a relative
// one counts from the device's "/" (a service's working directory); the empty path names
// nothing.
int openDevice(std::string_view devicePath, int flags, mode_t mode = 0);

// What a device file is opened as. Kernel nodes (procfs, sysfs and cgroup files) and stored files
// are regular files; a driver's node is a character device, for which the simulated tree has a
// regular file.
enum class Kind {
    kFile,
    kDriver,
};

// Opens path beneath dir as openBeneath does, without ever waiting on what it finds (a FIFO
// without a peer, a device that waits in its open), and keeps it only when it is of the kind
// expected: anything else fails the open with ENXIO. A directory is left to the kernel, which
// refuses to read or write it (EISDIR). The descriptor then blocks as a plain open's would,
// unless flags ask for O_NONBLOCK. Answers the descriptor (close-on-exec) or -1 with errno.
int openFileBeneath(int dir, std::string_view path, int flags, mode_t mode = 0,
                    Kind kind = Kind::kFile, Links links = Links::kInRoot);
// The same for a device path beneath the device root: how a service opens its device files.
int openFile(std::string_view devicePath, int flags, mode_t mode = 0, Kind kind = Kind::kFile);

// stat of a device path, links followed beneath the root (a link out of it names nothing);
// 0, or -1 with errno.
int statDevice(std::string_view devicePath, struct stat* st);
// Whether a device path names anything, as access(F_OK) would.
bool existsDevice(std::string_view devicePath);
// Removes what a device path names as remove() does: a link itself, never its target, and a
// folder only when empty. 0, or -1 with errno.
int removeDevice(std::string_view devicePath);

// A name in a directory, for the calls that act on a name rather than on an open file
// (unlinkat, mkdirat, renameat, fstatat): the directory holding the path's last component,
// opened beneath the root, and that component. The root itself is its own "." .
struct Entry {
    Fd dir;
    std::string name;
};

// The entry of path beneath dir (as openBeneath resolves it); false with errno when the
// directory holding it cannot be opened.
bool entryBeneath(int dir, std::string_view path, Entry* out, Links links = Links::kInRoot);
// The entry of a device path (as openDevice resolves it).
bool deviceEntry(std::string_view devicePath, Entry* out);

// Makes the folder a device path names and the folders above it that are missing, each
// beneath the root as deviceEntry resolves it. True when the folder is there afterwards.
bool makeDirectories(std::string_view devicePath, mode_t mode = 0755);

}  // namespace device
