#include <cutils/properties.h>
#include <device/path.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr const char* kStoreDir = "/dev/__properties__";
// A key never starts with '.', so the change counter cannot collide with a property file.
constexpr const char* kSerialName = ".serial";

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

std::string storePath(const char* key) { return std::string(kStoreDir) + "/" + key; }

// Every process of the device maps one shared counter that each set advances. A process keeps
// the values it read with the counter seen before reading them, so a read whose counter has not
// moved costs no file access.
uint32_t* mapSerial(bool create) {
    int fd = device::openFile(storePath(kSerialName), O_RDWR | (create ? O_CREAT : 0), 0644);
    if (fd < 0) return nullptr;
    struct stat st;
    void* at = MAP_FAILED;
    if (fstat(fd, &st) == 0 &&
        (st.st_size >= static_cast<off_t>(sizeof(uint32_t)) || ftruncate(fd, sizeof(uint32_t)) == 0)) {
        at = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<uint32_t*>(at);
}

struct Cached {
    uint32_t serial;
    bool present;
    std::string value;
};

// The values this process read from the current device root.
struct Area {
    std::mutex lock;
    std::string root;  // the device root the area belongs to
    uint32_t* serial = nullptr;
    std::map<std::string, Cached, std::less<>> values;

    // Called with lock held: follows a change of device root and maps the counter.
    void follow() {
        std::string now = device::root();
        if (now != root) {
            if (serial != nullptr) munmap(serial, sizeof(uint32_t));
            serial = nullptr;
            values.clear();
            root = std::move(now);
        }
        if (serial == nullptr) serial = mapSerial(false);
    }
};

Area& area() {
    static Area* a = new Area;  // outlives every caller, also at exit
    return *a;
}

// Reads the stored value; false when there is none.
bool readStore(const char* key, std::string* out) {
    int fd = device::openFile(storePath(key), O_RDONLY);
    if (fd < 0) return false;
    char buf[PROPERTY_VALUE_MAX];
    ssize_t n = read(fd, buf, PROPERTY_VALUE_MAX - 1);
    close(fd);
    if (n < 0) return false;
    out->assign(buf, static_cast<size_t>(n));
    return true;
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (validKey(key)) {
        Area& a = area();
        std::lock_guard<std::mutex> hold(a.lock);
        a.follow();
        const Cached* found = nullptr;
        if (a.serial != nullptr) {
            uint32_t serial = __atomic_load_n(a.serial, __ATOMIC_ACQUIRE);
            auto it = a.values.find(std::string_view(key));
            if (it == a.values.end() || it->second.serial != serial) {
                Cached fresh{serial, false, {}};
                fresh.present = readStore(key, &fresh.value);
                it = a.values.insert_or_assign(std::string(key), std::move(fresh)).first;
            }
            found = &it->second;
        }
        Cached direct{0, false, {}};
        if (found == nullptr) {
            direct.present = readStore(key, &direct.value);
            found = &direct;
        }
        if (found->present) {
            memcpy(value, found->value.data(), found->value.size());
            value[found->value.size()] = '\0';
            return static_cast<int>(found->value.size());
        }
    }
    int len = 0;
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
    if (!device::makeDirectories(kStoreDir)) return -1;
    device::Fd dir(device::openDevice(kStoreDir, O_PATH | O_DIRECTORY));
    if (!dir.ok()) return -1;
    Area& a = area();
    std::lock_guard<std::mutex> hold(a.lock);
    a.follow();
    if (a.serial == nullptr) a.serial = mapSerial(true);
    if (a.serial == nullptr) return -1;
    if (strncmp(key, "ro.", 3) == 0 &&
        device::Fd(device::openBeneath(dir.get(), key, O_PATH)).ok()) {
        return -1;
    }
    // Write aside and rename, so readers in other processes never see half a value.
    std::string tmp = std::string(key) + ".tmp." + std::to_string(getpid()) + "." +
                      std::to_string(reinterpret_cast<uintptr_t>(&tmp));
    int fd = device::openFileBeneath(dir.get(), tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    size_t len = strlen(value);
    bool ok = write(fd, value, len) == static_cast<ssize_t>(len);
    ok = (close(fd) == 0) && ok;
    if (!ok || renameat(dir.get(), tmp.c_str(), dir.get(), key) != 0) {
        unlinkat(dir.get(), tmp.c_str(), 0);
        return -1;
    }
    // Advanced after the value is in place: a reader that saw the old count reads again.
    __atomic_add_fetch(a.serial, 1, __ATOMIC_RELEASE);
    return 0;
}
