/*
 * Runs programs for a supervisor on Linux and tells it, one event at a time, what happened: a
 * signal, a program's end, the keeper's end or the timer. spawn forks, learns over a pipe whether
 * the exec worked and hands back pid, start time and pidfd; wait polls that pidfd, and reap then
 * collects the status and gives up pidfd and cgroup. A forked keeper, fed through another pipe
 * with what runs, ends the leftovers when the supervisor goes. The rest looks up processes in
 * /proc, holds the state's lock and does small file work.
 */
#include "LinuxSystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <utility>

#include "Supervisor.h"

extern char** environ;

namespace supervisor {

namespace {

// A pidfd stays with this one process even when its pid is given to another later. The kernel
// makes it close-on-exec, so started programs do not inherit it.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Without a '=' the find gives npos, and the whole text is the name.
std::string nameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

// This process's environment with the launch's variables set.
std::vector<std::string> environmentFor(const Launch& launch) {
    std::vector<std::string> out;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        bool replaced = false;
        for (const std::string& set : launch.environment) {
            // Names are compared, not whole entries: with "PATH=/b" in the launch, an inherited
            // "PATH=/a" is dropped here and the launch's own is added after the loop.
            replaced = replaced || nameOf(set) == nameOf(*variable);
        }
        if (!replaced) out.emplace_back(*variable);
    }
    out.insert(out.end(), launch.environment.begin(), launch.environment.end());
    return out;
}

// The pointers lead into the strings' own buffers, so the vector given must outlive them and stay
// unchanged. The null at the end is how execve finds where the list stops.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Reads errno, so it has to come before any other call that could change it.
std::string errorText(const std::string& what) { return what + ": " + strerror(errno); }

// In a started program before it runs: what failed goes to the supervisor, and the program ends.
[[noreturn]] void failStart(int report, const std::string& what) {
    writeAll(report, errorText(what));
    // Not exit(): the child is a copy of the supervisor, whose exit handlers and buffered output
    // must not run a second time here.
    _exit(127);
}

// The wait status of an ended child as a shell tells it.
int statusOf(const siginfo_t& info) {
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

}  // namespace

bool writeAll(int fd, const std::string& text, int waitMs) {
    // A write may take only a part: of 10 bytes with 4 taken, the next round goes on from the
    // fifth. An empty text writes nothing and succeeds.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        pollfd room{fd, POLLOUT, 0};
        // The poll is reached only on EAGAIN. With waitMs 0 it looks once for room and does not
        // wait.
        if (n < 0 && (errno == EINTR || (errno == EAGAIN && poll(&room, 1, waitMs) > 0))) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int signalIf(pid_t pid, int signal, const std::function<bool()>& still) {
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) return 0;  // ended already
    int error = 0;
    // ESRCH means it ended after the check, which counts as done. So 0 does not prove that a
    // signal was sent: it is also the answer when still() says no.
    if (still() && syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0 &&
        errno != ESRCH) {
        error = errno;
    }
    close(pidfd);
    return error;
}

std::optional<Process> readProcess(pid_t pid) {
    const std::optional<std::string> line = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name may hold spaces and parentheses: it ends at the last ')'.
    const auto open = line ? line->find('(') : std::string::npos;
    const auto close = line ? line->rfind(')') : std::string::npos;
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    // What follows the name starts with the state, field 3 of the line. Fields 3 to 6 are read,
    // the 15 from 7 to 21 skipped, and field 22 is the start time, in clock ticks since boot.
    std::istringstream fields(line->substr(close + 1));
    Process process;
    process.pid = pid;
    // For "7 (a) b) S 1", the first '(' and the last ')' give the name "a) b".
    process.name = line->substr(open + 1, close - open - 1);
    fields >> process.state >> process.parent >> process.group >> process.session;
    std::string skipped;
    for (int i = 0; i < 15; ++i) fields >> skipped;
    if (!(fields >> process.start)) return std::nullopt;
    struct stat owner {};
    // The process may end between the two looks; its uid then keeps its default.
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &owner) == 0) process.uid = owner.st_uid;
    return process;
}

LinuxSystem::LinuxSystem(const sigset_t& handled) {
    bootId_ = readFile("/proc/sys/kernel/random/boot_id").value_or("");
    if (!bootId_.empty() && bootId_.back() == '\n') bootId_.pop_back();
    // On a failure here or at the timer the later descriptors stay -1, which the destructor takes
    // as not opened.
    signals_ = signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals_ < 0) {
        failure_ = errorText("cannot read signals (signalfd)");
        return;
    }
    // The same clock as now(), so a time reckoned from now() can be set as an absolute expiry. It
    // also counts the time the device is suspended.
    timer_ = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    if (timer_ < 0) {
        failure_ = errorText("cannot make a timer (timerfd_create)");
        return;
    }
    if (bootId_.empty()) failure_ = "cannot read this boot's id (/proc/sys/kernel/random/boot_id)";
    // Opened on this process only to learn whether the kernel has the call, and closed again at
    // once.
    const int pidfd = pidfdOpen(getpid());
    if (pidfd < 0) {
        failure_ = errorText("needs Linux 5.3 or later to watch its programs (pidfd_open)");
    } else {
        close(pidfd);
    }
}

LinuxSystem::~LinuxSystem() {
    cgroups_.end();
    // Only where the supervisor did not wait for it.
    if (keeper_ >= 0) close(keeper_);
    if (keeperPidfd_ >= 0) {
        // Killed first, because reapKeeper waits for its end without a limit.
        killKeeper();
        reapKeeper(nullptr);
    }
    if (signals_ >= 0) close(signals_);
    if (timer_ >= 0) close(timer_);
    unlock();
}

// Forks the keeper and keeps the write end of its pipe. The keeper shares only a lock taken before
// this call, since it gets the descriptor through the fork. On failure it returns 0 with the
// reason in *why.
pid_t LinuxSystem::startKeeper(std::string* why) {
    int told[2];
    // Close-on-exec matters here: a program that inherited the write end would keep the keeper
    // from seeing the end of the pipe after the supervisor is gone.
    if (pipe2(told, O_CLOEXEC) != 0) {
        *why = errorText("pipe");
        return 0;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *why = errorText("fork");
        close(told[0]);
        close(told[1]);
        return 0;
    }
    if (pid == 0) {
        // While the keeper held a write end itself, its read would never come to an end.
        close(told[1]);
        keeper(told[0], lock_);
    }
    close(told[0]);
    // A keeper that does not read (stopped) holds nothing up: what does not fit is not told.
    fcntl(told[1], F_SETFL, O_NONBLOCK);
    keeper_ = told[1];
    keeperPid_ = pid;
    keeperPidfd_ = pidfdOpen(pid);
    return pid;
}

// Reads what it is told until the supervisor closes its end or ends; then ends what the
// programs left, at once (the supervisor that stops the device ends them itself, and tells it
// nothing is left). It holds the state's lock, handed to it here, until then: a start or a stop
// of the state waits for it.
void LinuxSystem::keeper(int told, int lock) {
    (void)lock;  // held open, not used: the lock goes when the keeper ends
    // A session of its own: a signal to the supervisor's process group or from its terminal does
    // not reach the keeper.
    setsid();
    prctl(PR_SET_NAME, "device-keeper");
    sigset_t none;
    sigemptyset(&none);
    // The mask came with the fork, with the supervisor's handled signals blocked. Nobody reads
    // them from a signalfd here, so they must act as usual again.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // The last whole message counts; pending holds the bytes of one that has not fully arrived.
    std::string pids, cgroup, pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(told, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // 0 comes once the last write end is closed, by releaseKeeper or by the supervisor's end.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        // Each message: the pids text and the cgroup, each ended by a NUL.
        for (;;) {
            // One read may bring several messages or a piece of one. From "A\0B\0C", pids becomes
            // A and cgroup B, while C waits in pending for the rest.
            const auto first = pending.find('\0');
            const auto second = first == std::string::npos ? first : pending.find('\0', first + 1);
            if (second == std::string::npos) break;
            pids = pending.substr(0, first);
            cgroup = pending.substr(first + 1, second - first - 1);
            pending.erase(0, second + 1);
        }
    }
    // This exit status reaches the supervisor through reapKeeper, in the kKeeperEnded event.
    _exit(endAbandoned(*this, pids, cgroup, std::chrono::seconds(5)) ? 0 : 1);
}

// Each message replaces the one before it in the keeper, so it has to name all that is to be
// ended, not only what changed.
void LinuxSystem::keep(const std::string& pids, const std::string& cgroup) {
    if (keeper_ < 0 || keeperDeaf_) return;
    std::string message = pids;
    message += '\0';
    message += cgroup;
    message += '\0';
    // A keeper that does not read for a while (stopped) is told no more, so that it holds
    // nothing up (what it read in part it does not act on). One that has ended is told by its
    // end.
    if (!writeAll(keeper_, message, 1000) && errno != EPIPE) {
        warn("the device's keeper (pid " + std::to_string(keeperPid_) +
             ") has read nothing for 1s: it is told no more, and should this supervisor be "
             "killed, it ends only what it was told of before");
        // For good, because a message may have been cut short: after "A\0B", a following "C\0D\0"
        // would be read as pids A and cgroup BC.
        keeperDeaf_ = true;
    }
}

// Closing the pipe is what sets the keeper to its ending work. Its pid and pidfd stay, so wait
// still reports when it is done.
void LinuxSystem::releaseKeeper() {
    if (keeper_ >= 0) close(keeper_);
    keeper_ = -1;
}

// The keeper gets no chance to end what the programs left. It still has to be reaped afterwards.
void LinuxSystem::killKeeper() {
    if (keeperPidfd_ >= 0) syscall(SYS_pidfd_send_signal, keeperPidfd_, SIGKILL, nullptr, 0);
}

// Blocks until the keeper has ended, then forgets it. The pidfd goes back to -1, which poll passes
// over and killKeeper takes as no keeper.
void LinuxSystem::reapKeeper(int* status) {
    siginfo_t info{};
    while (waitid(P_PID, keeperPid_, &info, WEXITED) < 0 && errno == EINTR) {
    }
    if (status != nullptr) *status = statusOf(info);
    close(keeperPidfd_);
    keeperPidfd_ = -1;
    keeperPid_ = 0;
}

std::string LinuxSystem::bootId() { return bootId_; }

Time LinuxSystem::now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Spawned LinuxSystem::spawn(const Launch& launch) {
    Spawned spawned;
    struct stat file {};
    // execve refuses a directory with EACCES, which would read like a missing permission, so this
    // case is told apart beforehand.
    if (stat(launch.path.c_str(), &file) == 0 && S_ISDIR(file.st_mode)) {
        spawned.error = "cannot run " + launch.path + ": it is a directory";
        return spawned;
    }
    // Appending keeps what earlier runs wrote and lets output and errors share the file. Without a
    // log the program keeps the supervisor's own output and error descriptors.
    const int log = launch.log.empty()
                        ? -1
                        : open(launch.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (!launch.log.empty() && log < 0) {
        spawned.error = errorText("cannot open its log " + launch.log);
        return spawned;
    }
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Tells why the program could not be run; closed by its exec when it could.
    int report[2];
    if (input < 0 || pipe2(report, O_CLOEXEC) != 0) {
        spawned.error = errorText(input < 0 ? "cannot open /dev/null" : "cannot make a pipe");
        if (log >= 0) close(log);
        if (input >= 0) close(input);
        return spawned;
    }
    std::vector<std::string> args{launch.path};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> environment = environmentFor(launch);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);
    Cgroups::Made cgroup = launch.cgroup ? cgroups_.make() : Cgroups::Made{};
    // Taken before the fork, so that the child can tell whether its parent is still this process.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // Ends with the supervisor, and does not start at all when it has ended already.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal works only for a parent that ends after it was set. If the supervisor
        // ended before that, the child already has another parent, and no signal would come.
        if (getppid() != parent) _exit(1);
        if (setpgid(0, 0) != 0) failStart(report[1], "cannot make its process group");
        // Before it can start anything: what it starts is in its cgroup too.
        if (cgroup.procs >= 0 && ::write(cgroup.procs, "0", 1) < 0) {
            failStart(report[1], "cannot enter its cgroup " + cgroup.dir);
        }
        sigset_t none;
        sigemptyset(&none);
        // A blocked signal stays blocked across exec: without this the program would start deaf to
        // the signals the supervisor handles.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The copies made by dup2 are not close-on-exec, so 0, 1 and 2 stay open in the program
        // while the originals go at its exec.
        if (dup2(input, 0) < 0 || (log >= 0 && (dup2(log, 1) < 0 || dup2(log, 2) < 0))) {
            failStart(report[1], "cannot give it its log");
        }
        if (log >= 0 && !launch.note.empty()) {
            writeAll(1, "--- scripts/run: restarted as pid " + std::to_string(getpid()) + ": " +
                            launch.note + "\n");
        }
        // When this succeeds it does not return, and the exec closes report[1]: the supervisor's
        // read then gets 0 bytes.
        execve(argv[0], argv.data(), envp.data());
        failStart(report[1], "cannot run " + launch.path);
    }
    // The closes below may change errno; the fork's error is kept for the message.
    const int err = errno;
    if (log >= 0) close(log);
    close(input);
    // As long as the supervisor held this end itself, the read below would not end after a
    // successful exec.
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
    // Holds spawn until the child has run its program or failed: 0 bytes mean it runs, more are
    // the text from failStart, of which up to 512 bytes are taken.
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
        // The group is signalled before the wait: until the child is reaped, its pid, which is
        // also the group's id, cannot go to another process.
        signalGroup(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        cgroups_.release(pid);
        if (started.pidfd >= 0) close(started.pidfd);
        return spawned;
    }
    // Pid and start time together name the process, also after the pid has been reused.
    started.start = process->start;
    spawned.started = started;
    return spawned;
}

// spawn makes each group's id the pid of its program, so one number serves both the process group
// and cgroups_. A process that left the group can still be reached through its cgroup.
void LinuxSystem::signalGroup(pid_t group, int signal) {
    kill(-group, signal);
    cgroups_.signal(group, signal);
}

// Waits without a limit when the program still runs, so it belongs after wait has reported the
// end. From here the pid may be reused and the pidfd is closed: the program must not be passed to
// wait again.
int LinuxSystem::reap(const Started& program) {
    siginfo_t info{};
    while (waitid(P_PID, program.pid, &info, WEXITED) < 0 && errno == EINTR) {
    }
    close(program.pidfd);
    cgroups_.release(program.pid);
    return statusOf(info);
}

// Sleeps until there is something to tell and gives back one event; what else is ready stays so
// for the next call. The timer is an absolute time on the clock of now().
Event LinuxSystem::wait(std::optional<Time> timer, const std::vector<Started>& programs) {
    itimerspec when{};
    if (timer) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timer);
        when.it_value.tv_sec = seconds.count();
        // A timer at 2.5 s becomes tv_sec 2 and tv_nsec 500000000.
        when.it_value.tv_nsec = static_cast<long>((*timer - seconds).count());
        // A time of all zeros would disarm the timer; 1 ns is long past and fires at once.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    // Without a timer the zeros in when disarm the one set before.
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
    std::vector<pollfd> fds;
    // Signals, the programs, the keeper, the timer; then the cgroups to tidy.
    const std::size_t keeper = programs.size() + 1;
    // With 2 programs: signals at 0, the programs at 1 and 2, the keeper at 3, the timer at 4, and
    // own is 5. Entries from own on are cgroups, which do not end the wait.
    const std::size_t own = programs.size() + 3;
    // Until one of its own: an emptied cgroup is removed meanwhile.
    for (bool woken = false; !woken;) {
        cgroups_.tidy();
        fds = {{signals_, POLLIN, 0}};
        for (const Started& program : programs) fds.push_back({program.pidfd, POLLIN, 0});
        // Added even when it is -1: poll skips a negative descriptor, and the places after it stay
        // as reckoned.
        fds.push_back({keeperPidfd_, POLLIN, 0});
        fds.push_back({timer_, POLLIN, 0});
        for (const int events : cgroups_.watched()) fds.push_back({events, POLLPRI, 0});
        while (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno != EINTR) abort();
        }
        for (std::size_t i = 0; i < own; ++i) woken = woken || fds[i].revents != 0;
    }
    // A signal first: a stop is not held up by programs that end meanwhile.
    if (fds.front().revents != 0) {
        signalfd_siginfo info{};
        if (::read(signals_, &info, sizeof info) == sizeof info) {
            return Event{Event::kSignal, static_cast<int>(info.ssi_signo), 0, 0};
        }
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
        // The program is not reaped here. Until the caller does so, its pidfd stays ready and each
        // wait returns at once.
        if (fds[i + 1].revents != 0) return Event{Event::kEnded, 0, programs[i].pid, 0};
    }
    if (fds[keeper].revents != 0) {
        // The event takes the pid before reapKeeper sets it to 0. Unlike a program, the keeper is
        // reaped here.
        Event event{Event::kKeeperEnded, 0, keeperPid_, 0};
        reapKeeper(&event.status);
        return event;
    }
    uint64_t expirations = 0;
    if (fds[own - 1].revents != 0 && ::read(timer_, &expirations, sizeof expirations) < 0) {
        // Read by nobody else: the next wait sets the timer anew.
    }
    return Event{Event::kTimer, 0, 0, 0};
}

// SIGSTOP cannot be blocked or handled: the supervisor stands still until something sends it
// SIGCONT.
void LinuxSystem::suspend() { kill(getpid(), SIGSTOP); }

// The handled signals are blocked, so one that arrives stays pending until the signalfd is read.
// This only looks: wait still delivers it.
bool LinuxSystem::stopPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        if (sigismember(&pending, signal) == 1) return true;
    }
    return false;
}

Process LinuxSystem::self() { return readProcess(getpid()).value_or(Process{}); }

std::optional<Process> LinuxSystem::process(pid_t pid) { return readProcess(pid); }

std::vector<Process> LinuxSystem::processes() {
    std::vector<Process> out;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        // "1234" is read to its end and passes; "self" gives 0, and "12ab" leaves end at the 'a'.
        if (pid <= 0 || *end != '\0') continue;
        // A process may end after its directory was listed; it is then left out.
        if (std::optional<Process> process = readProcess(static_cast<pid_t>(pid))) {
            out.push_back(*process);
        }
    }
    closedir(dir);
    return out;
}

std::vector<Process> LinuxSystem::children() {
    const std::string self = std::to_string(getpid());
    std::vector<Process> out;
    // The kernel lists here the children of the main thread, ended ones included until they are
    // reaped.
    std::istringstream pids(readFile("/proc/" + self + "/task/" + self + "/children").value_or(""));
    for (pid_t pid = 0; pids >> pid;) {
        if (std::optional<Process> child = readProcess(pid)) out.push_back(*child);
    }
    return out;
}

void LinuxSystem::reapChild(pid_t pid) {
    siginfo_t info{};
    // With WNOHANG a child that still runs is left as it is, and the call returns at once. The
    // status is dropped.
    while (waitid(P_PID, pid, &info, WEXITED | WNOHANG) < 0 && errno == EINTR) {
    }
}

int LinuxSystem::signal(const Process& process, int signal) {
    return signalIf(process.pid, signal, [&process] {
        const std::optional<Process> now = readProcess(process.pid);
        // A later process with the same pid has another start time and gets no signal.
        return now && now->start == process.start;
    });
}

void LinuxSystem::pause(Time duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec ts{static_cast<time_t>(seconds.count()),
                static_cast<long>((duration - seconds).count())};
    // An interrupted nanosleep puts the time left into ts, so going on does not lengthen the
    // pause.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

std::string LinuxSystem::user(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    // A uid without an entry in the user database is told as its number.
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

int LinuxSystem::lock(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A user who may not write the state may still wait on its lock.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return errno;
    // Does not wait: when another holds the lock, the error goes back to the caller at once. flock
    // needs no write access, so the read-only descriptor serves too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    // The lock held before is given up only now, so a failed try leaves it in place. Asking again
    // for the path already held fails, as the new descriptor competes with the old.
    unlock();
    lock_ = fd;
    return 0;
}

// The lock belongs to the open file, which the keeper shares by its fork: while a keeper holds its
// copy, closing this one does not free the lock.
void LinuxSystem::unlock() {
    if (lock_ >= 0) close(lock_);
    lock_ = -1;
}

// Compares device and inode of each open descriptor with the file's, so a holder that opened it
// under another name is found as well.
std::vector<Process> LinuxSystem::holders(const std::string& path) {
    std::vector<Process> out;
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return out;
    for (const Process& process : processes()) {
        if (process.pid == getpid()) continue;
        const std::string fds = "/proc/" + std::to_string(process.pid) + "/fd";
        DIR* dir = opendir(fds.c_str());
        // The descriptors of processes this user may not look into cannot be listed; those are
        // passed over.
        if (dir == nullptr) continue;
        while (const dirent* entry = readdir(dir)) {
            struct stat open {};
            if (entry->d_name[0] != '.' && stat((fds + "/" + entry->d_name).c_str(), &open) == 0 &&
                open.st_dev == target.st_dev && open.st_ino == target.st_ino) {
                out.push_back(process);
                // One match is enough: a process is listed once, however often it has the file
                // open.
                break;
            }
        }
        closedir(dir);
    }
    return out;
}

std::string LinuxSystem::makeCgroups(std::string* why) { return cgroups_.makeBase(why); }

std::string LinuxSystem::ownCgroup() { return ownCgroupDir(); }

Cgroup LinuxSystem::inspectCgroup(const std::string& path) { return inspectCgroupAt(path); }

CgroupEnd LinuxSystem::endCgroup(const std::string& path) {
    return path == cgroups_.base() ? cgroups_.end() : endCgroupAt(path);
}

bool LinuxSystem::exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

int LinuxSystem::access(const std::string& path, int mode) {
    return ::access(path.c_str(), mode) == 0 ? 0 : errno;
}

std::string LinuxSystem::owner(const std::string& path) {
    struct stat file {};
    return stat(path.c_str(), &file) == 0 ? user(file.st_uid) : "";
}

bool LinuxSystem::makeDirectory(const std::string& path, std::string* why) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // A directory that exists already is no error, so the error code decides here and not the
    // returned value.
    if (error) *why = error.message();
    return !error;
}

std::optional<std::string> readFile(const std::string& path, int* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    // n is -1 when the file could not be opened and 0 once its end is reached. Reading goes on to
    // the end without asking for a size, as files in /proc show a size of 0.
    ssize_t n = fd < 0 ? -1 : 0;
    while (fd >= 0 && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    // Saved before close, which may set errno anew.
    const int err = errno;
    if (fd >= 0) close(fd);
    if (n < 0) {
        if (error != nullptr) *error = err;
        return std::nullopt;
    }
    return text;
}

bool replaceFile(const std::string& path, const std::string& content) {
    // In the same directory, so the rename stays within one file system and swaps the file in one
    // step.
    const std::string aside = path + ".new";
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = writeAll(fd, content);
    const int err = errno;
    close(fd);
    errno = err;
    // When the write fails there is no rename: the old file stays as it was, and the ".new" one is
    // emptied by the next try.
    return written && rename(aside.c_str(), path.c_str()) == 0;
}

std::optional<std::string> LinuxSystem::read(const std::string& path, int* error) {
    return readFile(path, error);
}

bool LinuxSystem::write(const std::string& path, const std::string& content) {
    if (replaceFile(path, content)) return true;
    warn(errorText("cannot write " + path));
    return false;
}

// A failure, such as a file that is not there, is not told.
void LinuxSystem::remove(const std::string& path) { unlink(path.c_str()); }

void LinuxSystem::say(const std::string& line) { writeAll(1, line + "\n"); }

void LinuxSystem::warn(const std::string& line) { writeAll(2, line + "\n"); }

}  // namespace supervisor
