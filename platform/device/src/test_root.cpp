/*
 * Gives a test its own device root in a temporary folder, ways to fill and inspect it, and an
 * environment that carries it to child programs. TestRoot makes its folder, then makes it current
 * through a ScopedRoot, which swaps the process-wide root and gives the former one back on
 * destruction, so nested roots must end in reverse order. HostFolder lies apart from the root with
 * links leading to it from inside, and its untouched() then shows whether anything was changed
 * through them.
 */
#include <device/path.h>
#include <device/test_root.h>
#include <device/test_support.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

extern char** environ;

namespace device {

namespace {

bool named(const std::string& entry, std::string_view name) {
    // The "=" must follow at once: "PATH" finds "PATH=/bin" but not "PATHS=/bin".
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

}  // namespace

Environment::Environment() {
    for (char** e = environ; *e != nullptr; ++e) {
        if (!named(*e, "NUVEX_ROOT")) entries_.emplace_back(*e);
    }
    // The current root may differ from the inherited variable dropped above; with no root the
    // variable stays unset, since root() would give a placeholder path.
    if (hasRoot()) set("NUVEX_ROOT", root());
}

Environment& Environment::set(std::string_view name, std::string_view value) {
    std::string entry = std::string(name).append("=").append(value);
    for (std::string& e : entries_) {
        if (named(e, name)) {
            e = std::move(entry);
            return *this;
        }
    }
    entries_.push_back(std::move(entry));
    return *this;
}

Environment& Environment::append(std::string_view name, std::string_view value) {
    // Unset and empty both read as "", so neither leaves a leading ":"; "a" then "b" gives "a:b".
    std::string list = get(name);
    if (!list.empty()) list += ':';
    return set(name, list.append(value));
}

std::string Environment::get(std::string_view name) const {
    for (const std::string& e : entries_) {
        if (named(e, name)) return e.substr(name.size() + 1);
    }
    return {};
}

char* const* Environment::entries() {
    // Rebuilt on each call and ended by null, as exec and spawn calls need; a later set, append or
    // entries call can invalidate the pointers.
    pointers_.clear();
    for (std::string& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
}

ScopedRoot::ScopedRoot(std::string dir) : previous_(exchangeRoot(std::move(dir))) {}

ScopedRoot::~ScopedRoot() { exchangeRoot(previous_); }

namespace {

std::string freshRoot(bool withTree) {
    std::string tmpl = (fs::temp_directory_path() / "nuvex-root-XXXXXX").string();
    // mkdtemp writes the real name over the X's in tmpl. Failure aborts, as a constructor's caller
    // would otherwise go on without a root.
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    if (withTree && !TestRoot::copyTree(tmpl)) abort();
    return tmpl;
}

}  // namespace

TestRoot::TestRoot(bool withTree) : dir_(freshRoot(withTree)) { current_.emplace(dir_); }

TestRoot::~TestRoot() {
    // The root before is current again before this one goes: no thread resolves into it then.
    current_.reset();
    std::error_code ec;
    // A test may have taken rights from the top folder; without them remove_all could not list or
    // empty it. Errors land in ec, so the destructor does not throw.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
}

std::string TestRoot::host(std::string_view devicePath) const {
    std::string p(devicePath);
    // Joined as text, with no ".." or link resolved: "data/f" and "/data/f" name the same file,
    // and "" names the root folder.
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
    // Tells a file that cannot be opened from an empty one, which reads as "".
    if (!in) return "<missing>";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TestRoot::exists(std::string_view devicePath) const {
    std::error_code ec;
    // The last link is not followed, so a dangling link exists.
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
    // Makes way for a new link of the same name. Each call resets ec, so only the result of
    // create_symlink is returned.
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
    // Past the limit the default action would kill the process; ignored, the write fails with
    // EFBIG instead.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit drops, so the destructor can raise it again without privilege.
    lowered.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) abort();
}

FileSizeLimit::~FileSizeLimit() {
    // The limit goes back before the signal's handling, so no write meets the low limit with the
    // old action.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
}

namespace {

std::string readHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

HostFolder::HostFolder(std::string fileName, std::string fileContent)
    : name(std::move(fileName)), content(std::move(fileContent)) {
    std::string tmpl = (fs::temp_directory_path() / "nuvex-host-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return;
    // Set only once the folder exists: an empty dir means there is nothing to remove or link to.
    dir = tmpl;
    std::ofstream(file(), std::ios::binary) << content;
    mode = modeOf(file());
}

HostFolder::~HostFolder() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
}

bool HostFolder::untouched() const {
    std::error_code ec;
    size_t entries = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++entries;
    }
    // A file added beside it makes two entries, a link in its place changes the mode, and a
    // rewrite changes the content.
    return !ec && entries == 1 && mode != 0 && modeOf(file()) == mode &&
           readHost(file()) == content;
}

std::vector<std::string> HostFolder::targets() const {
    if (dir.empty()) return {};
    std::string up;
    // Steps above the host's "/" stay there, so surplus ones do no harm: "/tmp/x" becomes "../" 32
    // times, then "tmp/x".
    for (int i = 0; i < 32; ++i) up += "../";
    return {dir, up + dir.substr(1)};
}

std::vector<std::string> HostFolder::linkFrom(const TestRoot& root) const {
    std::vector<std::string> links;
    for (const std::string& target : targets()) {
        // Numbered by the links made so far: out0 holds the absolute target, out1 the climbing
        // one.
        links.push_back("/data/out" + std::to_string(links.size()));
        if (!root.link(links.back(), target)) return {};
    }
    return links;
}

mode_t HostFolder::modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool returnsPromptly(const std::function<void()>& call, const std::vector<std::string>& fifos) {
    // A peer at each FIFO: an open waiting for one returns, a read finds a line and a write
    // finds room; then a read to the end finds it once the peer leaves.
    std::vector<Fd> peers;
    return returnsWithin(
        call, {[&] {
                   for (const std::string& fifo : fifos) {
                       // On Linux, opening a FIFO for both reading and writing does not wait for a
                       // peer and serves as either end.
                       peers.emplace_back(open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
                       if (!peers.back().ok()) continue;
                       ssize_t written = write(peers.back().get(), "\n", 1);
                       (void)written;
                   }
               },
               [&] { peers.clear(); }});
}

}  // namespace device
