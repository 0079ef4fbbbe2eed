#include <device/path.h>

#include <stdlib.h>

#include <vector>

namespace device {

namespace {
constexpr const char* kUnsetRoot = "/nonexistent/nuvex-device-root-unset";

// As the device sees it, ".." of its root is the root: no path climbs out of it.
std::string withoutParentSteps(std::string_view devicePath) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at < devicePath.size()) {
        size_t end = devicePath.find('/', at);
        if (end == std::string_view::npos) end = devicePath.size();
        std::string_view part = devicePath.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) out.append("/").append(part);
    if (out.empty() || devicePath.back() == '/') out.append("/");
    return out;
}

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
    if (climbs(devicePath)) {
        out.append(withoutParentSteps(devicePath));
    } else {
        out.append(devicePath);
    }
    return out;
}

std::string callerPath(std::string_view callerPath) {
    // Names nothing, as on the device.
    if (callerPath.empty()) return std::string();
    std::string normal;
    size_t at = 0;
    while (at <= callerPath.size()) {
        size_t end = callerPath.find('/', at);
        if (end == std::string_view::npos) end = callerPath.size();
        std::string_view part = callerPath.substr(at, end - at);
        if (part == "..") {
            size_t cut = normal.rfind('/');
            normal.erase(cut == std::string::npos ? 0 : cut);
        } else if (!part.empty() && part != ".") {
            normal.append("/").append(part);
        }
        at = end + 1;
    }
    // A trailing "/" still names a directory.
    if (normal.empty() || callerPath.back() == '/') normal.append("/");
    return path(normal);
}

}  // namespace device
