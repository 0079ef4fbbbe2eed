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
    int n = snprintf(out, sizeof(out), "%s/%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof(out);
}

bool dot_or_dotdot(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

}  // namespace

int overwrite_file_with_zero(const char* path) {
    std::string host = device::path(path);
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        ALOGE("%s stat file fail, errno is %s \n", "overwrite_file_with_zero", strerror(errno));
        return -1;
    }
    int fd = open(host.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ALOGE("%s open file fail, errnor is %s \n", "overwrite_file_with_zero", strerror(errno));
        return -1;
    }
    static const char zeros[1024] = {};
    off_t written = 0;
    while (written < st.st_size) {
        size_t chunk = static_cast<size_t>(std::min<off_t>(st.st_size - written, sizeof(zeros)));
        ssize_t n = write(fd, zeros, chunk);
        if (n <= 0) {
            ALOGE("%s write file fail, errno is %s \n", "overwrite_file_with_zero",
                  n < 0 ? strerror(errno) : "no progress");
            close(fd);
            return -1;
        }
        written += n;
    }
    fsync(fd);
    close(fd);
    return 0;
}

int remove_allkey_file(const char* path) {
    std::string host = device::path(path);
    struct stat st;
    // lstat: a link in the key folder is removed itself, its target never touched.
    if (lstat(host.c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;
        ALOGI("get directory stat error");
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(host.c_str());
        if (dir == nullptr) {
            ALOGE("%s opendir fail \n", "remove_allkey_file");
            return 0;
        }
        while (struct dirent* entry = readdir(dir)) {
            if (dot_or_dotdot(entry->d_name)) continue;
            char child[kPathMax];
            if (!join(child, path, entry->d_name)) {
                ALOGE("%s path too long, %s left in place \n", "remove_allkey_file",
                      entry->d_name);
                continue;
            }
            remove_allkey_file(child);
        }
        closedir(dir);
    } else if (S_ISREG(st.st_mode)) {
        overwrite_file_with_zero(path);
        unlink(host.c_str());
    } else if (S_ISLNK(st.st_mode)) {
        unlink(host.c_str());
    } else {
        ALOGE("unknow file type!");
    }
    return 0;
}

bool is_allkey_file_removed(const char* path) {
    std::string host = device::path(path);
    if (access(host.c_str(), F_OK) != 0) {
        ALOGI("file path is not exit \n");
        return true;
    }
    DIR* dir = opendir(host.c_str());
    if (dir == nullptr) {
        ALOGE("%s opendir fail \n", "is_allkey_file_removed");
        return false;
    }
    bool removed = true;
    while (struct dirent* entry = readdir(dir)) {
        if (dot_or_dotdot(entry->d_name)) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            std::string child = host + "/" + entry->d_name;
            if (lstat(child.c_str(), &st) == 0) {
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
    if (!is_allkey_file_removed(allkey_dir)) {
        ALOGE("%s remove key floder fail, key floder still exit \n ", "cryptoeng_clean_up");
        return -1;
    }
    *reply_length = 4;
    return 0;
}

int get_secure_type(const char* path, char* buffer, size_t size) {
    int fd = open(device::path(path).c_str(), O_RDONLY | O_CLOEXEC);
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
    char text[1024] = {};
    int type = 0;
    // A node that holds no number answers empty, as an unreadable one does.
    if (get_secure_type(kSecureTypeNode, text, 8) != 0 || !parse_decimal(text, 8, &type)) {
        ALOGE("%s get secure type fail \n", "cryptoeng_get_secureType");
        return -1;
    }
    ALOGI("%s secure type is %d \n", "cryptoeng_get_secureType", type);
    int32_t value = type;
    memcpy(reply, &value, 4);
    *reply_length = 4;
    return 0;
}
