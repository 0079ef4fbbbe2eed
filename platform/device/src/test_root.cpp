#include <device/path.h>
#include <device/test_root.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace device {

TestRoot::TestRoot(bool withTree) {
    std::string tmpl = (fs::temp_directory_path() / "nuvex-root-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    dir_ = tmpl;
    if (const char* prev = getenv("NUVEX_ROOT")) {
        previous_ = prev;
        hadPrevious_ = true;
    }
    if (withTree && !copyTree(dir_)) abort();
    setenv("NUVEX_ROOT", dir_.c_str(), 1);
}

TestRoot::~TestRoot() {
    if (hadPrevious_) {
        setenv("NUVEX_ROOT", previous_.c_str(), 1);
    } else {
        unsetenv("NUVEX_ROOT");
    }
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
}

std::string TestRoot::host(std::string_view devicePath) const {
    std::string p(devicePath);
    if (!p.empty() && p.front() != '/') p.insert(p.begin(), '/');
    return dir_ + p;
}

bool TestRoot::write(std::string_view devicePath, std::string_view content) const {
    fs::path p = host(devicePath);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

std::string TestRoot::read(std::string_view devicePath) const {
    std::ifstream in(host(devicePath), std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TestRoot::exists(std::string_view devicePath) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(host(devicePath), ec));
}

bool TestRoot::mkdirs(std::string_view devicePath) const {
    std::error_code ec;
    fs::create_directories(host(devicePath), ec);
    return !ec;
}

bool TestRoot::link(std::string_view devicePath, const std::string& hostTarget) const {
    fs::path p = host(devicePath);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    fs::remove(p, ec);
    fs::create_symlink(hostTarget, p, ec);
    return !ec;
}

bool TestRoot::remove(std::string_view devicePath) const {
    std::error_code ec;
    fs::remove_all(host(devicePath), ec);
    return !ec;
}

std::string TestRoot::treeDir() {
    if (const char* env = getenv("NUVEX_DEVICE_TREE")) return env;
    return NUVEX_DEVICE_TREE_DIR;
}

bool TestRoot::copyTree(const std::string& dest) {
    std::error_code ec;
    fs::copy(treeDir(), dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             ec);
    return !ec;
}

FileSizeLimit::FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) abort();
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
}

}  // namespace device
