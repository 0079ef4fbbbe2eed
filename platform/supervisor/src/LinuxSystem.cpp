#include "LinuxSystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>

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
    return process;
}

LinuxSystem::LinuxSystem(const sigset_t& handled, std::string cgroupRecord)
    : cgroups_(std::move(cgroupRecord)) {
    signals_ = signalfd(-1, &handled, SFD_CLOEXEC);
    timer_ = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
}

LinuxSystem::~LinuxSystem() {
    if (signals_ >= 0) close(signals_);
    if (timer_ >= 0) close(timer_);
}

Time LinuxSystem::now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::optional<Started> LinuxSystem::spawn(const Launch& launch) {
    const int log = open(launch.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (log < 0) {
        warn("cannot open " + launch.log + ": " + strerror(errno));
        return std::nullopt;
    }
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> args{launch.path};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> environment = environmentFor(launch);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);
    Cgroups::Made cgroup = cgroups_.make();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Ends with the supervisor, and does not start at all when it has ended already.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        setpgid(0, 0);
        // Before it can start anything: what it starts is in its cgroup too.
        if (cgroup.procs >= 0 && ::write(cgroup.procs, "0", 1) < 0) {
            // Its process group alone, then.
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(input, 0);
        dup2(log, 1);
        dup2(log, 2);
        if (!launch.note.empty()) {
            writeAll(1, "--- scripts/run: restarted as pid " + std::to_string(getpid()) + ": " +
                            launch.note + "\n");
        }
        execve(argv[0], argv.data(), envp.data());
        writeAll(2, "cannot run " + launch.path + ": " + strerror(errno) + "\n");
        _exit(127);
    }
    const int err = errno;
    close(log);
    if (input >= 0) close(input);
    if (pid < 0) {
        cgroups_.discard(cgroup);
        warn("cannot start " + launch.path + ": " + strerror(err));
        return std::nullopt;
    }
    // Either side may come first: the group is made before anything signals it.
    setpgid(pid, pid);
    cgroups_.adopt(pid, cgroup);
    Started started;
    started.pid = pid;
    // Our unreaped child: the pid is its own until we wait for it.
    started.pidfd = pidfdOpen(pid);
    const std::optional<Process> process = readProcess(pid);
    if (started.pidfd < 0 || !process) {
        warn("cannot watch " + launch.path + " (pid " + std::to_string(pid) +
             "): " + strerror(errno));
        signalGroup(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        cgroups_.release(pid);
        if (started.pidfd >= 0) close(started.pidfd);
        return std::nullopt;
    }
    started.start = process->start;
    return started;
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

void LinuxSystem::signal(const Process& process, int signal) {
    // Held through a pidfd taken before the look: the process looked at is the one signalled.
    const int pidfd = pidfdOpen(process.pid);
    if (pidfd < 0) return;
    const std::optional<Process> now = readProcess(process.pid);
    if (now && now->start == process.start) {
        syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
    }
    close(pidfd);
}

void LinuxSystem::pause(Time duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec ts{static_cast<time_t>(seconds.count()),
                static_cast<long>((duration - seconds).count())};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

bool LinuxSystem::executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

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
