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

}  // namespace device
