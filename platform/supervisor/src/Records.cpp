/*
 * Turns what a supervisor notes down about itself and its programs into text and back. A record
 * opens with "boot <boot id> <pid> <start>" for its writer, followed by a line "<pid> <name>
 * <start>" for each entry. Pids are reused, so one counts only together with its start time, and
 * both only within the same boot.
 */
#include "Records.h"

#include <stdio.h>

#include <sstream>

namespace supervisor {

namespace {

const std::string kCgroupPrefix = "nuvex-device-";

}  // namespace

const char* const kAdopted = "-";

std::string recordLine(System& system) {
    const Process self = system.self();
    return "boot " + system.bootId() + " " + std::to_string(self.pid) + " " +
           std::to_string(self.start) + "\n";
}

Writer writerOf(System& system, const std::string& record, Entry* writer) {
    std::istringstream words(record.substr(0, record.find('\n')));
    std::string boot, id, rest;
    Entry named;
    if (!(words >> boot >> id >> named.pid >> named.start) || boot != "boot" || named.pid <= 0 ||
        words >> rest) {
        return Writer::kMalformed;
    }
    if (writer != nullptr) *writer = named;
    // Checked before the pid: after a reboot the same number may belong to anything.
    if (id != system.bootId()) return Writer::kOtherBoot;
    return runsAs(system, named.pid, named.start) ? Writer::kRunning : Writer::kEnded;
}

bool runsAs(System& system, pid_t pid, long long start) {
    const std::optional<Process> process = system.process(pid);
    // A zombie has ended and only waits to be reaped.
    return process && process->start == start && process->state != 'Z';
}

std::vector<Entry> entries(const std::string& record) {
    std::vector<Entry> out;
    std::istringstream in(record);
    std::string line;
    // Drops the writer's line.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Entry entry;
        // The name is read as one word, so it must hold no spaces. Lines that do not fit are
        // skipped.
        if (words >> entry.pid >> entry.name >> entry.start && entry.pid > 0) {
            out.push_back(std::move(entry));
        }
    }
    return out;
}

std::string entryLine(const Entry& entry) {
    return std::to_string(entry.pid) + " " + entry.name + " " + std::to_string(entry.start) + "\n";
}

std::string toldAs(const Entry& entry) {
    const std::string pid = "(pid " + std::to_string(entry.pid) + ")";
    return entry.name == kAdopted ? "a process its programs started " + pid
                                  : entry.name + " " + pid;
}

std::string cgroupName(pid_t pid, long long start) {
    return kCgroupPrefix + std::to_string(pid) + "-" + std::to_string(start);
}

bool parseCgroupName(const std::string& name, Entry* supervisor) {
    int used = 0;
    // %n tells how much was read: after the prefix, "12-345" uses all 6 characters, while
    // "12-345x" leaves one over and is refused. *supervisor may be changed even then.
    return name.rfind(kCgroupPrefix, 0) == 0 &&
           sscanf(name.c_str() + kCgroupPrefix.size(), "%d-%lld%n", &supervisor->pid,
                  &supervisor->start, &used) == 2 &&
           static_cast<std::size_t>(used) == name.size() - kCgroupPrefix.size() &&
           supervisor->pid > 0;
}

std::string describe(System& system, const Process& process) {
    // 'T' is stopped by a signal, 't' by a tracer.
    const bool stopped = process.state == 'T' || process.state == 't';
    return "pid " + std::to_string(process.pid) + " (" +
           (process.name.empty() ? "?" : process.name) + ", of user " + system.user(process.uid) +
           (stopped ? ", stopped" : "") + ")";
}

}  // namespace supervisor
