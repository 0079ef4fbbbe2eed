#include <signal.h>

#include <sstream>
#include <utility>

#include "Supervisor.h"

namespace supervisor {

namespace {

struct Entry {
    pid_t pid = 0;
    std::string name;
    long long start = 0;
};

struct Left {
    Process process;
    std::string told;
};

std::vector<Entry> entries(const std::string& text) {
    std::vector<Entry> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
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
                left.push_back({process, entry.name + " (pid " + pid + ")"});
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

}  // namespace

void endLeftovers(System& system, const std::string& state, Time bound) {
    const std::string path = state + "/pids";
    const std::optional<std::string> text = system.read(path);
    if (!text) return;
    const std::vector<Entry> recorded = entries(*text);
    system.remove(path);
    std::vector<Left> left = leftOver(system, recorded);
    if (left.empty()) return;
    std::string told;
    for (const Left& one : left) told += (told.empty() ? "" : ", ") + one.told;
    system.warn("ending what a previous run left running: " + told);
    const Time step = std::chrono::milliseconds(50);
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (const Left& one : left) {
            system.signal(one.process, signal);
            if (signal != SIGKILL) system.signal(one.process, SIGCONT);
        }
        for (Time waited{}; !(left = leftOver(system, recorded)).empty() && waited < bound;
             waited += step) {
            system.pause(step);
        }
        if (left.empty()) return;
    }
}

}  // namespace supervisor
