#include <device/path.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "parts.h"

namespace device {

namespace {
constexpr const char* kUnsetRoot = "/nonexistent/nuvex-device-root-unset";

bool climbs(std::string_view devicePath) {
    for (size_t at = devicePath.find(".."); at != std::string_view::npos;
         at = devicePath.find("..", at + 1)) {
        bool starts = devicePath[at - 1] == '/';
        bool ends = at + 2 == devicePath.size() || devicePath[at + 2] == '/';
        if (starts && ends) return true;
    }
    return false;
}
}  // namespace

Parts partsOf(std::string_view path) {
    Parts parts;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(at, end - at);
        if (name == "..") {
            if (!parts.names.empty()) parts.names.pop_back();
        } else if (!name.empty() && name != ".") {
            parts.names.push_back(name);
        }
        at = end + 1;
    }
    parts.directory = parts.names.empty() || (!path.empty() && path.back() == '/');
    return parts;
}

void Fd::reset(int fd) {
    if (mFd >= 0) close(mFd);
    mFd = fd;
}

namespace {

// The environment is read once: a test changes the root here, as the environment may not change
// while other threads read it.
struct Root {
    std::mutex lock;
    std::string dir;  // empty: none
};

std::string trimmed(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

Root& current() {
    static Root* r = [] {
        Root* r = new Root;  // outlives static destructors, for threads still running at exit
        const char* env = getenv("NUVEX_ROOT");
        if (env != nullptr) r->dir = trimmed(env);
        return r;
    }();
    return *r;
}

}  // namespace

std::string root() {
    Root& r = current();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.dir.empty() ? kUnsetRoot : r.dir;
}

bool hasRoot() {
    Root& r = current();
    std::lock_guard<std::mutex> guard(r.lock);
    return !r.dir.empty();
}

std::string exchangeRoot(std::string dir) {
    Root& r = current();
    std::lock_guard<std::mutex> guard(r.lock);
    return std::exchange(r.dir, trimmed(std::move(dir)));
}

std::string path(std::string_view devicePath) {
    if (devicePath.empty() || devicePath.front() != '/') return std::string(devicePath);
    std::string out = root();
    if (!climbs(devicePath)) return out.append(devicePath);
    // As the device sees it, ".." of its root is the root: no path climbs out of it.
    Parts parts = partsOf(devicePath);
    for (std::string_view name : parts.names) out.append("/").append(name);
    if (parts.directory) out.append("/");
    return out;
}

}  // namespace device
