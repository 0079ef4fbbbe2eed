#define LOG_TAG "TransmessgeService"

#include "TransmessgeFiles.h"

#include <cutils/properties.h>
#include <device/path.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#define DEBUG_LOG(...)                        \
    do {                                      \
        if (isLogOpend()) ALOGD(__VA_ARGS__); \
    } while (0)

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

namespace {

using device::Entry;
using device::Fd;

// Callers may name a FIFO: never let an open wait on it, the pool has one thread.
constexpr int kCallerFlags = O_NONBLOCK;

// Writes on after short writes until every byte is stored or a write fails: answers the bytes
// stored, or -1 when not one was.
ssize_t writeSome(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    size_t stored = 0;
    while (stored < size) {
        ssize_t n = write(fd, at + stored, size - stored);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return stored > 0 ? static_cast<ssize_t>(stored) : -1;
        stored += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(stored);
}

bool writeAll(int fd, const void* data, size_t size) {
    return size == 0 || writeSome(fd, data, size) == static_cast<ssize_t>(size);
}

enum class Stored { kWhole, kOpenFailed, kWriteFailed };

constexpr char kOwnPrefix[] = ".tmsg-";

// Gives *name one of the service's own names, short whatever the target's length, until make
// takes one that is free.
template <typename Make>
bool ownName(std::string* name, Make make) {
    static std::atomic<unsigned> counter{0};
    for (int tries = 0; tries < 100; ++tries) {
        *name = kOwnPrefix + std::to_string(getpid()) + "-" + std::to_string(counter++);
        if (make(name->c_str())) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Whether name is one of the service's own names (".tmsg-<pid>-<n>"); *pid is the process that
// made it.
bool isOwnName(const char* name, pid_t* pid) {
    if (strncmp(name, kOwnPrefix, sizeof(kOwnPrefix) - 1) != 0) return false;
    const char* at = name + sizeof(kOwnPrefix) - 1;
    long long value = 0;
    const char* digits = at;
    for (; *at >= '0' && *at <= '9' && at - digits < 10; ++at) value = value * 10 + (*at - '0');
    if (at == digits || *at != '-' || value <= 0 || value > INT_MAX) return false;
    const char* counter = ++at;
    while (*at >= '0' && *at <= '9') ++at;
    *pid = static_cast<pid_t>(value);
    return at != counter && *at == '\0';
}

// Whether what the process pid left may go: it no longer runs, or it is an earlier process
// that had this one's pid (this process has left nothing yet when it starts).
bool leftBehind(pid_t pid, bool starting) {
    if (starting && pid == getpid()) return true;
    return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes dir's entry name when it is a leftover file of the service's own.
void removeIfLeftBehind(int dir, const char* name, bool starting) {
    pid_t pid = 0;
    struct stat st;
    if (isOwnName(name, &pid) && leftBehind(pid, starting) &&
        fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        unlinkat(dir, name, 0);
    }
}

// A replaced record may end without a newline, as its caller wrote it. The record then notes
// where its whole content ends, so that an append tells it from a record cut short by a writer
// stopped half way. Where the file system keeps no such note, a record that does not end in a
// newline counts as cut short.
constexpr char kWholeNote[] = "user.tmsg.whole";

void noteWhole(int fd, size_t size) {
    std::string end = std::to_string(size);
    fsetxattr(fd, kWholeNote, end.data(), end.size(), 0);
}

// Where the record's content was last noted whole, or 0.
off_t notedWhole(int fd) {
    char text[24];
    ssize_t n = fgetxattr(fd, kWholeNote, text, sizeof(text) - 1);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* rest = nullptr;
    long long end = strtoll(text, &rest, 10);
    return *rest == '\0' && end > 0 ? static_cast<off_t>(end) : 0;
}

bool fill(int fd, const void* data, size_t size, mode_t mode, bool record) {
    if (fchmod(fd, mode) != 0 || !writeAll(fd, data, size)) return false;
    if (record && size > 0 && static_cast<const char*>(data)[size - 1] != '\n') noteWhole(fd, size);
    return fsync(fd) == 0;
}

// Gives the entry name of dir a whole new content of the given mode. The content goes into a
// file that no listing shows, unnamed where the file system allows it, and takes the name only
// once it is stored whole and flushed: a write that fails, or a process killed half way, leaves
// the old content as it was and nothing beside it. A record's content is noted whole.
Stored replaceWhole(int dir, const std::string& name, const void* data, size_t size, mode_t mode,
                    bool record) {
    std::string temp;
    Fd fd(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd.ok()) {
        if (!fill(fd.get(), data, size, mode, record)) return Stored::kWriteFailed;
        // Linking an unnamed file in takes a right the service may lack: then the content is
        // written once more, under a name of the service's own.
        auto link = [&](const char* n) { return linkat(fd.get(), "", dir, n, AT_EMPTY_PATH) == 0; };
        if (!ownName(&temp, link)) fd.reset();
    }
    if (!fd.ok()) {
        auto create = [&](const char* n) {
            fd.reset(openat(dir, n, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            return fd.ok();
        };
        if (!ownName(&temp, create)) return Stored::kOpenFailed;
        if (!fill(fd.get(), data, size, mode, record)) {
            int saved = errno;
            unlinkat(dir, temp.c_str(), 0);
            errno = saved;
            return Stored::kWriteFailed;
        }
    }
    if (renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        int saved = errno;
        unlinkat(dir, temp.c_str(), 0);
        errno = saved;
        return Stored::kWriteFailed;
    }
    return Stored::kWhole;
}

// A save that rotated the record and then could not store it puts the full file back under the
// record's name, over the new one, and the older generation kept aside back under the "pre_"
// name: the record is left as the save found it.
void undoRotation(int dir, const std::string& name, const std::string& aside) {
    std::string preName = "pre_" + name;
    if (renameat(dir, preName.c_str(), dir, name.c_str()) != 0) {
        ALOGE("rename back fail, err:%s", strerror(errno));
    } else if (!aside.empty() && renameat(dir, aside.c_str(), dir, preName.c_str()) != 0) {
        ALOGE("rename back fail, err:%s", strerror(errno));
    }
}

// Where the last whole record of the file ends: past the last newline, or where a replace noted
// its content whole, whichever comes later. What follows is a record cut short by a writer
// stopped half way, never answered as stored. -1 when the file cannot be read.
off_t wholeRecordsEnd(int fd, off_t end) {
    const off_t size = end;
    off_t noted = -1;  // looked up only for a file that does not end in a newline
    char chunk[4096];
    // Most often the last byte tells.
    for (size_t want = 1; end > 0; want = sizeof(chunk)) {
        size_t n = static_cast<size_t>(std::min<off_t>(end, static_cast<off_t>(want)));
        if (pread(fd, chunk, n, end - static_cast<off_t>(n)) != static_cast<ssize_t>(n)) return -1;
        for (size_t i = n; i-- > 0;) {
            if (chunk[i] == '\n') return std::max(noted, end - static_cast<off_t>(n - i - 1));
        }
        end -= static_cast<off_t>(n);
        if (noted < 0) {
            noted = notedWhole(fd);
            if (noted > size) noted = 0;  // a note of content that has since been cut
        }
        if (end <= noted) return noted;
    }
    return std::max<off_t>(noted, 0);
}

// The entry of a record: the name's folder, resolved beneath the record directory without
// following any link, and the file's own name.
bool recordEntry(const char* directory, const char* name, Entry* e) {
    Fd dir(device::openDevice(directory, O_PATH | O_DIRECTORY));
    return dir.ok() && device::entryBeneath(dir.get(), name, e, device::Links::kRefused);
}

// Opens a record file: never through a link, never waiting on what is there, and only when it
// is a regular file.
int openRecord(const Entry& e, int flags, mode_t mode = 0) {
    return device::openFileBeneath(e.dir.get(), e.name, flags | O_NOFOLLOW | O_CLOEXEC, mode,
                                   device::Kind::kFile, device::Links::kRefused);
}

// Folders of the record area looked into for leftovers when the service starts, at most.
constexpr size_t kMaxSweptFolders = 1024;

}  // namespace

bool isLogOpend() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("persist.sys.usage.debug", value, "false");
    return strstr(value, "true") != nullptr;
}

bool isRecordName(const char* name) {
    if (name[0] == '/') return false;
    for (const char* at = name;;) {
        const char* end = strchrnul(at, '/');
        size_t length = static_cast<size_t>(end - at);
        if (length == 2 && at[0] == '.' && at[1] == '.') return false;
        // The last name is the record's file: neither a folder's "." nor nothing.
        if (*end == '\0') return length > 1 || (length == 1 && at[0] != '.');
        at = end + 1;
    }
}

int writeinterface_file(const char* directory, const char* name, const char* data, bool append) {
    umask(0);
    std::string path = std::string(directory) + name;
    if (path.size() > kMaxRecordPath) {
        ALOGE("invalid path, bigger than 256 bytes");
        return -1;
    }
    size_t size = strlen(data);
    Entry e;
    if (!recordEntry(directory, name, &e)) {
        ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
        return -1;
    }
    if (!append) {
        // A replaced record keeps its mode; a link would carry the record out of its folder.
        struct stat st;
        mode_t mode = 0664;
        if (fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) {
                errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : ENXIO;
                ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
                return -1;
            }
            mode = st.st_mode & 07777;
        }
        Stored stored = replaceWhole(e.dir.get(), e.name, data, size, mode, /*record=*/true);
        if (stored == Stored::kOpenFailed) {
            ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
        } else if (stored == Stored::kWriteFailed) {
            ALOGE("write failed! size:%d", -1);
        }
        return stored == Stored::kWhole ? static_cast<int>(size) : -1;
    }

    // Read as well: a record cut short at the end is looked for before appending.
    const int flags = O_RDWR | O_CREAT | O_APPEND;
    Fd fd(openRecord(e, flags, 0600));
    if (!fd.ok()) {
        ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
        return -1;
    }
    off_t end = lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return -1;
    bool rotated = false;
    std::string aside;  // the older generation, kept until the record is stored
    if (end >= kRotateSize) {
        ALOGE("the file bigger than 0.75M, rename the file ,and create new one");
        fd.reset();
        if (clearOldDataFile(e.dir.get(), path, &aside)) {
            rotated = true;
            fd.reset(openRecord(e, flags, 0600));
            end = 0;
        }
        if (!fd.ok()) {
            ALOGE("fd null");
            if (rotated) undoRotation(e.dir.get(), e.name, aside);
            return -1;
        }
    } else {
        off_t whole = wholeRecordsEnd(fd.get(), end);
        if (whole != end) {
            ALOGE("%s ends in a record cut short, cut back to %d", path.c_str(),
                  static_cast<int>(whole));
            if (whole < 0 || ftruncate(fd.get(), whole) != 0) {
                ALOGE("write failed! size:%d", -1);
                return -1;
            }
            end = whole;
        }
    }
    // The record and its newline are stored whole or not at all: a record cut short is cut
    // off again, so the next one never runs on from half a line.
    std::string line = std::string(data, size) + '\n';
    if (!writeAll(fd.get(), line.data(), line.size())) {
        int saved = errno;
        if (ftruncate(fd.get(), end) != 0) ALOGE("ftruncate failed! err:%s", strerror(errno));
        ALOGE("write failed! size:%d", -1);
        if (rotated) undoRotation(e.dir.get(), e.name, aside);
        errno = saved;
        return -1;
    }
    fsync(fd.get());
    if (!aside.empty()) unlinkat(e.dir.get(), aside.c_str(), 0);
    return static_cast<int>(size);
}

bool clearOldDataFile(int dir, const std::string& path, std::string* aside) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        ALOGE("invalid file path");
        return false;
    }
    std::string fileName = path.substr(slash + 1);
    std::string preName = "pre_" + fileName;
    DEBUG_LOG("preFilePath  : %s, filename : %s", (path.substr(0, slash + 1) + preName).c_str(),
              fileName.c_str());
    // The older generation goes only once the new record is stored: until then it is kept
    // aside under a name of the service's own, which a restart clears should the service die.
    aside->clear();
    struct stat st;
    if (fstatat(dir, preName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        auto keep = [&](const char* n) {
            return renameat2(dir, preName.c_str(), dir, n, RENAME_NOREPLACE) == 0;
        };
        if (S_ISDIR(st.st_mode) || !ownName(aside, keep)) {
            aside->clear();
            unlinkat(dir, preName.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
        }
    }
    if (renameat(dir, fileName.c_str(), dir, preName.c_str()) != 0) {
        ALOGE("rename fail");
        if (!aside->empty() && renameat(dir, aside->c_str(), dir, preName.c_str()) == 0) {
            aside->clear();
        }
        return false;
    }
    DEBUG_LOG("rename success");
    return true;
}

std::vector<uint8_t> readinterface_data(const char* directory, const char* name) {
    std::string path = std::string(directory) + name;
    DEBUG_LOG("READ file path : %s", path.c_str());
    Entry e;
    Fd fd(recordEntry(directory, name, &e) ? openRecord(e, O_RDONLY) : -1);
    if (!fd.ok()) {
        ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
        return {};
    }
    off_t size = lseek(fd.get(), 0, SEEK_END);
    ALOGD("file size : %d", static_cast<int>(size));
    if (size < 0 || size >= kRotateSize) {
        ALOGE("read failed! size:%d", static_cast<int>(size));
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    ssize_t count =
        lseek(fd.get(), 0, SEEK_SET) == 0 ? read(fd.get(), bytes.data(), bytes.size()) : -1;
    DEBUG_LOG("read size : %d", static_cast<int>(count));
    if (count < 0) {
        ALOGE("read no content! size:%d", -1);
        return {};
    }
    bytes.resize(static_cast<size_t>(count));
    DEBUG_LOG("vector SIZE : %lu", static_cast<unsigned long>(bytes.size()));
    return bytes;
}

int readInterface(const char* path, int32_t offset, std::vector<uint8_t>* out, int32_t length) {
    out->clear();
    Fd fd(device::openDevice(path, O_RDONLY | kCallerFlags));
    if (!fd.ok()) {
        ALOGE("open %s failed! err:%s", path, strerror(errno));
        return -1;
    }
    off_t fileSize = lseek(fd.get(), 0, SEEK_END);
    if (offset < 0 || length < 0 || fileSize < 0 || offset >= fileSize) {
        ALOGE("%s offset bigger than file size, just return", "readInterface");
        return -1;
    }
    off_t wanted = length;
    if (offset + wanted > fileSize) {
        ALOGD("%s offset + length bigger than file size, just read to the end", "readInterface");
        wanted = fileSize - offset;
    }
    // Sized by what the file holds, never by the caller's length alone.
    out->resize(static_cast<size_t>(wanted));
    ssize_t count =
        lseek(fd.get(), offset, SEEK_SET) == offset ? read(fd.get(), out->data(), out->size()) : -1;
    DEBUG_LOG("file: %s, readSize: %d, offset: %d, length: %d, fileSize: %d", path,
              static_cast<int>(count), offset, length, static_cast<int>(fileSize));
    out->resize(count < 0 ? 0 : static_cast<size_t>(count));
    return count < 0 ? -1 : static_cast<int>(count);
}

std::vector<uint8_t> getFileListVector(const std::string& root, bool recursive) {
    std::vector<uint8_t> names;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        std::string dir = pending.back();
        pending.pop_back();
        Fd fd(device::openDevice(dir, O_RDONLY | O_DIRECTORY | kCallerFlags));
        DIR* d = fd.ok() ? fdopendir(fd.get()) : nullptr;
        if (d == nullptr) {
            ALOGE("%s failed to open dir %s", "getFileListVector", dir.c_str());
            break;
        }
        fd.release();
        while (dirent* entry = readdir(d)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
                }
            }
            std::string full = dir + "/" + entry->d_name;
            pid_t pid;
            if (type == DT_DIR && recursive) {
                pending.push_back(full);
            } else if (type == DT_REG && isOwnName(entry->d_name, &pid)) {
                // A replace's file on its way to its name is no caller's file.
                removeIfLeftBehind(dirfd(d), entry->d_name, false);
            } else if (type == DT_REG) {
                std::string name = full.substr(root.size());
                DEBUG_LOG("%s fileName: %s", "getFileListVector", name.c_str());
                names.insert(names.end(), name.begin(), name.end());
                names.push_back('#');
            }
        }
        closedir(d);
    }
    return names;
}

int32_t saveCallerFile(const char* path, int32_t offset, bool append, const uint8_t* data,
                       int32_t length) {
    DEBUG_LOG(" %s filePath.length:%zu, filePath:%s", "saveVoskFile", strlen(path), path);
    if (offset == 0 && !append && Fd(device::openDevice(path, O_PATH)).ok()) {
        // The whole content changes: the old one stays until the new one is complete.
        Entry e;
        Stored stored =
            device::deviceEntry(path, &e)
                ? replaceWhole(e.dir.get(), e.name, data, static_cast<size_t>(length), 0664,
                               /*record=*/false)
                : Stored::kOpenFailed;
        if (stored == Stored::kOpenFailed) {
            ALOGE("%s open %s failed", "saveVoskFile", path);
            return -1;
        }
        int32_t count = stored == Stored::kWhole ? length : -1;
        DEBUG_LOG("%s save size:%d, request size:%d", "saveVoskFile", count, length);
        return count;
    }
    Fd fd(device::openDevice(path, O_WRONLY | O_CREAT | kCallerFlags, 0664));
    if (!fd.ok()) {
        ALOGE("%s open %s failed", "saveVoskFile", path);
        return -1;
    }
    off_t end = lseek(fd.get(), 0, SEEK_END);
    if (!append && offset < end) {
        lseek(fd.get(), offset, SEEK_SET);
    } else if (!append) {
        ALOGD("%s offset bigger than file size, move the position to the end", "saveVoskFile");
    }
    // As one write would: what was stored, even when the device took only part of it.
    int32_t count = static_cast<int32_t>(writeSome(fd.get(), data, static_cast<size_t>(length)));
    DEBUG_LOG("%s save size:%d, request size:%d", "saveVoskFile", count, length);
    return count;
}

int32_t callerFileSize(const char* path) {
    Fd fd(device::openDevice(path, O_RDONLY | kCallerFlags));
    if (!fd.ok()) return -1;
    off_t end = lseek(fd.get(), 0, SEEK_END);
    // A size past the int32 range would read as a wrong, maybe negative, size.
    int32_t size = end < 0 || end > INT32_MAX ? -1 : static_cast<int32_t>(end);
    DEBUG_LOG("%s result size : %d", "getFileSize", size);
    return size;
}

bool deleteCallerFile(const char* path) {
    Entry e;
    struct stat st;
    if (!device::deviceEntry(path, &e) ||
        fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ALOGE("file not exist's, no need to delete");
        return true;
    }
    if (unlinkat(e.dir.get(), e.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        ALOGE("file delete failed");
        return false;
    }
    return true;
}

bool makeCallerDir(const char* path) {
    Fd there(device::openDevice(path, O_PATH));
    if (there.ok() && faccessat(there.get(), "", R_OK | W_OK, AT_EMPTY_PATH) == 0) return true;
    Entry e;
    if (!device::deviceEntry(path, &e) || mkdirat(e.dir.get(), e.name.c_str(), 0775) != 0) {
        ALOGE("mkdir failed");
        return false;
    }
    return true;
}

void removeLeftoverFiles() {
    Fd area(device::openDevice(kMediaDir, O_PATH | O_DIRECTORY));
    if (!area.ok()) return;
    // Folders by their path in the area, opened without following any link.
    std::vector<std::string> pending{"."};
    for (size_t folders = 0; !pending.empty() && folders < kMaxSweptFolders; ++folders) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        Fd fd(device::openBeneath(area.get(), folder, O_RDONLY | O_DIRECTORY | kCallerFlags, 0,
                                  device::Links::kRefused));
        DIR* d = fd.ok() ? fdopendir(fd.get()) : nullptr;
        if (d == nullptr) continue;
        fd.release();
        while (dirent* entry = readdir(d)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            unsigned char type = entry->d_type;
            struct stat st;
            if (type == DT_UNKNOWN &&
                fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR) {
                if (pending.size() < kMaxSweptFolders)
                    pending.push_back(folder + "/" + entry->d_name);
            } else {
                removeIfLeftBehind(dirfd(d), entry->d_name, true);
            }
        }
        closedir(d);
    }
}

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
