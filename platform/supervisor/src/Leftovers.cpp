#include <errno.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <utility>

#include "Records.h"
#include "Supervisor.h"

namespace supervisor {

namespace {

struct Left {
    Process process;
    std::string told;
    bool program = false;  // a program itself, not what it started
};

// What the entries name that still runs: each process that runs as started, and the processes
// of its group, which outlives it while they run.
std::vector<Left> leftOver(System& system, const std::vector<Entry>& entries) {
    const std::vector<Process> all = system.processes();
    std::vector<Left> left;
    for (const Entry& entry : entries) {
        const Process* named = nullptr;
        for (const Process& process : all) {
            if (process.pid == entry.pid) named = &process;
        }
        // Its pid taken since by another process: no process of its group was left, or the
        // number would not have been handed out again; any group of that number is another's.
        if (named != nullptr && named->start != entry.start) continue;
        for (const Process& process : all) {
            if (process.state == 'Z') continue;
            if (process.pid == entry.pid) {
                left.push_back({process, toldAs(entry), entry.name != kAdopted});
            } else if (process.group == entry.pid && process.start >= entry.start &&
                       // With its leader gone, a session of its number is a later process's.
                       (named != nullptr || process.session != entry.pid)) {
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

// Signals what the entries name in turn, waiting a bound after each signal for what took it to
// end; false, with each process left told with its user and why it could not be ended.
bool endEntries(System& system, const std::vector<Entry>& recorded,
                std::initializer_list<int> signals, Time bound, const std::string& told,
                bool tellPrograms) {
    std::vector<Left> left = leftOver(system, recorded);
    if (left.empty()) return true;
    const std::string named = list(left, tellPrograms);
    if (!named.empty()) system.warn(told + named);
    std::map<pid_t, int> refused;  // the error that kept the latest signal from each
    const Time step = std::chrono::milliseconds(50);
    for (const int signal : signals) {
        refused.clear();
        for (const Left& one : left) {
            if (const int error = system.signal(one.process, signal)) {
                refused[one.process.pid] = error;
            } else if (signal != SIGKILL) {
                system.signal(one.process, SIGCONT);
            }
        }
        // What refused the signal does not end of it: no use waiting for that.
        const auto waiting = [&left, &refused] {
            return std::any_of(left.begin(), left.end(), [&refused](const Left& one) {
                return refused.count(one.process.pid) == 0;
            });
        };
        for (Time waited{};
             !(left = leftOver(system, recorded)).empty() && waiting() && waited < bound;
             waited += step) {
            system.pause(step);
        }
        if (left.empty()) return true;
    }
    for (const Left& one : left) {
        const std::string user = system.user(one.process.uid);
        const auto error = refused.find(one.process.pid);
        system.warn("still runs: " + one.told + ", of user " + user + ": cannot end it: " +
                    (error == refused.end() ? std::string("it did not end after SIGKILL")
                                            : strerror(error->second) + ("; end it as " + user)));
    }
    return false;
}

// Ends the cgroup, telling what it held but the programs of the entries; false, told, when
// processes are left in it.
bool endCgroupTold(System& system, const std::string& dir, const std::vector<Entry>& programs,
                   const std::string& told) {
    std::string pids;
    for (const pid_t member : system.inspectCgroup(dir).members) {
        const bool program = std::any_of(
            programs.begin(), programs.end(),
            [member](const Entry& entry) { return entry.pid == member && entry.name != kAdopted; });
        if (!program) pids += (pids.empty() ? "pid " : ", pid ") + std::to_string(member);
    }
    if (!pids.empty()) system.warn(told + pids + " (in " + dir + ")");
    const CgroupEnd end = system.endCgroup(dir);
    for (const pid_t pid : end.left) {
        system.warn("still runs: pid " + std::to_string(pid) + " in " + dir +
                    ": cannot end it: " + end.why);
    }
    return end.left.empty();
}

enum class Proof { kProven, kGone, kRefused };

// Whether the cgroup a record names proves to be the one its writer made for its device and
// left (*dir receives it), is gone, or is refused, told with where the record may be acted on.
Proof proveCgroup(System& system, const std::string& record, const std::string& path,
                  std::string* dir) {
    Entry writer, maker;
    writerOf(system, record, &writer);
    std::istringstream in(record);
    std::getline(in, *dir);
    std::getline(in, *dir);
    const auto slash = dir->rfind('/');
    const std::string parent = slash == std::string::npos ? "" : dir->substr(0, slash);
    std::string why;
    std::string then = "remove it once nothing it names runs";
    if (slash == std::string::npos || !parseCgroupName(dir->substr(slash + 1), &maker)) {
        why = "not a device's cgroup";
    } else if (maker.pid != writer.pid || maker.start != writer.start) {
        why = "not the cgroup of the supervisor that wrote the record";
    } else {
        const Cgroup cgroup = system.inspectCgroup(*dir);
        const std::string own = system.ownCgroup();
        switch (cgroup.kind) {
            case Cgroup::kAbsent:
                return Proof::kGone;
            case Cgroup::kLinked:
                why = "reached through a link";
                break;
            case Cgroup::kDotted:
                why = "named with \"..\"";
                break;
            case Cgroup::kUnseen:
                why = std::string("not to be looked at by this user (") + strerror(cgroup.error) +
                      ")";
                then = "run the stop as a user who may";
                break;
            case Cgroup::kNotCgroup:
                why = "not a cgroup2 directory";
                break;
            case Cgroup::kCgroup:
                if (!own.empty() && parent == own) return Proof::kProven;
                why =
                    "not a cgroup below this process's own (" + (own.empty() ? "none" : own) + ")";
                then = "run the stop from a process of the cgroup " + parent;
                break;
        }
    }
    system.warn(path + " names " + *dir + ", which is " + why + ": not acted on; " + then);
    return Proof::kRefused;
}

// The record at the path, when it can be read and is one; false, told, when it cannot or is
// not. None is no record.
bool readRecord(System& system, const std::string& path, std::optional<std::string>* record) {
    int error = 0;
    *record = system.read(path, &error);
    if (!*record && error != ENOENT) {
        system.warn("cannot read " + path + ": " + strerror(error) +
                    ": what it names is not known, and it is not acted on");
        return false;
    }
    if (*record && writerOf(system, **record) == Writer::kMalformed) {
        system.warn(path +
                    " is not a record of a device (its first line is not \"boot <id> <pid> "
                    "<start>\"): not acted on; remove it once nothing it names runs");
        return false;
    }
    return true;
}

}  // namespace

bool endLeftovers(System& system, const std::string& state, Time bound) {
    const std::string told = "ending what a previous run left running: ";
    bool ended = true;
    std::optional<std::string> record;
    const std::string pids = state + "/pids";
    if (!readRecord(system, pids, &record)) {
        ended = false;
    } else if (record) {
        // A running supervisor's records are its own; those of another boot name nothing of
        // this one.
        switch (writerOf(system, *record)) {
            case Writer::kMalformed:
            case Writer::kRunning:
                break;
            case Writer::kOtherBoot:
                system.remove(pids);
                break;
            case Writer::kEnded:
                if (endEntries(system, entries(*record), {SIGTERM, SIGKILL}, bound, told, true)) {
                    system.remove(pids);
                } else {
                    ended = false;
                }
                break;
        }
    }
    const std::string cgroup = state + "/cgroup";
    if (!readRecord(system, cgroup, &record)) return false;
    if (!record) return ended;
    std::string dir;
    switch (writerOf(system, *record)) {
        case Writer::kMalformed:
        case Writer::kRunning:
            return ended;
        case Writer::kOtherBoot:
            break;
        case Writer::kEnded:
            switch (proveCgroup(system, *record, cgroup, &dir)) {
                case Proof::kRefused:
                    return false;
                case Proof::kProven:
                    if (!endCgroupTold(system, dir, {}, told)) return false;
                    break;
                case Proof::kGone:
                    break;
            }
            break;
    }
    system.remove(cgroup);
    return ended;
}

bool endAbandoned(System& system, const std::string& pids, const std::string& cgroup, Time bound) {
    // The programs themselves end with it (their parent-death signal); what they started is told.
    const std::string told =
        "the device's supervisor ended without stopping it: ending what its programs started: ";
    const std::vector<Entry> recorded = entries(pids);
    const bool ended = cgroup.empty() || endCgroupTold(system, cgroup, recorded, told);
    return endEntries(system, recorded, {SIGKILL}, bound, told, false) && ended;
}

}  // namespace supervisor
