#define LOG_TAG "TransmessgeService"

#include "TransmessgeFiles.h"

#include <cutils/properties.h>
#include <device/path.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#define DEBUG_LOG(...)                        \
    do {                                      \
        if (isLogOpend()) ALOGD(__VA_ARGS__); \
    } while (0)

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

namespace {

// Callers may name a FIFO: never let an open wait on it, the pool has one thread.
constexpr int kCallerFlags = O_CLOEXEC | O_NONBLOCK;

class Fd {
  public:
    explicit Fd(int fd) : mFd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return mFd; }
    bool ok() const { return mFd >= 0; }
    void reset(int fd = -1) {
        if (mFd >= 0) close(mFd);
        mFd = fd;
    }

  private:
    int mFd;
};

// Writes every byte, going on after short writes; false on the first failing write.
bool writeAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Gives hostPath a whole new content: written to a new file beside it, flushed and renamed over
// it, so a write that fails half way leaves the old content as it was.
bool replaceWhole(const std::string& hostPath, const void* data, size_t size, mode_t mode) {
    std::string temp = hostPath + ".XXXXXX";
    Fd fd(mkostemp(&temp[0], O_CLOEXEC));
    if (!fd.ok()) return false;
    bool ok = fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), data, size) && fsync(fd.get()) == 0;
    fd.reset();
    if (ok && rename(temp.c_str(), hostPath.c_str()) == 0) return true;
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
}

bool isLink(const std::string& hostPath) {
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool isLogOpend() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("persist.sys.usage.debug", value, "false");
    return strstr(value, "true") != nullptr;
}

bool isRecordName(const char* name) {
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

int writeinterface_file(const char* directory, const char* name, const char* data, bool append) {
    umask(0);
    std::string path = std::string(directory) + name;
    if (path.size() > kMaxRecordPath) {
        ALOGE("invalid path, bigger than 256 bytes");
        return -1;
    }
    std::string host = device::path(path);
    size_t size = strlen(data);
    if (!append) {
        // A link would carry the record out of its folder.
        bool link = isLink(host);
        if (link) errno = ELOOP;
        if (link || !replaceWhole(host, data, size, 0664)) {
            ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
            return -1;
        }
        return static_cast<int>(size);
    }

    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(open(host.c_str(), flags, 0600));
    if (!fd.ok()) {
        ALOGE("open %s failed! err:%s", path.c_str(), strerror(errno));
        return -1;
    }
    off_t end = lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return -1;
    if (end >= kRotateSize) {
        ALOGE("the file bigger than 0.75M, rename the file ,and create new one");
        fd.reset();
        if (clearOldDataFile(path)) fd.reset(open(host.c_str(), flags, 0600));
        if (!fd.ok()) {
            ALOGE("fd null");
            return -1;
        }
    }
    // The record and its newline in one write, so a record never lacks its line end.
    std::string line = std::string(data, size) + '\n';
    if (!writeAll(fd.get(), line.data(), line.size())) {
        ALOGE("write failed! size:%d", -1);
        return -1;
    }
    fsync(fd.get());
    return static_cast<int>(size);
}

bool clearOldDataFile(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        ALOGE("invalid file path");
        return false;
    }
    std::string fileName = path.substr(slash + 1);
    std::string prePath = path.substr(0, slash + 1) + "pre_" + fileName;
    DEBUG_LOG("preFilePath  : %s, filename : %s", prePath.c_str(), fileName.c_str());
    std::string hostPre = device::path(prePath);
    if (access(hostPre.c_str(), F_OK) == 0) remove(hostPre.c_str());
    if (rename(device::path(path).c_str(), hostPre.c_str()) != 0) {
        ALOGE("rename fail");
        return false;
    }
    DEBUG_LOG("rename success");
    return true;
}

std::vector<uint8_t> readinterface_data(const char* directory, const char* name) {
    std::string path = std::string(directory) + name;
    DEBUG_LOG("READ file path : %s", path.c_str());
    Fd fd(open(device::path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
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
    Fd fd(open(device::callerPath(path).c_str(), O_RDONLY | kCallerFlags));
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
        DIR* d = opendir(device::callerPath(dir).c_str());
        if (d == nullptr) {
            ALOGE("%s failed to open dir %s", "getFileListVector", dir.c_str());
            break;
        }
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
    std::string host = device::callerPath(path);
    DEBUG_LOG(" %s filePath.length:%zu, filePath:%s", "saveVoskFile", strlen(path), path);
    if (offset == 0 && !append && access(host.c_str(), F_OK) == 0) {
        // The whole content changes: the old one stays until the new one is complete.
        if (!replaceWhole(host, data, static_cast<size_t>(length), 0664)) {
            ALOGE("%s open %s failed", "saveVoskFile", path);
            return -1;
        }
        DEBUG_LOG("%s save size:%d, request size:%d", "saveVoskFile", length, length);
        return length;
    }
    Fd fd(open(host.c_str(), O_WRONLY | O_CREAT | kCallerFlags, 0664));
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
    int32_t count = writeAll(fd.get(), data, static_cast<size_t>(length)) ? length : -1;
    DEBUG_LOG("%s save size:%d, request size:%d", "saveVoskFile", count, length);
    return count;
}

int32_t callerFileSize(const char* path) {
    Fd fd(open(device::callerPath(path).c_str(), O_RDONLY | kCallerFlags));
    if (!fd.ok()) return -1;
    off_t end = lseek(fd.get(), 0, SEEK_END);
    // A size past the int32 range would read as a wrong, maybe negative, size.
    int32_t size = end < 0 || end > INT32_MAX ? -1 : static_cast<int32_t>(end);
    DEBUG_LOG("%s result size : %d", "getFileSize", size);
    return size;
}

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
