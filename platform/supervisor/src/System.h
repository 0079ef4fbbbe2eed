#pragma once
// What the supervisor asks of the system: processes, signals, the clock, cgroups, files and its
// output. Behind one seam, so that its rules run in tests with a fake clock and fake processes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace supervisor {

// Time since boot: the clock the kernel counts process start times on.
using Time = std::chrono::nanoseconds;

struct Launch {
    std::string path;
    std::vector<std::string> args;
    std::string log;   // receives the program's output, appended
    std::string note;  // when set, the log's first line tells the new pid and this
    std::vector<std::string> environment;  // NAME=value added to (or replacing in) the own
};

// A started program: it leads a process group of its own, numbered as its pid.
struct Started {
    pid_t pid = 0;
    int pidfd = -1;
    long long start = 0;  // clock ticks since boot, as /proc gives it
};

// A program started, or why it could not be.
struct Spawned {
    std::optional<Started> started;
    std::string error;
};

struct Event {
    enum Kind { kSignal, kEnded, kTimer };
    Kind kind = kTimer;
    int signal = 0;  // kSignal
    pid_t pid = 0;   // kEnded: a program that ended, not yet reaped
};

// A process as /proc shows it.
struct Process {
    pid_t pid = 0;
    char state = 0;  // 'Z': ended, not yet reaped
    pid_t group = 0;
    pid_t session = 0;
    long long start = 0;
    uid_t uid = 0;
};

// A cgroup directory as found at a path.
struct Cgroup {
    enum Kind { kAbsent, kLinked, kNotCgroup, kCgroup };
    Kind kind = kAbsent;
    std::vector<pid_t> members;  // kCgroup: the processes in it and below it
};

class System {
  public:
    virtual ~System() = default;

    virtual Time now() = 0;
    // This boot's id: what a record of another boot names is not of this one.
    virtual std::string bootId() = 0;

    // Starts a program that ends when this process does, in its own process group and in a
    // cgroup of its own when makeCgroups() made one.
    virtual Spawned spawn(const Launch& launch) = 0;
    virtual void signalGroup(pid_t group, int signal) = 0;
    // The wait status of an ended program, as a shell tells it: the exit status, or 128 plus
    // the signal that killed it.
    virtual int reap(const Started& program) = 0;
    // The next signal, program end, or the timer (when set) falling due.
    virtual Event wait(std::optional<Time> timer, const std::vector<Started>& programs) = 0;
    // Suspends this process until it is continued.
    virtual void suspend() = 0;

    virtual std::vector<Process> processes() = 0;
    virtual Process self() = 0;
    // Signals the process only while it is still the one described (same start); 0, or the
    // error that kept the signal from it.
    virtual int signal(const Process& process, int signal) = 0;
    virtual void pause(Time duration) = 0;
    virtual std::string user(uid_t uid) = 0;

    // Makes the cgroup the programs' own are made in: its path, or "" with why in *why.
    virtual std::string makeCgroups(std::string* why) = 0;
    // The cgroup v2 directory this process is in, "" when there is none.
    virtual std::string ownCgroup() = 0;
    // What the path is, looked at without following a link.
    virtual Cgroup inspectCgroup(const std::string& path) = 0;
    // Kills what runs in the cgroup and below it, waits a bound for it to empty and removes it;
    // the processes left in it.
    virtual std::vector<pid_t> endCgroup(const std::string& path) = 0;
    // Tells the keeper, which ends what the programs started should this process end without
    // stopping the device, what there is: the pids file's text, and the cgroup.
    virtual void keep(const std::string& pids, const std::string& cgroup) = 0;

    virtual bool exists(const std::string& path) = 0;
    virtual std::optional<std::string> read(const std::string& path) = 0;
    // Replaces the file whole: a reader sees the old content or the new.
    virtual void write(const std::string& path, const std::string& content) = 0;
    virtual void remove(const std::string& path) = 0;

    virtual void say(const std::string& line) = 0;   // the device's output
    virtual void warn(const std::string& line) = 0;  // its errors
};

}  // namespace supervisor
