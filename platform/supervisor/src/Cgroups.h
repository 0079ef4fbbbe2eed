#pragma once
// A cgroup of its own for each program, below one made for this supervisor, where one can be
// made (a cgroup v2 hierarchy, a directory that can be made below this process's cgroup): a
// process that leaves its program's process group (setsid, a daemon) stays in its cgroup, and
// ends with it. Where none can be made, a program has its process group alone.

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "System.h"

namespace supervisor {

class Cgroups {
  public:
    Cgroups() = default;
    ~Cgroups() { end(); }
    Cgroups(const Cgroups&) = delete;
    Cgroups& operator=(const Cgroups&) = delete;

    // Makes this supervisor's directory below its own cgroup (named as Records.h says): its
    // path, or "" with why in *why.
    std::string makeBase(std::string* why);
    // Kills what is left in them and removes them, this supervisor's own directory last; what
    // would not end.
    CgroupEnd end();
    const std::string& base() const { return base_; }

    // A new cgroup for the next program: a child enters it by writing "0" to procs, which is
    // -1 where none could be made.
    struct Made {
        std::string dir;
        int procs = -1;
    };
    Made make();
    // The started program's group owns the cgroup; a program that did not start gives it back.
    void adopt(pid_t group, Made& made);
    void discard(Made& made);

    // Every process in the group's cgroup: SIGKILL through cgroup.kill, any other signal to
    // each member.
    void signal(pid_t group, int signal);
    // The group was reaped: its cgroup is removed once empty.
    void release(pid_t group);
    // Released cgroups not yet empty: each fd polls (POLLPRI) when it changes.
    std::vector<int> watched() const;
    // Removes the released cgroups that are empty.
    void tidy();

  private:
    std::string base_;
    unsigned next_ = 0;
    std::map<pid_t, std::string> programs_;
    struct Released {
        std::string dir;
        int events = -1;
    };
    std::vector<Released> released_;
};

// This process's cgroup v2 directory; "" where no cgroup v2 hierarchy is mounted.
std::string ownCgroupDir();
// What the path is, each of its parts opened without following a link.
Cgroup inspectCgroupAt(const std::string& path);
// Kills what runs in the cgroup at the path (reached without a link) and below it, waits a
// bound for it to empty, and removes it; what would not end.
CgroupEnd endCgroupAt(const std::string& path);

}  // namespace supervisor
