#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "Supervisor.h"

namespace supervisor {

namespace {

const std::string kCgroupPrefix = "nuvex-device-";

struct Entry {
    pid_t pid = 0;
    std::string name;
    long long start = 0;
};

struct Left {
    Process process;
    std::string told;
    bool program = false;  // the program itself, not what it started
};

// Who wrote a record, as its first line tells: a supervisor of another boot (or a record that
// names none), one that still runs, or one that has ended.
enum class Writer { kOtherBoot, kRunning, kEnded };
Writer writerOf(System& system, const std::string& line, Entry* named = nullptr) {
    std::istringstream words(line);
    std::string boot, id;
    Entry unused;
    Entry& writer = named != nullptr ? *named : unused;
    if (!(words >> boot >> id >> writer.pid >> writer.start) || boot != "boot" ||
        id != system.bootId()) {
        return Writer::kOtherBoot;
    }
    for (const Process& process : system.processes()) {
        if (process.pid == writer.pid && process.start == writer.start && process.state != 'Z') {
            return Writer::kRunning;
        }
    }
    return Writer::kEnded;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The entries of a pids text, whose writer has ended (the keeper's: its supervisor has).
std::vector<Entry> entries(const std::string& text) {
    std::vector<Entry> out;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Entry entry;
        if (words >> entry.pid >> entry.name >> entry.start && entry.pid > 0) {
            out.push_back(std::move(entry));
        }
    }
    return out;
}

// What the entries name that still runs: each program that runs as started, and the processes
// of its group, which outlives it while they run.
std::vector<Left> leftOver(System& system, const std::vector<Entry>& entries) {
    const std::vector<Process> all = system.processes();
    std::vector<Left> left;
    for (const Entry& entry : entries) {
        const Process* program = nullptr;
        for (const Process& process : all) {
            if (process.pid == entry.pid) program = &process;
        }
        // Its pid taken since by another process: no process of its group was left, or the
        // number would not have been handed out again; any group of that number is another's.
        if (program != nullptr && program->start != entry.start) continue;
        const std::string pid = std::to_string(entry.pid);
        for (const Process& process : all) {
            if (process.state == 'Z') continue;
            if (process.pid == entry.pid) {
                left.push_back({process, entry.name + " (pid " + pid + ")", true});
            } else if (process.group == entry.pid && process.start >= entry.start &&
                       // With the program gone, a session of its number is a later process's.
                       (program != nullptr || process.session != entry.pid)) {
                left.push_back({process, "a process of " + entry.name + " (pid " +
                                             std::to_string(process.pid) + ")"});
            }
        }
    }
    return left;
}

std::string list(const std::vector<Left>& left, bool programs) {
    std::string told;
    for (const Left& one : left) {
        if (programs || !one.program) told += (told.empty() ? "" : ", ") + one.told;
    }
    return told;
}

// Signals what the entries name in turn, waiting a bound after each signal for it to end; false,
// with each process left told with its user and why it could not be ended.
bool endEntries(System& system, const std::vector<Entry>& recorded,
                std::initializer_list<int> signals, Time bound, const std::string& told,
                bool tellPrograms) {
    std::vector<Left> left = leftOver(system, recorded);
    if (left.empty()) return true;
    const std::string named = list(left, tellPrograms);
    if (!named.empty()) system.warn(told + named);
    std::vector<std::pair<Left, int>> refused;
    const Time step = std::chrono::milliseconds(50);
    for (const int signal : signals) {
        refused.clear();
        for (const Left& one : left) {
            if (const int error = system.signal(one.process, signal)) {
                refused.emplace_back(one, error);
            } else if (signal != SIGKILL) {
                system.signal(one.process, SIGCONT);
            }
        }
        for (Time waited{}; !(left = leftOver(system, recorded)).empty() && waited < bound;
             waited += step) {
            system.pause(step);
        }
        if (left.empty()) return true;
    }
    for (const Left& one : left) {
        std::string why = "it did not end after SIGKILL";
        for (const auto& [process, error] : refused) {
            if (process.process.pid == one.process.pid) why = strerror(error);
        }
        system.warn("still runs: " + one.told + ", of user " + system.user(one.process.uid) +
                    ": cannot end it: " + why);
    }
    return false;
}

// The pid and start its name gives a device's cgroup, "nuvex-device-<pid>-<start>".
bool parseCgroupName(const std::string& name, Entry* supervisor) {
    int used = 0;
    return name.rfind(kCgroupPrefix, 0) == 0 &&
           sscanf(name.c_str() + kCgroupPrefix.size(), "%d-%lld%n", &supervisor->pid,
                  &supervisor->start, &used) == 2 &&
           static_cast<std::size_t>(used) == name.size() - kCgroupPrefix.size() &&
           supervisor->pid > 0;
}

// Ends the cgroup, telling what it held but the programs of the entries; false, told, when
// processes are left in it.
bool endCgroupTold(System& system, const std::string& dir, const std::vector<Entry>& programs,
                   const std::string& told) {
    std::string pids;
    for (const pid_t member : system.inspectCgroup(dir).members) {
        const bool program =
            std::any_of(programs.begin(), programs.end(),
                        [member](const Entry& entry) { return entry.pid == member; });
        if (!program) pids += (pids.empty() ? "pid " : ", pid ") + std::to_string(member);
    }
    if (!pids.empty()) system.warn(told + pids + " (in " + dir + ")");
    const std::vector<pid_t> left = system.endCgroup(dir);
    for (const pid_t pid : left) {
        system.warn("still runs: pid " + std::to_string(pid) + " in " + dir +
                    ": cannot end it: it did not end when its cgroup was killed");
    }
    return left.empty();
}

// The cgroup a record names, where it proves to be one this state's device made and left: ""
// when not.
std::string provenCgroup(System& system, const std::string& record, const std::string& path) {
    std::istringstream in(record);
    std::string dir;
    std::getline(in, dir);
    std::getline(in, dir);
    const auto slash = dir.rfind('/');
    Entry supervisor, writer;
    writerOf(system, firstLine(record), &writer);
    std::string why;
    const std::string own = system.ownCgroup();
    if (slash == std::string::npos || !parseCgroupName(dir.substr(slash + 1), &supervisor)) {
        why = "not a device's cgroup";
    } else if (supervisor.pid != writer.pid || supervisor.start != writer.start) {
        why = "not the cgroup of the supervisor that wrote the record";
    } else if (own.empty() || dir.substr(0, slash) != own) {
        why = "not a cgroup below this process's own (" + (own.empty() ? "none" : own) + ")";
    } else {
        switch (system.inspectCgroup(dir).kind) {
            case Cgroup::kAbsent:
                return "";
            case Cgroup::kLinked:
                why = "reached through a link";
                break;
            case Cgroup::kNotCgroup:
                why = "not a cgroup2 directory";
                break;
            case Cgroup::kCgroup:
                return dir;
        }
    }
    system.warn(path + " names " + dir + ", which is " + why + ": not acted on");
    return "";
}

}  // namespace

bool endLeftovers(System& system, const std::string& state, Time bound) {
    bool ended = true;
    // A running supervisor's records are its own; those of another boot name nothing of this one.
    const std::string pids = state + "/pids";
    const std::optional<std::string> text = system.read(pids);
    const Writer pidsWriter = text ? writerOf(system, firstLine(*text)) : Writer::kRunning;
    if (pidsWriter == Writer::kEnded) {
        ended = endEntries(system, entries(*text), {SIGTERM, SIGKILL}, bound,
                           "ending what a previous run left running: ", true);
    }
    if (ended && pidsWriter != Writer::kRunning) system.remove(pids);
    const std::string record = state + "/cgroup";
    const std::optional<std::string> cgroup = system.read(record);
    const Writer cgroupWriter = cgroup ? writerOf(system, firstLine(*cgroup)) : Writer::kRunning;
    if (cgroupWriter == Writer::kRunning) return ended;
    const std::string dir =
        cgroupWriter == Writer::kEnded ? provenCgroup(system, *cgroup, record) : "";
    if (!dir.empty() &&
        !endCgroupTold(system, dir, {}, "ending what a previous run left running: ")) {
        return false;
    }
    system.remove(record);
    return ended;
}

bool endAbandoned(System& system, const std::string& pids, const std::string& cgroup, Time bound) {
    // The programs themselves end with it (their parent-death signal); what they started is told.
    const std::string told =
        "the device's supervisor ended without stopping it: ending what its programs started: ";
    const std::vector<Entry> programs = entries(pids);
    const bool ended = cgroup.empty() || endCgroupTold(system, cgroup, programs, told);
    return endEntries(system, programs, {SIGKILL}, bound, told, false) && ended;
}

}  // namespace supervisor
