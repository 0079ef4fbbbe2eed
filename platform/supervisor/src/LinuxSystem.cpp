#include "LinuxSystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "Supervisor.h"

extern char** environ;

namespace supervisor {

namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string nameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

// This process's environment with the launch's variables set.
std::vector<std::string> environmentFor(const Launch& launch) {
    std::vector<std::string> out;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        bool replaced = false;
        for (const std::string& set : launch.environment) {
            replaced = replaced || nameOf(set) == nameOf(*variable);
        }
        if (!replaced) out.emplace_back(*variable);
    }
    out.insert(out.end(), launch.environment.begin(), launch.environment.end());
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string errorText(const std::string& what) { return what + ": " + strerror(errno); }

// In a started program before it runs: what failed goes to the supervisor, and the program ends.
[[noreturn]] void failStart(int report, const std::string& what) {
    writeAll(report, errorText(what));
    _exit(127);
}

}  // namespace

std::optional<Process> readProcess(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The name may hold spaces and parentheses: the fields follow its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    Process process;
    process.pid = pid;
    pid_t parent = 0;
    fields >> process.state >> parent >> process.group >> process.session;
    std::string skipped;
    for (int i = 0; i < 15; ++i) fields >> skipped;
    if (!(fields >> process.start)) return std::nullopt;
    struct stat owner {};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &owner) == 0) process.uid = owner.st_uid;
    return process;
}

LinuxSystem::LinuxSystem(const sigset_t& handled) {
    bootId_ = readFile("/proc/sys/kernel/random/boot_id").value_or("");
    if (!bootId_.empty() && bootId_.back() == '\n') bootId_.pop_back();
    signals_ = signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals_ < 0) {
        failure_ = errorText("cannot read signals (signalfd)");
        return;
    }
    timer_ = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    if (timer_ < 0) {
        failure_ = errorText("cannot make a timer (timerfd_create)");
        return;
    }
    if (bootId_.empty()) failure_ = "cannot read this boot's id (/proc/sys/kernel/random/boot_id)";
}

LinuxSystem::~LinuxSystem() {
    // The programs' cgroups first: the keeper, told of the end by the close, finds them gone.
    cgroups_.end();
    if (keeper_ >= 0) close(keeper_);
    if (keeperPid_ > 0) {
        while (waitpid(keeperPid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (signals_ >= 0) close(signals_);
    if (timer_ >= 0) close(timer_);
}

bool LinuxSystem::startKeeper() {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) {
        failure_ = errorText("cannot start the keeper (pipe)");
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        failure_ = errorText("cannot start the keeper (fork)");
        close(told[0]);
        close(told[1]);
        return false;
    }
    if (pid == 0) {
        close(told[1]);
        keeper(told[0]);
    }
    close(told[0]);
    // A keeper that does not read (stopped) holds nothing up: what does not fit is not told.
    fcntl(told[1], F_SETFL, O_NONBLOCK);
    keeper_ = told[1];
    keeperPid_ = pid;
    return true;
}

// Reads what it is told until the supervisor has ended; then ends what its programs left, at
// once: the supervisor ends them itself when it stops the device.
void LinuxSystem::keeper(int told) {
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    std::string pids, cgroup, pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(told, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        // Each message: the pids text and the cgroup, each ended by a NUL.
        for (;;) {
            const auto first = pending.find('\0');
            const auto second = first == std::string::npos ? first : pending.find('\0', first + 1);
            if (second == std::string::npos) break;
            pids = pending.substr(0, first);
            cgroup = pending.substr(first + 1, second - first - 1);
            pending.erase(0, second + 1);
        }
    }
    _exit(endAbandoned(*this, pids, cgroup, std::chrono::seconds(5)) ? 0 : 1);
}

std::string LinuxSystem::bootId() { return bootId_; }

Time LinuxSystem::now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Spawned LinuxSystem::spawn(const Launch& launch) {
    Spawned spawned;
    const int log = open(launch.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (log < 0) {
        spawned.error = errorText("cannot open its log " + launch.log);
        return spawned;
    }
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Tells why the program could not be run; closed by its exec when it could.
    int report[2];
    if (input < 0 || pipe2(report, O_CLOEXEC) != 0) {
        spawned.error = errorText(input < 0 ? "cannot open /dev/null" : "cannot make a pipe");
        close(log);
        if (input >= 0) close(input);
        return spawned;
    }
    std::vector<std::string> args{launch.path};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> environment = environmentFor(launch);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);
    Cgroups::Made cgroup = cgroups_.make();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // Ends with the supervisor, and does not start at all when it has ended already.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        if (setpgid(0, 0) != 0) failStart(report[1], "cannot make its process group");
        // Before it can start anything: what it starts is in its cgroup too.
        if (cgroup.procs >= 0 && ::write(cgroup.procs, "0", 1) < 0) {
            failStart(report[1], "cannot enter its cgroup " + cgroup.dir);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(input, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0) {
            failStart(report[1], "cannot give it its log");
        }
        if (!launch.note.empty()) {
            writeAll(1, "--- scripts/run: restarted as pid " + std::to_string(getpid()) + ": " +
                            launch.note + "\n");
        }
        execve(argv[0], argv.data(), envp.data());
        failStart(report[1], "cannot run " + launch.path);
    }
    const int err = errno;
    close(log);
    close(input);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        cgroups_.discard(cgroup);
        errno = err;
        spawned.error = errorText("cannot fork");
        return spawned;
    }
    // Either side may come first: the group is made before anything signals it.
    setpgid(pid, pid);
    cgroups_.adopt(pid, cgroup);
    char why[512];
    ssize_t n;
    while ((n = ::read(report[0], why, sizeof why)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // Our unreaped child: the pid is its own until we wait for it.
    Started started;
    started.pid = pid;
    started.pidfd = n == 0 ? pidfdOpen(pid) : -1;
    const std::optional<Process> process = readProcess(pid);
    if (n != 0 || started.pidfd < 0 || !process) {
        spawned.error = n > 0 ? std::string(why, static_cast<std::size_t>(n))
                              : errorText("cannot watch it (pid " + std::to_string(pid) + ")");
        signalGroup(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        cgroups_.release(pid);
        if (started.pidfd >= 0) close(started.pidfd);
        return spawned;
    }
    started.start = process->start;
    spawned.started = started;
    return spawned;
}

void LinuxSystem::signalGroup(pid_t group, int signal) {
    kill(-group, signal);
    cgroups_.signal(group, signal);
}

int LinuxSystem::reap(const Started& program) {
    siginfo_t info{};
    while (waitid(P_PID, program.pid, &info, WEXITED) < 0 && errno == EINTR) {
    }
    close(program.pidfd);
    cgroups_.release(program.pid);
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

Event LinuxSystem::wait(std::optional<Time> timer, const std::vector<Started>& programs) {
    itimerspec when{};
    if (timer) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timer);
        when.it_value.tv_sec = seconds.count();
        when.it_value.tv_nsec = static_cast<long>((*timer - seconds).count());
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
    std::vector<pollfd> fds;
    // Until a signal, a program's end or the timer: an emptied cgroup is removed meanwhile.
    for (bool woken = false; !woken;) {
        cgroups_.tidy();
        fds = {{signals_, POLLIN, 0}};
        for (const Started& program : programs) fds.push_back({program.pidfd, POLLIN, 0});
        fds.push_back({timer_, POLLIN, 0});
        const std::size_t own = fds.size();
        for (const int events : cgroups_.watched()) fds.push_back({events, POLLPRI, 0});
        while (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno != EINTR) abort();
        }
        for (std::size_t i = 0; i < own; ++i) woken = woken || fds[i].revents != 0;
    }
    fds.resize(programs.size() + 2);
    // A signal first: a stop is not held up by programs that end meanwhile.
    if (fds.front().revents != 0) {
        signalfd_siginfo info{};
        if (::read(signals_, &info, sizeof info) == sizeof info) {
            return Event{Event::kSignal, static_cast<int>(info.ssi_signo), 0};
        }
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (fds[i + 1].revents != 0) return Event{Event::kEnded, 0, programs[i].pid};
    }
    uint64_t expirations = 0;
    if (fds.back().revents != 0 && ::read(timer_, &expirations, sizeof expirations) < 0) {
        // Read by nobody else: the next wait sets the timer anew.
    }
    return Event{Event::kTimer, 0, 0};
}

void LinuxSystem::suspend() { kill(getpid(), SIGSTOP); }

Process LinuxSystem::self() { return readProcess(getpid()).value_or(Process{}); }

std::vector<Process> LinuxSystem::processes() {
    std::vector<Process> out;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (std::optional<Process> process = readProcess(static_cast<pid_t>(pid))) {
            out.push_back(*process);
        }
    }
    closedir(dir);
    return out;
}

int LinuxSystem::signal(const Process& process, int signal) {
    // Held through a pidfd taken before the look: the process looked at is the one signalled.
    const int pidfd = pidfdOpen(process.pid);
    if (pidfd < 0) return 0;
    int error = 0;
    const std::optional<Process> now = readProcess(process.pid);
    if (now && now->start == process.start &&
        syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0 && errno != ESRCH) {
        error = errno;
    }
    close(pidfd);
    return error;
}

void LinuxSystem::pause(Time duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec ts{static_cast<time_t>(seconds.count()),
                static_cast<long>((duration - seconds).count())};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

std::string LinuxSystem::user(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string LinuxSystem::makeCgroups(std::string* why) { return cgroups_.makeBase(why); }

std::string LinuxSystem::ownCgroup() { return ownCgroupDir(); }

Cgroup LinuxSystem::inspectCgroup(const std::string& path) { return inspectCgroupAt(path); }

std::vector<pid_t> LinuxSystem::endCgroup(const std::string& path) {
    return path == cgroups_.base() ? cgroups_.end() : endCgroupAt(path);
}

void LinuxSystem::keep(const std::string& pids, const std::string& cgroup) {
    if (keeper_ < 0 || keeperDeaf_) return;
    std::string message = pids;
    message += '\0';
    message += cgroup;
    message += '\0';
    // A keeper that does not read for a while (stopped) is told no more, so that it holds
    // nothing up and reads no message in part.
    for (std::size_t done = 0; done < message.size();) {
        const ssize_t n = ::write(keeper_, message.data() + done, message.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd room{keeper_, POLLOUT, 0};
        if (n < 0 && errno != EINTR && (errno != EAGAIN || poll(&room, 1, 1000) <= 0)) {
            warn(errorText("the keeper is told no more (it does not read)"));
            keeperDeaf_ = true;
            return;
        }
    }
}

bool LinuxSystem::exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool replaceFile(const std::string& path, const std::string& content) {
    const std::string aside = path + ".new";
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = writeAll(fd, content);
    close(fd);
    return written && rename(aside.c_str(), path.c_str()) == 0;
}

std::optional<std::string> LinuxSystem::read(const std::string& path) { return readFile(path); }

void LinuxSystem::write(const std::string& path, const std::string& content) {
    if (!replaceFile(path, content)) warn("cannot write " + path + ": " + strerror(errno));
}

void LinuxSystem::remove(const std::string& path) { unlink(path.c_str()); }

void LinuxSystem::say(const std::string& line) { writeAll(1, line + "\n"); }

void LinuxSystem::warn(const std::string& line) { writeAll(2, line + "\n"); }

}  // namespace supervisor
