#pragma once
// The state's records. Each begins with the line "boot <id> <pid> <start>": the boot, and the
// supervisor that wrote it (its pid and its start in clock ticks since boot). run.pid is that
// line alone; pids adds a line "<pid> <name> <start>" for each process of the device it names;
// cgroup adds the path of the device's cgroup.

#include <sys/types.h>

#include <string>
#include <vector>

#include "System.h"

namespace supervisor {

// The first line of a record this process writes.
std::string recordLine(System& system);

struct Entry {
    pid_t pid = 0;
    std::string name;  // kAdopted for a process the supervisor adopted
    long long start = 0;
};
// The name a process the supervisor adopted is recorded under.
extern const char* const kAdopted;

// Whether the process of that pid runs as the one that started then: not ended, not merely
// waiting to be reaped, and not another that took its pid since.
bool runsAs(System& system, pid_t pid, long long start);

// Who wrote a record, as its first line tells.
enum class Writer { kMalformed, kOtherBoot, kRunning, kEnded };
// *writer receives the pid and start its first line names.
Writer writerOf(System& system, const std::string& record, Entry* writer = nullptr);

// The processes a pids record names, after its first line.
std::vector<Entry> entries(const std::string& record);
std::string entryLine(const Entry& entry);
// "name (pid 12)", or "a process its programs started (pid 12)" for one adopted.
std::string toldAs(const Entry& entry);

// The name of the cgroup the supervisor of that pid and start makes for its device:
// "nuvex-device-<pid>-<start>".
std::string cgroupName(pid_t pid, long long start);
// The supervisor a cgroup's name says made it; false when it is no such name.
bool parseCgroupName(const std::string& name, Entry* supervisor);

// "pid 12 (name, of user u)": what a process is, and whose (and ", stopped" when it is).
std::string describe(System& system, const Process& process);

}  // namespace supervisor
