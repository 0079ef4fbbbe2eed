#define LOG_TAG "TransmessgeService"

#include "TransmessgeFiles.h"

#include <cutils/properties.h>
#include <device/path.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <service_common/log_items.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "TransmessgeNotes.h"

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

// Changes of stored files take turns: they note what they do in one note file, and none may
// change a file that a note which cannot be cleared names.
std::mutex gChanges;

enum class Stored { kWhole, kOpenFailed, kWriteFailed, kTaken };

bool fill(int fd, const void* data, size_t size, mode_t mode) {
    return fchmod(fd, mode) == 0 && writeAll(fd, data, size) && fsync(fd) == 0;
}

// Where a temporary for the folder dir goes: the own folder when it lies on the same file system
// (a rename carries the temporary from there to its name), else the folder itself, where only a
// note tells the temporary apart from a caller's file.
struct Place {
    Fd own;
    bool inOwn = false;
    int dir(int folder) const { return inOwn ? own.get() : folder; }
};

// Whether a rename may carry a file from the folder a to the folder b: one file system, one
// mount of it.
bool sameMount(int a, int b) {
    struct statx x, y;
    const unsigned mask = STATX_MNT_ID;
    if (statx(a, "", AT_EMPTY_PATH, mask, &x) != 0 || statx(b, "", AT_EMPTY_PATH, mask, &y) != 0) {
        return false;
    }
    if (x.stx_dev_major != y.stx_dev_major || x.stx_dev_minor != y.stx_dev_minor) return false;
    return (x.stx_mask & y.stx_mask & STATX_MNT_ID) == 0 || x.stx_mnt_id == y.stx_mnt_id;
}

Place placeFor(int folder) {
    Place place;
    place.own = openOwnFolder(true);
    place.inOwn = place.own.ok() && sameMount(place.own.get(), folder);
    return place;
}

// Gives the entry e a whole new content of the given mode (path: its device path). The content
// goes into a file that no listing shows, unnamed where the file system allows it, and takes the
// name only once it is stored whole and flushed: a write that fails, or a process killed half way,
// leaves the old content as it was and nothing beside it. Unless replace asks for it, a file that
// is there keeps its name and content (kTaken).
Stored replaceWhole(const Entry& e, const std::string& path, const void* data, size_t size,
                    mode_t mode, bool replace = true) {
    const int folder = e.dir.get();
    Place place = placeFor(folder);
    const int at = place.dir(folder);
    Note note = noteOf(Note::Kind::kTemporary, path, folder);
    note.aside = temporaryName("temp");
    auto noted = [&](const FileId& file) {
        note.file = file;
        return place.inOwn || writeNote(note);
    };
    auto unnoted = [&] { return place.inOwn || clearNote(note); };
    bool linked = false;
    Fd fd(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd.ok()) {
        if (!fill(fd.get(), data, size, mode) || !noted(fileIdOf(fd.get()))) {
            return Stored::kWriteFailed;
        }
        // Named through the process's own link to it, which takes no right beyond the folder's.
        std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        linked = linkat(AT_FDCWD, self.c_str(), at, note.aside.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!linked) {
            unnoted();
            fd.reset();
        }
    }
    if (!linked) {
        // No unnamed files here: written under the temporary's name.
        if (!noted(FileId())) return Stored::kOpenFailed;
        fd.reset(openat(at, note.aside.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.ok()) {
            int saved = errno;
            unnoted();
            errno = saved;
            return Stored::kOpenFailed;
        }
        if (!fill(fd.get(), data, size, mode)) {
            int saved = errno;
            unlinkat(at, note.aside.c_str(), 0);
            unnoted();
            errno = saved;
            return Stored::kWriteFailed;
        }
    }
    bool named = replace ? renameat(at, note.aside.c_str(), folder, e.name.c_str()) == 0
                         : linkat(at, note.aside.c_str(), folder, e.name.c_str(), 0) == 0;
    int saved = errno;
    if (!replace || !named) unlinkat(at, note.aside.c_str(), 0);
    if (!named) {
        unnoted();
        errno = saved;
        return !replace && saved == EEXIST ? Stored::kTaken : Stored::kWriteFailed;
    }
    // The name now holds the new content; a note left would only look for the temporary.
    syncFolder(folder);
    unnoted();
    return Stored::kWhole;
}

// The entry of a record: the name's folder, resolved beneath the record directory without
// following any link, and the file's own name.
bool recordEntry(const char* directory, const char* name, Entry* e) {
    Fd dir(device::openDevice(directory, O_PATH | O_DIRECTORY));
    if (!dir.ok() || !device::entryBeneath(dir.get(), name, e, device::Links::kRefused)) {
        return false;
    }
    if (reachesOwnFolder(e->dir.get(), e->name)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// A caller's path opened beneath the root as flags ask; the service's own folder is not there
// for it.
int openCallerPath(const char* path, int flags, mode_t mode = 0) {
    Fd fd(device::openDevice(path, flags, mode));
    if (fd.ok() && reachesOwnFolder(fd.get())) {
        errno = ENOENT;
        return -1;
    }
    return fd.release();
}

// The entry a caller's path names, unless it is the service's own folder or lies in it.
bool callerEntry(const char* path, Entry* e) {
    if (!device::deviceEntry(path, e)) return false;
    if (reachesOwnFolder(e->dir.get(), e->name)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// Opens a record file: never through a link, never waiting on what is there, and only when it
// is a regular file.
int openRecord(const Entry& e, int flags, mode_t mode = 0) {
    return device::openFileBeneath(e.dir.get(), e.name, flags | O_NOFOLLOW | O_CLOEXEC, mode,
                                   device::Kind::kFile, device::Links::kRefused);
}

// Moves the full record at e (identity full) to its "pre_" name and starts it anew with line.
// The move and the start are noted first: a rotation not stored whole, whatever stopped it, puts
// both generations back as they were; the older generation goes only once the new record is
// stored.
bool rotateAndAppend(const Entry& e, const std::string& path, const FileId& full,
                     const std::string& line) {
    ALOGE("the file bigger than 0.75M, rename the file ,and create new one");
    const int dir = e.dir.get();
    const std::string preName = "pre_" + e.name;
    Note note = noteOf(Note::Kind::kRotate, path, dir);
    note.file = full;
    Place place;
    mode_t mode = 0;
    FileId older = fileIdAt(dir, preName, &mode);
    if (older.ino != 0 && S_ISDIR(mode)) {
        // A folder in its way goes when it is empty, as an older file would.
        unlinkat(dir, preName.c_str(), AT_REMOVEDIR);
    } else if (older.ino != 0) {
        place = placeFor(dir);
        note.older = older;
        note.aside = temporaryName("aside");
        note.asideOwn = place.inOwn;
    }
    if (!writeNote(note)) {
        ALOGE("fd null");
        return false;
    }
    Fd fd;
    if (clearOldDataFile(dir, path, place.dir(dir), note.aside)) {
        fd.reset(openRecord(e, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0600));
    }
    if (!fd.ok()) {
        ALOGE("fd null");
        undoNote(note);
        return false;
    }
    if (!writeAll(fd.get(), line.data(), line.size()) || fsync(fd.get()) != 0) {
        ALOGE("write failed! size:%d", -1);
        undoNote(note);
        return false;
    }
    if (note.older.ino != 0) unlinkat(place.dir(dir), note.aside.c_str(), 0);
    syncFolder(dir);
    return clearNote(note);
}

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
    std::lock_guard<std::mutex> lock(gChanges);
    Entry e;
    if (!recordEntry(directory, name, &e)) {
        ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
        return -1;
    }
    if (!mayChange(e, path.c_str())) return -1;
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
        Stored stored = replaceWhole(e, path, data, size, mode);
        if (stored == Stored::kOpenFailed) {
            ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
        } else if (stored == Stored::kWriteFailed) {
            ALOGE("write failed! size:%d", -1);
        }
        return stored == Stored::kWhole ? static_cast<int>(size) : -1;
    }

    // The record and its newline are stored whole or not at all.
    const std::string line = std::string(data, size) + '\n';
    Fd fd(openRecord(e, O_RDWR | O_APPEND));
    if (!fd.ok() && errno == ENOENT) {
        // A new record file appears with its first record whole.
        Stored stored = replaceWhole(e, path, line.data(), line.size(), 0600, /*replace=*/false);
        if (stored == Stored::kWhole) return static_cast<int>(size);
        if (stored == Stored::kOpenFailed) {
            ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
            return -1;
        }
        if (stored == Stored::kWriteFailed) {
            ALOGE("write failed! size:%d", -1);
            return -1;
        }
        fd.reset(openRecord(e, O_RDWR | O_APPEND));
    }
    if (!fd.ok()) {
        ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
        return -1;
    }
    off_t end = lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return -1;
    if (end >= kRotateSize) {
        FileId full = fileIdOf(fd.get());
        fd.reset();
        return rotateAndAppend(e, path, full, line) ? static_cast<int>(size) : -1;
    }
    // The record starts a line of its own, also after text that ends in none, which stays as it
    // is: its newline goes first.
    char last = '\n';
    if (end > 0 && pread(fd.get(), &last, 1, end - 1) != 1) {
        ALOGE("read %s failed! err:%s", path.c_str(), strerror(errno));
        return -1;
    }
    const std::string added = last == '\n' ? line : '\n' + line;
    // What the append adds is noted first: should it not be stored whole, whatever killed it
    // half way, exactly that is cut off again.
    Note note = noteOf(Note::Kind::kAppend, path, e.dir.get());
    note.file = fileIdOf(fd.get());
    note.size = end;
    note.length = static_cast<off_t>(added.size());
    if (!writeNote(note)) {
        ALOGE("write failed! size:%d", -1);
        return -1;
    }
    if (!writeAll(fd.get(), added.data(), added.size()) || fsync(fd.get()) != 0) {
        int saved = errno;
        undoNote(note);
        ALOGE("write failed! size:%d", -1);
        errno = saved;
        return -1;
    }
    // Not answered stored while its note could still undo it.
    return clearNote(note) ? static_cast<int>(size) : -1;
}

bool clearOldDataFile(int dir, const std::string& path, int asideDir, const std::string& aside) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        ALOGE("invalid file path");
        return false;
    }
    std::string fileName = path.substr(slash + 1);
    std::string preName = "pre_" + fileName;
    DEBUG_LOG("preFilePath  : %s, filename : %s", (path.substr(0, slash + 1) + preName).c_str(),
              fileName.c_str());
    // The older generation goes only once the new record is stored: until then it is kept aside.
    if (!aside.empty() && renameat(dir, preName.c_str(), asideDir, aside.c_str()) != 0) {
        ALOGE("rename fail");
        return false;
    }
    if (renameat(dir, fileName.c_str(), dir, preName.c_str()) != 0) {
        ALOGE("rename fail");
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
    Fd fd(openCallerPath(path, O_RDONLY | kCallerFlags));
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
    // Sized by what the file holds and what one answer carries, never by the caller's length.
    wanted = std::min<off_t>(wanted, kMaxReadSize);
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
    // A folder may hold any number of files: the log keeps a few of their names.
    std::vector<std::string> logged;
    size_t listed = 0;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        std::string dir = pending.back();
        pending.pop_back();
        Fd fd(device::openDevice(dir, O_RDONLY | O_DIRECTORY | kCallerFlags));
        // The service's own folder is no caller's: it is not there for a listing.
        if (fd.ok() && reachesOwnFolder(fd.get())) continue;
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
            if (type == DT_DIR && recursive) {
                pending.push_back(full);
            } else if (type == DT_REG) {
                std::string name = full.substr(root.size());
                if (logged.size() < service_common::kItemsLogged) logged.push_back(name);
                ++listed;
                names.insert(names.end(), name.begin(), name.end());
                names.push_back('#');
            }
        }
        closedir(d);
    }
    if (isLogOpend()) {
        service_common::logItems(ANDROID_LOG_DEBUG, LOG_TAG, "getFileListVector", "fileName",
                                 listed, [&](size_t i) {
                                     ALOGD("%s fileName: %s", "getFileListVector",
                                           logged[i].c_str());
                                 });
    }
    return names;
}

int32_t saveCallerFile(const char* path, int32_t offset, bool append, const uint8_t* data,
                       int32_t length) {
    DEBUG_LOG(" %s filePath.length:%zu, filePath:%s", "saveVoskFile", strlen(path), path);
    Entry e;
    if (!callerEntry(path, &e)) {
        ALOGE("%s open %s failed", "saveVoskFile", path);
        return -1;
    }
    std::lock_guard<std::mutex> lock(gChanges);
    if (!mayChange(e, path)) return -1;
    if (offset == 0 && !append && Fd(openCallerPath(path, O_PATH)).ok()) {
        // The whole content changes: the old one stays until the new one is complete.
        Stored stored = replaceWhole(e, path, data, static_cast<size_t>(length), 0664);
        if (stored == Stored::kOpenFailed) {
            ALOGE("%s open %s failed", "saveVoskFile", path);
            return -1;
        }
        int32_t count = stored == Stored::kWhole ? length : -1;
        DEBUG_LOG("%s save size:%d, request size:%d", "saveVoskFile", count, length);
        return count;
    }
    Fd fd(openCallerPath(path, O_WRONLY | O_CREAT | kCallerFlags, 0664));
    if (!fd.ok()) {
        ALOGE("%s open %s failed", "saveVoskFile", path);
        return -1;
    }
    // Reached under another name, it is still the file a held note names.
    if (!mayChange(e, path, fd.get())) return -1;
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
    Fd fd(openCallerPath(path, O_RDONLY | kCallerFlags));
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
    if (!callerEntry(path, &e) ||
        fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ALOGE("file not exist's, no need to delete");
        return true;
    }
    std::lock_guard<std::mutex> lock(gChanges);
    if (!mayChange(e, path)) return false;
    if (unlinkat(e.dir.get(), e.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        ALOGE("file delete failed");
        return false;
    }
    return true;
}

bool makeCallerDir(const char* path) {
    Fd there(openCallerPath(path, O_PATH));
    if (there.ok() && faccessat(there.get(), "", R_OK | W_OK, AT_EMPTY_PATH) == 0) return true;
    Entry e;
    if (!callerEntry(path, &e) || mkdirat(e.dir.get(), e.name.c_str(), 0775) != 0) {
        ALOGE("mkdir failed");
        return false;
    }
    return true;
}

void removeLeftoverFiles() {
    std::lock_guard<std::mutex> lock(gChanges);
    undoPending();
}

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
