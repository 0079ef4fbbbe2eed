#pragma once

#include <signal.h>

#include "Cgroups.h"
#include "System.h"

namespace supervisor {

// The system as Linux gives it: programs watched through pidfds, signals read from a signalfd
// (the handled ones must be blocked first), the timer a timerfd on the boot clock; each program
// in a cgroup of its own as well as its process group, where one can be made.
class LinuxSystem : public System {
  public:
    // cgroupRecord: where the programs' cgroups are named for the next run of the state ("":
    // nowhere).
    explicit LinuxSystem(const sigset_t& handled, std::string cgroupRecord = {});
    ~LinuxSystem() override;
    LinuxSystem(const LinuxSystem&) = delete;
    LinuxSystem& operator=(const LinuxSystem&) = delete;

    Time now() override;
    std::optional<Started> spawn(const Launch& launch) override;
    void signalGroup(pid_t group, int signal) override;
    int reap(const Started& program) override;
    Event wait(std::optional<Time> timer, const std::vector<Started>& programs) override;
    void suspend() override;
    std::vector<Process> processes() override;
    void signal(const Process& process, int signal) override;
    void pause(Time duration) override;
    bool executable(const std::string& path) override;
    std::optional<std::string> read(const std::string& path) override;
    void write(const std::string& path, const std::string& content) override;
    void remove(const std::string& path) override;
    void say(const std::string& line) override;
    void warn(const std::string& line) override;

  private:
    int signals_ = -1;
    int timer_ = -1;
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
