#pragma once
// Starting and stopping the programs a transport test talks to.

#include <hwtransport/ServiceManager.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_processes {

// The directory this test program was built into, where the other programs are too.
inline std::string outDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

inline pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    std::string path = outDir() + "/" + args[0];
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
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

// Starts a service manager for the current device root and waits until it answers.
inline pid_t startManager() {
    pid_t pid = spawn({"hwservicemanager"});
    if (pid <= 0) return -1;
    std::vector<hwtransport::ServiceInfo> list;
    if (!eventually([&] { return hwtransport::listServices(&list) == android::OK; })) {
        killAndReap(pid);
        return -1;
    }
    return pid;
}

}  // namespace testing_processes
