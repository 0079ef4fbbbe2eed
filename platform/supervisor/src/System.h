#pragma once
// What the supervisor asks of the system: processes, signals, the clock, the state's lock,
// cgroups, files and its output. Behind one seam, so that its rules run in tests with a fake
// clock and fake processes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace supervisor {

// Time since boot: the clock the kernel counts process start times on, which never goes back.
using Time = std::chrono::nanoseconds;

struct Launch {
    std::string path;
    std::vector<std::string> args;
    std::string log;   // receives its output, appended; "" for the supervisor's own output
    std::string note;  // when set, the log's first line tells the new pid and this
    std::vector<std::string> environment;  // NAME=value added to (or replacing in) the own
    bool cgroup = true;  // in a cgroup of its own where one can be made (a program, no helper)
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
    enum Kind { kSignal, kEnded, kTimer, kKeeperEnded };
    Kind kind = kTimer;
    int signal = 0;  // kSignal
    pid_t pid = 0;   // kEnded: a program that ended, not yet reaped
    int status = 0;  // kKeeperEnded: as reap() tells it
};

// A process as /proc shows it.
struct Process {
    pid_t pid = 0;
    char state = 0;  // 'Z': ended, not yet reaped
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    long long start = 0;
    uid_t uid = 0;
    std::string name;  // its command's
};

// A cgroup directory as found at a path.
struct Cgroup {
    // kLinked: a part is a link; kDotted: a part is ".."; kUnseen: a part cannot be looked at
    enum Kind { kAbsent, kLinked, kDotted, kUnseen, kNotCgroup, kCgroup };
    Kind kind = kAbsent;
    int error = 0;               // kUnseen: why
    std::vector<pid_t> members;  // kCgroup: the processes in it and below it
};

// What the end of a cgroup left running, and why it did not end.
struct CgroupEnd {
    std::vector<pid_t> left;
    std::string why;
};

class System {
  public:
    virtual ~System() = default;

    virtual Time now() = 0;
    // This boot's id: what a record of another boot names is not of this one.
    virtual std::string bootId() = 0;

    // Starts a program that ends when this process does, in its own process group and in a
    // cgroup of its own when makeCgroups() made one and the launch asks for it.
    virtual Spawned spawn(const Launch& launch) = 0;
    virtual void signalGroup(pid_t group, int signal) = 0;
    // The wait status of an ended program, as a shell tells it: the exit status, or 128 plus
    // the signal that killed it.
    virtual int reap(const Started& program) = 0;
    // The next signal, program end, end of the keeper, or the timer (when set) falling due.
    virtual Event wait(std::optional<Time> timer, const std::vector<Started>& programs) = 0;
    // Suspends this process until it is continued.
    virtual void suspend() = 0;
    // Whether a signal that stops the device waits to be handled.
    virtual bool stopPending() = 0;

    virtual std::vector<Process> processes() = 0;
    virtual std::optional<Process> process(pid_t pid) = 0;
    virtual Process self() = 0;
    // This process's children, ended ones not yet reaped among them: the programs, and what
    // it adopted (a process whose parent ended below it).
    virtual std::vector<Process> children() = 0;
    // Reaps an ended child that is no program (one it adopted).
    virtual void reapChild(pid_t pid) = 0;
    // Signals the process only while it is still the one described (same start); 0, or the
    // error that kept the signal from it.
    virtual int signal(const Process& process, int signal) = 0;
    virtual void pause(Time duration) = 0;
    virtual std::string user(uid_t uid) = 0;

    // Takes the state's lock at the path without waiting (a start makes it): 0 when taken, held
    // until unlock() or this process ends; EWOULDBLOCK when another holds it; else the error.
    virtual int lock(const std::string& path) = 0;
    virtual void unlock() = 0;
    // The processes other than this one that hold the file open (that this user may see).
    virtual std::vector<Process> holders(const std::string& path) = 0;

    // Starts the keeper, which holds the state's lock with this process and ends what the
    // programs started should this process end without stopping the device: its pid, or 0
    // with why in *why.
    virtual pid_t startKeeper(std::string* why) = 0;
    // Tells the keeper what there is: the pids file's text, and the cgroup.
    virtual void keep(const std::string& pids, const std::string& cgroup) = 0;
    // Tells the keeper it is told no more: it acts on the last it was told, and ends.
    virtual void releaseKeeper() = 0;
    virtual void killKeeper() = 0;

    // Makes the cgroup the programs' own are made in: its path, or "" with why in *why.
    virtual std::string makeCgroups(std::string* why) = 0;
    // The cgroup v2 directory this process is in, "" when there is none.
    virtual std::string ownCgroup() = 0;
    // What the path is, looked at without following a link.
    virtual Cgroup inspectCgroup(const std::string& path) = 0;
    // Kills what runs in the cgroup and below it, waits a bound for it to empty and removes it.
    virtual CgroupEnd endCgroup(const std::string& path) = 0;

    virtual bool exists(const std::string& path) = 0;
    // 0 when this process may use the path so (access(2)'s modes), else the error.
    virtual int access(const std::string& path, int mode) = 0;
    // Whose the file is: the user's name, "" when it cannot be told.
    virtual std::string owner(const std::string& path) = 0;
    // Makes the directory and those above it; false with why in *why.
    virtual bool makeDirectory(const std::string& path, std::string* why) = 0;
    // The file's content; none with the error (ENOENT: there is none) in *error.
    virtual std::optional<std::string> read(const std::string& path, int* error = nullptr) = 0;
    // Replaces the file whole: a reader sees the old content or the new; false, told, when not.
    virtual bool write(const std::string& path, const std::string& content) = 0;
    virtual void remove(const std::string& path) = 0;

    virtual void say(const std::string& line) = 0;   // the device's output
    virtual void warn(const std::string& line) = 0;  // its errors
};

}  // namespace supervisor
