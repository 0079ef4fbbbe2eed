#pragma once

#include <signal.h>

#include <functional>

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

    Time now() override;
    std::string bootId() override;
    Spawned spawn(const Launch& launch) override;
    void signalGroup(pid_t group, int signal) override;
    int reap(const Started& program) override;
    Event wait(std::optional<Time> timer, const std::vector<Started>& programs) override;
    void suspend() override;
    bool stopPending() override;
    std::vector<Process> processes() override;
    std::optional<Process> process(pid_t pid) override;
    Process self() override;
    std::vector<Process> children() override;
    void reapChild(pid_t pid) override;
    int signal(const Process& process, int signal) override;
    void pause(Time duration) override;
    std::string user(uid_t uid) override;
    int lock(const std::string& path) override;
    void unlock() override;
    std::vector<Process> holders(const std::string& path) override;
    pid_t startKeeper(std::string* why) override;
    void keep(const std::string& pids, const std::string& cgroup) override;
    void releaseKeeper() override;
    void killKeeper() override;
    std::string makeCgroups(std::string* why) override;
    std::string ownCgroup() override;
    Cgroup inspectCgroup(const std::string& path) override;
    CgroupEnd endCgroup(const std::string& path) override;
    bool exists(const std::string& path) override;
    int access(const std::string& path, int mode) override;
    std::string owner(const std::string& path) override;
    bool makeDirectory(const std::string& path, std::string* why) override;
    std::optional<std::string> read(const std::string& path, int* error) override;
    bool write(const std::string& path, const std::string& content) override;
    void remove(const std::string& path) override;
    void say(const std::string& line) override;
    void warn(const std::string& line) override;

  private:
    [[noreturn]] void keeper(int told, int lock);
    void reapKeeper(int* status);

    std::string failure_;
    int signals_ = -1;
    int timer_ = -1;
    int lock_ = -1;
    int keeper_ = -1;  // the write end of what tells the keeper
    bool keeperDeaf_ = false;
    pid_t keeperPid_ = 0;
    int keeperPidfd_ = -1;
    std::string bootId_;
    Cgroups cgroups_;
};

// The process of that pid, if there is one.
std::optional<Process> readProcess(pid_t pid);
// The file's content, if it can be read; else none, with the error in *error.
std::optional<std::string> readFile(const std::string& path, int* error = nullptr);
// Replaces the file whole, so that a reader sees the old content or the new; false, with errno,
// when it cannot.
bool replaceFile(const std::string& path, const std::string& content);
// Writes the whole text, waiting up to waitMs for room each time a non-blocking descriptor has
// none; false, with errno, when it cannot.
bool writeAll(int fd, const std::string& text, int waitMs = 0);
// Signals the process through a pidfd taken before still() looks at it, and only if still()
// says it is the process meant: one that took its pid meanwhile is left alone. 0, or the error
// that kept the signal from it.
int signalIf(pid_t pid, int signal, const std::function<bool()>& still);

}  // namespace supervisor
