#pragma once
// Starting and stopping the programs of the build that a test talks to. None of them outlives
// the test program: each dies with the thread that started it, and those still running when the
// program ends are ended then. What their sanitizers report fails the test that runs meanwhile,
// or the one that reaps them.

#include <device/test_root.h>
#include <device/test_support.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hwtransport/ServiceManager.h>
#include <linux/sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace hwtransport_testing {

namespace internal {

// A program started and not reaped yet, and the file its standard error goes to: the test's, or
// one of our own whose lines are passed on to this program's standard error once it is reaped.
struct Program {
    std::string err;
    bool own = false;
};

struct Started {
    std::mutex lock;
    std::map<pid_t, Program> programs;
    uint64_t captured = 0;
    std::string dir;  // the sanitizers' reports ("report.<pid>") and our files of standard error
};

inline Started& started() {
    static Started* s = new Started();
    return *s;
}

inline std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr const char* kReported = "a program started by this test reported";

// Looks at what a program that ended wrote: a sanitizer's finding there fails the test. The
// sanitizers write theirs into files of their own, all but the undefined-behaviour checker
// beside the address checker, which keeps to the standard error.
inline void ended(pid_t pid) {
    Program p;
    {
        Started& s = started();
        std::lock_guard<std::mutex> lock(s.lock);
        auto it = s.programs.find(pid);
        if (it == s.programs.end()) return;
        p = std::move(it->second);
        s.programs.erase(it);
    }
    const std::string text = contentOf(p.err);
    if (p.own) {
        fputs(text.c_str(), stderr);
        unlink(p.err.c_str());
    }
    for (const char* finding : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                "WARNING: ThreadSanitizer"}) {
        if (text.find(finding) != std::string::npos) {
            ADD_FAILURE() << kReported << " (pid " << pid << "):\n" << text;
            return;
        }
    }
}

// Ends the programs still running when the test program ends. A pid reaped elsewhere is no
// child any more, and is left alone.
inline void endStarted() {
    std::vector<pid_t> pids;
    {
        Started& s = started();
        std::lock_guard<std::mutex> lock(s.lock);
        for (const auto& entry : s.programs) pids.push_back(entry.first);
    }
    for (pid_t pid : pids) {
        siginfo_t info;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        ended(pid);
    }
}

// Fails the running test for each report a sanitizer of a program wrote since the last look.
class ChildReports : public ::testing::EmptyTestEventListener {
  public:
    void OnTestEnd(const ::testing::TestInfo&) override { check(); }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { check(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        endStarted();
        check();
    }

  private:
    static void check() {
        const std::string& dir = started().dir;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return;
        std::vector<std::string> reports;
        while (dirent* e = readdir(d)) {
            if (strncmp(e->d_name, "report.", 7) == 0) reports.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
        for (const std::string& f : reports) {
            ADD_FAILURE() << kReported << " (" << f << "):\n" << contentOf(f);
            unlink(f.c_str());
        }
    }
};

inline bool installChildReports() {
    char dir[] = "/tmp/nuvex-reports-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    started().dir = dir;
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildReports());
    // Also when the program only lists its tests.
    atexit([] {
        endStarted();
        rmdir(started().dir.c_str());
    });
    return true;
}

inline const bool gChildReports = installChildReports();

// Variables a program is started with, in place of this program's.
using Variables = std::vector<std::pair<std::string, std::string>>;

// The environment of a program started: on the current device root, with vars, its sanitizers
// reporting where the test looks.
inline device::Environment environmentOf(const Variables& vars) {
    device::Environment env;
    for (const auto& [name, value] : vars) env.set(name, value);
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        env.append(name, "log_path=" + started().dir + "/report");
    }
    return env;
}

}  // namespace internal

using internal::Variables;

// The directory this test program was built into, where the other programs are too.
inline std::string outDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

namespace internal {

// The command that runs the program args[0] of the build, killed when the thread that starts it
// ends (setpriv asks for that before it runs the program).
inline std::vector<std::string> commandOf(const std::vector<std::string>& args) {
    static const bool kSetpriv = access("/usr/bin/setpriv", X_OK) == 0;
    std::vector<std::string> full;
    if (kSetpriv) full = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};
    full.push_back(outDir() + "/" + args[0]);
    full.insert(full.end(), args.begin() + 1, args.end());
    return full;
}

}  // namespace internal

// Starts the program args[0] of the build, with vars set for it; with errPath, its standard
// error goes there, else to this program's once it ends. It is killed when the thread that
// starts it ends (setpriv asks for that before it runs the program), or the test program. A
// spawn, not a fork: a fork copies the page tables of a process that sanitizers made large, for
// seconds.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& errPath = {},
                   const Variables& vars = {}) {
    std::vector<std::string> full = internal::commandOf(args);
    std::vector<char*> argv;
    for (const auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    device::Environment env = internal::environmentOf(vars);
    internal::Started& s = internal::started();
    std::lock_guard<std::mutex> lock(s.lock);
    internal::Program program{errPath, errPath.empty()};
    if (program.own) program.err = s.dir + "/stderr-" + std::to_string(++s.captured);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, program.err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.entries()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) s.programs[pid] = std::move(program);
    return pid;
}

// A child of this process given the pid asked for, which must be free (taking a chosen pid takes
// root): as fork() answers, -1 with errno when it cannot. The child is a copy of this process
// with one thread, made behind the sanitizers' back: up to an exec it makes system calls only,
// through syscall().
inline pid_t forkAt(pid_t pid) {
    struct clone_args args;
    memset(&args, 0, sizeof(args));
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uintptr_t>(&pid);
    args.set_tid_size = 1;
    return static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof(args)));
}

// Starts the program args[0] of the build as spawn does, as the process of the given pid, which
// must be free (taking a chosen pid takes root): its pid, -1 with errno when it cannot.
inline pid_t spawnAt(pid_t pid, const std::vector<std::string>& args, const std::string& errPath) {
    std::vector<std::string> full = internal::commandOf(args);
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    device::Environment env = internal::environmentOf({});
    char* const* envp = env.entries();
    internal::Started& s = internal::started();
    std::lock_guard<std::mutex> lock(s.lock);
    const char* err = errPath.c_str();
    char* const* program = argv.data();
    const pid_t child = forkAt(pid);
    if (child == 0) {
        const long fd =
            syscall(SYS_openat, AT_FDCWD, err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0 && syscall(SYS_dup3, fd, STDERR_FILENO, 0) >= 0) {
            syscall(SYS_execve, program[0], program, envp);
        }
        syscall(SYS_exit_group, 127);
    }
    if (child > 0) s.programs[child] = internal::Program{errPath, false};
    return child;
}

// The pid of a process that has ended (and was reaped), -1 when none could be started.
inline pid_t endedPid() {
    char name[] = "true";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid;
}

// Waits for the process to end and answers its wait status.
inline int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    internal::ended(pid);
    return status;
}

// What a shell command, run on the current device root, printed on its standard output, and its
// wait status in *status.
inline std::string commandOutput(const std::string& command, int* status) {
    std::string out;
    *status = -1;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return out;
    device::Environment env = internal::environmentOf({});
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    char** shellArgv = const_cast<char**>(argv);
    if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, shellArgv, env.entries()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (pid > 0) {
        while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
        }
    }
    return out;
}

// Whether the process ended within the bound, with its wait status in *status.
inline bool endsOfItself(pid_t pid, int* status,
                         std::chrono::seconds bound = std::chrono::seconds(30));

// Ends a program this process started and has not reaped yet, and reaps it; a pid reaped before
// may be another process's by now, and is left alone.
inline int killAndReap(pid_t pid, int sig = SIGKILL) {
    siginfo_t info;
    if (pid <= 0 ||
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return 0;
    }
    kill(pid, sig);
    return reap(pid);
}

using device::eventually;

inline bool endsOfItself(pid_t pid, int* status, std::chrono::seconds bound) {
    if (!eventually([&] { return waitpid(pid, status, WNOHANG) == pid; }, bound)) return false;
    internal::ended(pid);
    return true;
}

// Whether the manager lists descriptor/instance as registered by pid.
inline bool listed(const std::string& descriptor, const std::string& instance, pid_t pid) {
    std::vector<hwtransport::ServiceInfo> list;
    if (hwtransport::listServices(&list) != android::OK) return false;
    for (const auto& s : list) {
        if (s.descriptor == descriptor && s.instance == instance && s.pid == pid) return true;
    }
    return false;
}

// Starts a service manager for the current device root and waits until it answers.
inline pid_t startManager(const std::string& errPath = {}) {
    pid_t pid = spawn({"hwservicemanager"}, errPath);
    if (pid <= 0) return -1;
    std::vector<hwtransport::ServiceInfo> list;
    if (!eventually([&] { return hwtransport::listServices(&list) == android::OK; })) {
        killAndReap(pid);
        return -1;
    }
    return pid;
}

}  // namespace hwtransport_testing
