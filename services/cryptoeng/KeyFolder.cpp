// Empties the key folder, overwriting regular files with zeros before unlinking them, and reports
// whether files or folders are left in it. wipeFolder and removeEntry call each other to walk down
// the tree. They work on directory descriptors, so an entry is looked up in the folder that was
// really opened, while the path text passed along only limits how long a name may get. The
// clean-up command runs the removal and then the check; cryptoeng_check_allkey_file runs them the
// other way round. Apart from this, the secure type is read from a proc node and returned as a
// number.
#define LOG_TAG "cryptoeng_hidl"

#include <device/path.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cryptoeng_internal.h"

const char* const allkey_dir = "/data/vendor_de/rpmb_status/.lii";

namespace {

constexpr const char* kSecureTypeNode = "/proc/nuvex_secure_common/secureType";
constexpr size_t kPathMax = 128;

// Joins "dir/name" into a 128-byte path; false when it would not fit.
bool join(char (&out)[kPathMax], const char* dir, const char* name) {
    // snprintf returns the length the whole text needs, so a cut result is noticed. allkey_dir has
    // 32 characters, so a name of 94 gives 32 + 1 + 94 = 127 and fits with its terminator, while
    // one of 95 is refused.
    int n = snprintf(out, sizeof(out), "%s/%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof(out);
}

bool dot_or_dotdot(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Zeroes the regular file name of dir, never through a link.
int zeroEntry(int dir, const char* name) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ALOGE("%s stat file fail, errno is %s \n", "overwrite_file_with_zero", strerror(errno));
        return -1;
    }
    // Never through a link, and never held by what took the file's place since.
    device::Fd fd(device::openFileBeneath(dir, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0,
                                          device::Kind::kFile, device::Links::kRefused));
    if (!fd.ok()) {
        ALOGE("%s open file fail, errnor is %s \n", "overwrite_file_with_zero", strerror(errno));
        return -1;
    }
    static const char zeros[1024] = {};
    off_t written = 0;
    // Overwrites in place, up to the size found by the stat above: 2500 bytes go out as 1024, 1024
    // and 452. A write that returns 0 counts as an error, as the loop would otherwise never end.
    while (written < st.st_size) {
        size_t chunk = static_cast<size_t>(std::min<off_t>(st.st_size - written, sizeof(zeros)));
        ssize_t n = write(fd.get(), zeros, chunk);
        if (n <= 0) {
            ALOGE("%s write file fail, errno is %s \n", "overwrite_file_with_zero",
                  n < 0 ? strerror(errno) : "no progress");
            return -1;
        }
        written += n;
    }
    // Pushes the zeros to storage before the caller unlinks the file. Pages of a file already
    // deleted may be dropped without ever being written.
    fsync(fd.get());
    return 0;
}

// Declared ahead because wipeFolder and removeEntry are mutually recursive.
int removeEntry(int dir, const char* name, const char* path);

// Removes what the opened folder holds (path: its device path), the folder itself staying.
void wipeFolder(int folder, const char* path) {
    // The folder may have been opened with O_PATH, which cannot be listed, so "." is opened again
    // for reading. closedir closes this second descriptor and leaves the caller's open. If openat
    // fails, fdopendir gets -1 and returns null.
    DIR* d = fdopendir(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d == nullptr) {
        ALOGE("%s opendir fail \n", "remove_allkey_file");
        return;
    }
    while (struct dirent* entry = readdir(d)) {
        if (dot_or_dotdot(entry->d_name)) continue;
        char child[kPathMax];
        if (!join(child, path, entry->d_name)) {
            ALOGE("%s path too long, %s left in place \n", "remove_allkey_file", entry->d_name);
            continue;
        }
        removeEntry(dirfd(d), entry->d_name, child);
    }
    closedir(d);
}

// An entry inside the key folder: links are removed themselves, their targets never touched.
int removeEntry(int dir, const char* name, const char* path) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed.
        if (errno == ENOENT) return 0;
        ALOGI("get directory stat error");
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the stat.
        device::Fd folder(openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.ok()) {
            wipeFolder(folder.get(), path);
        } else {
            ALOGE("%s opendir fail \n", "remove_allkey_file");
        }
    } else if (S_ISREG(st.st_mode)) {
        // Zeroing comes first because it opens the file by its name, which is gone after the
        // unlink.
        zeroEntry(dir, name);
        unlinkat(dir, name, 0);
    } else if (S_ISLNK(st.st_mode)) {
        unlinkat(dir, name, 0);
    } else {
        ALOGE("unknow file type!");
    }
    return 0;
}

}  // namespace

int overwrite_file_with_zero(const char* path) {
    // Splits the path into its parent folder and last name, the form zeroEntry works on.
    device::Entry e;
    if (!device::deviceEntry(path, &e)) {
        ALOGE("%s stat file fail, errno is %s \n", "overwrite_file_with_zero", strerror(errno));
        return -1;
    }
    return zeroEntry(e.dir.get(), e.name.c_str());
}

int remove_allkey_file(const char* path) {
    // The folder named is followed when it is a link, as stat does, but never out of the
    // device; what lies in it is not followed.
    device::Fd at(device::openDevice(path, O_PATH));
    struct stat st;
    if (!at.ok() || fstat(at.get(), &st) != 0) {
        // A folder that does not exist is a success, so a clean-up on a device without keys does
        // not fail.
        if (errno == ENOENT) return 0;
        ALOGI("get directory stat error");
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        wipeFolder(at.get(), path);
        return 0;
    }
    // The path names something other than a folder, so it is removed as an entry of its parent.
    device::Entry e;
    return device::deviceEntry(path, &e) ? removeEntry(e.dir.get(), e.name.c_str(), path) : 0;
}

// True when the folder is missing or holds neither a regular file nor a folder; links and special
// files do not count. A folder that cannot be opened for another reason gives false, so an error
// is not taken for a finished removal.
bool is_allkey_file_removed(const char* path) {
    device::Fd at(device::openDevice(path, O_RDONLY | O_DIRECTORY));
    if (!at.ok() && errno == ENOENT) {
        ALOGI("file path is not exit \n");
        return true;
    }
    DIR* dir = at.ok() ? fdopendir(at.get()) : nullptr;
    if (dir == nullptr) {
        ALOGE("%s opendir fail \n", "is_allkey_file_removed");
        return false;
    }
    // The stream owns the descriptor from here on and closedir closes it. Without the release it
    // would be closed twice. When fdopendir fails, the release is not reached and at closes it.
    at.release();
    bool removed = true;
    while (struct dirent* entry = readdir(dir)) {
        if (dot_or_dotdot(entry->d_name)) continue;
        unsigned char type = entry->d_type;
        // Some file systems leave d_type unset, so the type has to come from a stat.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
        }
        if (type == DT_DIR || type == DT_REG) {
            removed = false;
            break;
        }
    }
    closedir(dir);
    return removed;
}

// Returns nothing, so a failed removal does not hold up the command that asked for this check.
void cryptoeng_check_allkey_file() {
    if (!is_allkey_file_removed(allkey_dir)) {
        ALOGI("%s begin to remove all key file \n", "cryptoeng_check_allkey_file");
        remove_allkey_file(allkey_dir);
    }
}

int cryptoeng_clean_up(const uint8_t*, uint32_t, uint8_t*, uint32_t* reply_length) {
    ALOGI("%s entry \n", "cryptoeng_clean_up");
    int ret = remove_allkey_file(allkey_dir);
    if (ret != 0) {
        ALOGE("%s remove all key fail, ret is %d \n", "cryptoeng_clean_up", ret);
        return ret;
    }
    // remove_allkey_file returns 0 even when single entries could not be removed, so the folder is
    // looked at again before success is reported.
    if (!is_allkey_file_removed(allkey_dir)) {
        ALOGE("%s remove key floder fail, key floder still exit \n ", "cryptoeng_clean_up");
        return -1;
    }
    *reply_length = 4;
    return 0;
}

// Does not terminate the text or tell how much was read. The caller has to pass a zeroed buffer to
// find the end.
int get_secure_type(const char* path, char* buffer, size_t size) {
    int fd = device::openFile(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ALOGE("Can't open %s\n", path);
        return -1;
    }
    if (read(fd, buffer, size) < 0) {
        ALOGE("Can't read %s\n", path);
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

int cryptoeng_get_secureType(const uint8_t*, uint32_t, uint8_t* reply, uint32_t* reply_length) {
    // Zeroed so that the bytes after a short read stop the parser: "3\n" is followed by six zeros
    // within the 8 bytes parsed, and gives 3.
    char text[1024] = {};
    int type = 0;
    // A node that holds no number answers empty, as an unreadable one does.
    if (get_secure_type(kSecureTypeNode, text, 8) != 0 || !parse_decimal(text, 8, &type)) {
        ALOGE("%s get secure type fail \n", "cryptoeng_get_secureType");
        return -1;
    }
    ALOGI("%s secure type is %d \n", "cryptoeng_get_secureType", type);
    // The reply is the number itself in host byte order, without a status word. A failure returns
    // earlier and leaves the reply length at 0.
    int32_t value = type;
    memcpy(reply, &value, 4);
    *reply_length = 4;
    return 0;
}
