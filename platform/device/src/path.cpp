#include <device/path.h>
#include <stdlib.h>
#include <unistd.h>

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

std::string root() {
    const char* env = getenv("NUVEX_ROOT");
    if (env == nullptr || env[0] == '\0') return kUnsetRoot;
    std::string r(env);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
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
