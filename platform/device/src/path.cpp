#include <device/path.h>

#include <stdlib.h>

namespace device {

namespace {
constexpr const char* kUnsetRoot = "/nonexistent/nuvex-device-root-unset";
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
    out.append(devicePath);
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
