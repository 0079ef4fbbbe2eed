#include <cutils/properties.h>
#include <device/path.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

constexpr const char* kStoreDir = "/dev/__properties__";

bool validKey(const char* key) {
    if (key == nullptr || key[0] == '\0') return false;
    size_t n = strlen(key);
    if (n >= PROPERTY_KEY_MAX * 4) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = key[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '@' || c == ':';
        if (!ok || (c == '.' && (i == 0 || key[i - 1] == '.'))) return false;
    }
    return true;
}

std::string storePath(const char* key) { return device::path(kStoreDir) + "/" + key; }

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    int len = 0;
    if (validKey(key)) {
        int fd = open(storePath(key).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t n = read(fd, value, PROPERTY_VALUE_MAX - 1);
            close(fd);
            if (n >= 0) {
                value[n] = '\0';
                return static_cast<int>(n);
            }
        }
    }
    if (default_value != nullptr) {
        len = static_cast<int>(strnlen(default_value, PROPERTY_VALUE_MAX - 1));
        memcpy(value, default_value, len);
    }
    value[len] = '\0';
    return len;
}

extern "C" int property_set(const char* key, const char* value) {
    if (!validKey(key) || value == nullptr || strlen(value) >= PROPERTY_VALUE_MAX) return -1;
    // The store lives inside an existing device root; without one nothing is written.
    std::string dev = device::path("/dev");
    std::string dir = device::path(kStoreDir);
    if (mkdir(dev.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    std::string target = storePath(key);
    if (strncmp(key, "ro.", 3) == 0 && access(target.c_str(), F_OK) == 0) return -1;
    // Write aside and rename, so readers in other processes never see half a value.
    std::string tmp = target + ".tmp." + std::to_string(getpid()) + "." +
                      std::to_string(reinterpret_cast<uintptr_t>(&tmp));
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    size_t len = strlen(value);
    bool ok = write(fd, value, len) == static_cast<ssize_t>(len);
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), target.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}
