#pragma once

#include <signal.h>

#include "Cgroups.h"
#include "System.h"

namespace supervisor {

// The system as Linux gives it: programs watched through pidfds, signals read from a signalfd
// (the handled ones must be blocked first), the timer a timerfd on the boot clock; each program
// in a cgroup of its own as well as its process group, where one can be made. What could not be
// set up is in failure().
class LinuxSystem : public System {
  public:
    explicit LinuxSystem(const sigset_t& handled);
    ~LinuxSystem() override;
    LinuxSystem(const LinuxSystem&) = delete;
    LinuxSystem& operator=(const LinuxSystem&) = delete;

    // "" when it was set up; else what failed.
    const std::string& failure() const { return failure_; }
    // Starts the keeper: a process of a session of its own, so that what ends this process's
    // job (kill -9 of its process group) does not end it, which ends what the programs started
    // once this process has ended without stopping them. False, with failure() set, when it
    // cannot be started.
    bool startKeeper();

    Time now() override;
    std::string bootId() override;
    Spawned spawn(const Launch& launch) override;
    void signalGroup(pid_t group, int signal) override;
    int reap(const Started& program) override;
    Event wait(std::optional<Time> timer, const std::vector<Started>& programs) override;
    void suspend() override;
    std::vector<Process> processes() override;
    Process self() override;
    int signal(const Process& process, int signal) override;
    void pause(Time duration) override;
    std::string user(uid_t uid) override;
    std::string makeCgroups(std::string* why) override;
    std::string ownCgroup() override;
    Cgroup inspectCgroup(const std::string& path) override;
    std::vector<pid_t> endCgroup(const std::string& path) override;
    void keep(const std::string& pids, const std::string& cgroup) override;
    bool exists(const std::string& path) override;
    std::optional<std::string> read(const std::string& path) override;
    void write(const std::string& path, const std::string& content) override;
    void remove(const std::string& path) override;
    void say(const std::string& line) override;
    void warn(const std::string& line) override;

  private:
    [[noreturn]] void keeper(int told);

    std::string failure_;
    int signals_ = -1;
    int timer_ = -1;
    int keeper_ = -1;  // the write end of what tells the keeper
    bool keeperDeaf_ = false;
    pid_t keeperPid_ = 0;
    std::string bootId_;
    Cgroups cgroups_;
};

// The process of that pid, if there is one.
std::optional<Process> readProcess(pid_t pid);
// The file's content, if it can be read.
std::optional<std::string> readFile(const std::string& path);
// Replaces the file whole, so that a reader sees the old content or the new; false, with errno,
// when it cannot.
bool replaceFile(const std::string& path, const std::string& content);

}  // namespace supervisor
