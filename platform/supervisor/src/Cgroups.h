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
    // record: the file that names this supervisor's directory once it is made, so that the next
    // run of the state ends what it holds should this supervisor die ("": none).
    explicit Cgroups(std::string record = {}) : record_(std::move(record)) {}
    // Kills what is left in them and removes them, this supervisor's own directory last.
    ~Cgroups();
    Cgroups(const Cgroups&) = delete;
    Cgroups& operator=(const Cgroups&) = delete;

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
    bool ready();

    enum { kUnknown, kNone, kMade } state_ = kUnknown;
    const std::string record_;
    std::string base_;
    unsigned next_ = 0;
    std::map<pid_t, std::string> programs_;
    struct Released {
        std::string dir;
        int events = -1;
    };
    std::vector<Released> released_;
};

// Ends and removes what the state's supervisor left in its cgroups, as its record names them,
// once that supervisor no longer runs ("nuvex-device-<pid>-<start>": no process of that pid runs
// with that start time).
void endAbandonedCgroups(System& system, const std::string& record);

}  // namespace supervisor
