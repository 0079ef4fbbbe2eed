#include "Cgroups.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>

#include "LinuxSystem.h"
#include "Records.h"

namespace supervisor {

namespace {

// How long the end of a supervisor waits for its cgroups to empty.
constexpr std::chrono::milliseconds kEmptyBound{5000};
constexpr std::chrono::milliseconds kStep{10};

// 0, or the error that kept the text from the file.
int writeText(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = writeAll(fd, text) ? 0 : errno;
    close(fd);
    return error;
}

void sleepStep() {
    const timespec ts{0, static_cast<long>(std::chrono::nanoseconds(kStep).count())};
    nanosleep(&ts, nullptr);
}

}  // namespace

std::string ownCgroupDir() {
    std::string own;
    std::istringstream cgroups(readFile("/proc/self/cgroup").value_or(""));
    for (std::string line; std::getline(cgroups, line);) {
        if (line.rfind("0::", 0) == 0) own = line.substr(3);
    }
    if (own.empty() || own[0] != '/') return "";
    std::istringstream mounts(readFile("/proc/self/mountinfo").value_or(""));
    for (std::string line; std::getline(mounts, line);) {
        // "id parent dev root mountpoint options [optional...] - type source options"
        std::istringstream fields(line);
        std::vector<std::string> field;
        for (std::string word; fields >> word;) field.push_back(word);
        const auto dash = std::find(field.begin(), field.end(), "-");
        if (field.size() < 5 || dash == field.end() || dash + 1 == field.end() ||
            dash[1] != "cgroup2") {
            continue;
        }
        const std::string& root = field[3];
        const std::string& point = field[4];
        // A mount point with escaped characters is not worth the trouble.
        if (point.find('\\') != std::string::npos) continue;
        if (root == "/") return own == "/" ? point : point + own;
        if (own == root) return point;
        if (own.rfind(root + "/", 0) == 0) return point + own.substr(root.size());
    }
    return "";
}

namespace {

std::vector<pid_t> members(const std::string& dir) {
    std::vector<pid_t> out;
    std::istringstream in(readFile(dir + "/cgroup.procs").value_or(""));
    for (pid_t pid = 0; in >> pid;) out.push_back(pid);
    return out;
}

// "populated 1" in cgroup.events: a process runs in it or below it.
bool populatedIn(const std::string& events) {
    return events.find("populated 1") != std::string::npos;
}

bool populated(const std::string& dir) {
    return populatedIn(readFile(dir + "/cgroup.events").value_or(""));
}

// The directory and every cgroup below it, deepest first.
void forEachBelow(const std::string& dir, const std::function<void(const std::string&)>& each) {
    if (DIR* listing = opendir(dir.c_str())) {
        std::vector<std::string> subdirs;
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (entry->d_type == DT_DIR && name != "." && name != "..") subdirs.push_back(name);
        }
        closedir(listing);
        for (const std::string& name : subdirs) forEachBelow(dir + "/" + name, each);
    }
    each(dir);
}

// Each process of the cgroup, signalled only while it is listed there: a pid reused meanwhile by
// a process elsewhere is left alone. A member of the group signalled already is not signalled
// twice. 0, or the error that kept the signal from one.
int signalMembers(const std::string& dir, int signal, pid_t signalledGroup = 0) {
    int error = 0;
    for (const pid_t pid : members(dir)) {
        if (signalledGroup != 0 && getpgid(pid) == signalledGroup) continue;
        const int refused = signalIf(pid, signal, [&dir, pid] {
            const std::vector<pid_t> still = members(dir);
            return std::find(still.begin(), still.end(), pid) != still.end();
        });
        if (refused != 0) error = refused;
    }
    return error;
}

// Kills every process in the cgroup and below it: at once where the kernel has cgroup.kill
// (Linux 5.14), else one by one, again until none is left (a process may fork meanwhile). 0, or
// the error that kept the kill from them.
int killAll(const std::string& dir) {
    int error = writeText(dir + "/cgroup.kill", "1");
    if (error != ENOENT) return error;
    error = 0;
    for (int round = 0; round < 100 && populated(dir); ++round) {
        forEachBelow(dir, [&error](const std::string& each) {
            if (const int refused = signalMembers(each, SIGKILL)) error = refused;
        });
        sleepStep();
    }
    return error;
}

// The processes in the cgroup and below it.
std::vector<pid_t> membersBelow(const std::string& dir) {
    std::vector<pid_t> all;
    forEachBelow(dir, [&all](const std::string& each) {
        for (const pid_t pid : members(each)) all.push_back(pid);
    });
    return all;
}

bool removeAll(const std::string& dir) {
    bool removed = true;
    forEachBelow(dir, [&removed](const std::string& each) {
        removed = (rmdir(each.c_str()) == 0 || errno == ENOENT) && removed;
    });
    return removed;
}

// Kills what runs in the cgroup, waits a bound for it to empty, and removes it (dir names it,
// removeTop removes it); what would not end.
CgroupEnd endCgroup(const std::string& dir, const std::function<void()>& removeTop) {
    const int refused = killAll(dir);
    for (auto waited = std::chrono::milliseconds::zero(); populated(dir) && waited < kEmptyBound;
         waited += kStep) {
        sleepStep();
    }
    CgroupEnd end;
    end.left = membersBelow(dir);
    end.why = refused != 0
                  ? std::string("this user may not kill its cgroup (") + strerror(refused) + ")"
                  : "it did not end when its cgroup was killed";
    forEachBelow(dir, [&dir](const std::string& each) {
        if (each != dir) rmdir(each.c_str());
    });
    removeTop();
    return end;
}

// The directory at the path, each part opened without following a link; -1 with errno ELOOP
// where a part is a link, EXDEV where one is "..". *parent, when given, receives the directory
// that holds it.
int openWithoutLinks(const std::string& path, int* parent = nullptr) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int above = -1;
    std::istringstream parts(path);
    for (std::string part; fd >= 0 && std::getline(parts, part, '/');) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            errno = EXDEV;  // a way around the checks as good as a link
            close(fd);
            fd = -1;
            break;
        }
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        struct stat link {};
        if (next < 0 && fstatat(fd, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            err = ELOOP;
        }
        if (above >= 0) close(above);
        above = fd;
        fd = next;
        errno = err;
    }
    if (fd < 0 || parent == nullptr) {
        const int err = errno;
        if (above >= 0) close(above);
        errno = err;
    } else {
        *parent = above;
    }
    return fd;
}

std::string fdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool onCgroup2(int fd) {
    struct statfs fs {};
    return fstatfs(fd, &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC;
}

}  // namespace

Cgroup inspectCgroupAt(const std::string& path) {
    Cgroup cgroup;
    const int fd = openWithoutLinks(path);
    if (fd < 0) {
        switch (errno) {
            case ENOENT:
                cgroup.kind = Cgroup::kAbsent;
                break;
            case ENOTDIR:
                cgroup.kind = Cgroup::kNotCgroup;
                break;
            case ELOOP:
                cgroup.kind = Cgroup::kLinked;
                break;
            case EXDEV:
                cgroup.kind = Cgroup::kDotted;
                break;
            default:
                cgroup.kind = Cgroup::kUnseen;
                cgroup.error = errno;
        }
        return cgroup;
    }
    if (onCgroup2(fd)) {
        cgroup.kind = Cgroup::kCgroup;
        cgroup.members = membersBelow(fdPath(fd));
    } else {
        cgroup.kind = Cgroup::kNotCgroup;
    }
    close(fd);
    return cgroup;
}

CgroupEnd endCgroupAt(const std::string& path) {
    int parent = -1;
    const int fd = openWithoutLinks(path, &parent);
    if (fd < 0) return {};
    CgroupEnd left;
    if (onCgroup2(fd)) {
        const std::string name = path.substr(path.rfind('/') + 1);
        left = endCgroup(fdPath(fd),
                         [parent, &name] { unlinkat(parent, name.c_str(), AT_REMOVEDIR); });
    }
    close(fd);
    close(parent);
    return left;
}

CgroupEnd Cgroups::end() {
    for (const Released& released : released_) close(released.events);
    released_.clear();
    if (base_.empty()) return {};
    // Its own directory holds every program's: one kill ends them all.
    const std::string base = std::move(base_);
    base_.clear();
    return endCgroup(base, [&base] { rmdir(base.c_str()); });
}

std::string Cgroups::makeBase(std::string* why) {
    const std::string own = ownCgroupDir();
    const std::optional<Process> self = readProcess(getpid());
    if (own.empty() || !self) {
        *why = "no cgroup v2 hierarchy holds this process";
        return "";
    }
    const std::string base = own + "/" + cgroupName(self->pid, self->start);
    if (mkdir(base.c_str(), 0755) != 0) {
        *why = "cannot make " + base + ": " + strerror(errno);
        return "";
    }
    base_ = base;
    return base_;
}

Cgroups::Made Cgroups::make() {
    Made made;
    if (base_.empty()) return made;
    const std::string dir = base_ + "/" + std::to_string(++next_);
    if (mkdir(dir.c_str(), 0755) != 0) return made;
    made.procs = open((dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (made.procs < 0) {
        rmdir(dir.c_str());
        return made;
    }
    made.dir = dir;
    return made;
}

void Cgroups::adopt(pid_t group, Made& made) {
    if (made.procs < 0) return;
    close(made.procs);
    made.procs = -1;
    programs_[group] = made.dir;
}

void Cgroups::discard(Made& made) {
    if (made.procs < 0) return;
    close(made.procs);
    made.procs = -1;
    rmdir(made.dir.c_str());
}

void Cgroups::signal(pid_t group, int signal) {
    const auto program = programs_.find(group);
    if (program == programs_.end()) return;
    if (signal == SIGKILL) {
        killAll(program->second);
    } else {
        signalMembers(program->second, signal, group);
    }
}

void Cgroups::release(pid_t group) {
    const auto program = programs_.find(group);
    if (program == programs_.end()) return;
    Released released{program->second, -1};
    programs_.erase(program);
    released.events = open((released.dir + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
    if (released.events < 0) {
        removeAll(released.dir);
        return;
    }
    released_.push_back(std::move(released));
    tidy();
}

std::vector<int> Cgroups::watched() const {
    std::vector<int> out;
    for (const Released& released : released_) out.push_back(released.events);
    return out;
}

void Cgroups::tidy() {
    for (auto released = released_.begin(); released != released_.end();) {
        // Read through the watched fd: that also resets its poll until the next change.
        char events[256];
        const ssize_t n = pread(released->events, events, sizeof events - 1, 0);
        const bool busy = n > 0 && populatedIn(std::string(events, static_cast<std::size_t>(n)));
        if (busy || !removeAll(released->dir)) {
            ++released;
            continue;
        }
        close(released->events);
        released = released_.erase(released);
    }
}

}  // namespace supervisor
