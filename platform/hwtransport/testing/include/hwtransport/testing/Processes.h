#pragma once
// Starting and stopping the programs of the build that a test talks to.

#include <fcntl.h>
#include <hwtransport/ServiceManager.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hwtransport_testing {

// The directory this test program was built into, where the other programs are too.
inline std::string outDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// Starts the program args[0] of the build; with errPath, its standard error goes there.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& errPath = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    std::string path = outDir() + "/" + args[0];
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the process to end and answers its wait status.
inline int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

inline int killAndReap(pid_t pid, int sig = SIGKILL) {
    if (pid <= 0) return 0;
    kill(pid, sig);
    return reap(pid);
}

// Polls until pred holds; the bound only keeps a broken build from hanging the suite.
template <typename Pred>
bool eventually(Pred pred, std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
