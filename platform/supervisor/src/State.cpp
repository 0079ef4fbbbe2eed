#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "Records.h"
#include "Supervisor.h"

namespace supervisor {

namespace {

std::string ownerOf(System& system, const std::string& path) {
    const std::string owner = system.owner(path);
    return owner.empty() ? "an unknown user's" : owner + "'s";
}

bool runs(System& system, const Process& process) {
    const std::optional<Process> now = system.process(process.pid);
    return now && now->start == process.start && now->state != 'Z';
}

// The supervisor run.pid names, while it runs. *unreadable is set, told, when run.pid cannot
// be read or is no record.
std::optional<Process> recorded(System& system, const std::string& state, bool* unreadable) {
    const std::string path = state + "/run.pid";
    int error = 0;
    const std::optional<std::string> record = system.read(path, &error);
    if (!record) {
        if (error != ENOENT) {
            system.warn("cannot read " + path + ": " + strerror(error) +
                        ": which supervisor it names is not known");
            *unreadable = true;
        }
        return std::nullopt;
    }
    Entry writer;
    switch (writerOf(system, *record, &writer)) {
        case Writer::kMalformed:
            system.warn(path +
                        " is not a record of a device (it is not \"boot <id> <pid> <start>\"): "
                        "which supervisor it names is not known");
            *unreadable = true;
            return std::nullopt;
        case Writer::kRunning:
            return system.process(writer.pid);
        case Writer::kOtherBoot:
        case Writer::kEnded:
            break;
    }
    return std::nullopt;
}

// Each process that holds the state's lock, with what it is and whose.
void tellHolders(System& system, const std::string& lock, const std::string& told) {
    std::string named;
    for (const Process& holder : system.holders(lock)) {
        named += (named.empty() ? "" : ", ") + describe(system, holder);
    }
    system.warn(told + lock + " is held by " +
                (named.empty() ? "a process this user may not see" : named));
}

// What the pids record names that still runs: "a (pid 1), b (pid 2)".
std::string stillRunning(System& system, const std::string& state) {
    std::string named;
    for (const Entry& entry : entries(system.read(state + "/pids").value_or(""))) {
        const std::optional<Process> process = system.process(entry.pid);
        if (!process || process->start != entry.start || process->state == 'Z') continue;
        named += (named.empty() ? "" : ", ") + (entry.name == kAdopted ? "a process" : entry.name) +
                 " (pid " + std::to_string(entry.pid) + ")";
    }
    return named;
}

// Asks the supervisor to stop its device, continued should it be suspended, and waits a bound
// for it to end; killed past the bound (its keeper then ends what its programs started). False,
// told, when it may not be signalled.
bool stopSupervisor(System& system, const std::string& state, const Process& supervisor,
                    const Bounds& bounds) {
    const std::string pid = "(pid " + std::to_string(supervisor.pid) + ")";
    if (system.signal(supervisor, SIGTERM) == EPERM) {
        const std::string owner = system.user(supervisor.uid);
        system.warn("the simulated device of " + state + " still runs: its supervisor " + pid +
                    " is " + owner + "'s, and this user (" + system.user(system.self().uid) +
                    ") may not signal it; stop it as " + owner);
        return false;
    }
    system.signal(supervisor, SIGCONT);
    bool noted = false;
    for (Time waited{}; runs(system, supervisor); waited += bounds.step) {
        if (waited >= bounds.supervisor) {
            system.warn("the device's supervisor " + pid + " did not end within " +
                        std::to_string(std::chrono::ceil<std::chrono::seconds>(waited).count()) +
                        "s of the stop: killed; its keeper ends what its programs started");
            system.signal(supervisor, SIGKILL);
            break;
        }
        if (!noted && waited >= bounds.note) {
            noted = true;
            const std::string named = stillRunning(system, state);
            const auto stopBound = std::chrono::ceil<std::chrono::seconds>(Settings{}.stopBound);
            system.say(named.empty()
                           ? "waiting for the device's supervisor " + pid + " to end"
                           : "waiting for the device's programs to end: " + named +
                                 "; what does not end within " + std::to_string(stopBound.count()) +
                                 "s of SIGTERM is killed");
        }
        system.pause(bounds.step);
    }
    return true;
}

}  // namespace

bool claimState(System& system, const std::string& state, const Bounds& bounds) {
    const std::string me = "this user (" + system.user(system.self().uid) + ")";
    const auto cannotUse = [&system, &state](const std::string& why) {
        system.warn("cannot use the state directory " + state + ": " + why);
        return false;
    };
    std::string why;
    if (!system.makeDirectory(state, &why)) return cannotUse(me + " cannot make it: " + why);
    if (system.access(state, W_OK | X_OK) != 0) {
        return cannotUse(me + " may not write it (it is " + ownerOf(system, state) + ")");
    }
    const std::string lock = state + "/run.lock";
    for (Time waited{};; waited += bounds.step) {
        const int error = system.lock(lock);
        if (error == 0) break;
        if (error != EWOULDBLOCK) {
            return cannotUse("cannot take its lock, " + lock + ": " + strerror(error));
        }
        bool unreadable = false;
        if (const std::optional<Process> running = recorded(system, state, &unreadable)) {
            system.warn("a simulated device already runs on " + state + " (pid " +
                        std::to_string(running->pid) + "); stop it with: scripts/run stop");
            return false;
        }
        if (system.stopPending()) {
            system.warn("not started: stopped while it waited for " + lock);
            return false;
        }
        // A device that is starting, a keeper that ends what was left, or a stop at work
        // holds it a while.
        if (unreadable || waited >= bounds.lock) {
            tellHolders(system, lock, "not started: ");
            return false;
        }
        system.pause(bounds.step);
    }
    if (!system.write(state + "/run.pid", recordLine(system))) {
        system.unlock();
        return false;
    }
    return true;
}

int stopDevice(System& system, const std::string& state, const Bounds& bounds) {
    if (!system.exists(state)) {
        system.say("no simulated device is running");
        return 0;
    }
    if (system.access(state, R_OK | X_OK) != 0) {
        system.warn("cannot use the state directory " + state + ": this user (" +
                    system.user(system.self().uid) + ") may not read it (it is " +
                    ownerOf(system, state) + ")");
        return 1;
    }
    const std::string lock = state + "/run.lock";
    bool failed = false;
    bool locked = false;
    std::optional<Process> stopped;
    for (Time waited{};;) {
        bool unreadable = false;
        const std::optional<Process> supervisor = recorded(system, state, &unreadable);
        failed = failed || unreadable;
        if (supervisor && stopped && supervisor->pid == stopped->pid &&
            supervisor->start == stopped->start) {
            // Killed, not yet gone.
        } else if (supervisor && stopped) {
            system.say("another simulated device was started on " + state + " since (pid " +
                       std::to_string(supervisor->pid) + "): it runs on");
            break;
        } else if (supervisor) {
            if (!stopSupervisor(system, state, *supervisor, bounds)) return 1;
            stopped = supervisor;
            waited = {};
            continue;
        }
        const int error = system.lock(lock);
        if (error == 0) {
            locked = true;
            break;
        }
        if (error == ENOENT) break;  // no device ever started here
        if (error != EWOULDBLOCK) {
            system.warn("cannot take the lock of the state " + lock + ": " + strerror(error));
            failed = true;
            break;
        }
        // A start not yet recorded, a keeper that ends what was left, or another stop at
        // work.
        if (unreadable || waited >= bounds.lock) {
            tellHolders(system, lock, "");
            failed = true;
            break;
        }
        system.pause(bounds.step);
        waited += bounds.step;
    }
    if (locked) {
        failed = !endLeftovers(system, state, bounds.leftovers) || failed;
        // Once its lock is free, a run.pid names no supervisor that runs.
        const std::optional<std::string> record = system.read(state + "/run.pid");
        const Writer writer = record ? writerOf(system, *record) : Writer::kMalformed;
        if (writer == Writer::kOtherBoot || writer == Writer::kEnded) {
            system.remove(state + "/run.pid");
        }
        system.unlock();
    }
    if (failed) {
        system.warn("the stop of " + state + " did not finish: see above");
        return 1;
    }
    system.say(stopped ? "simulated device stopped" : "no simulated device is running");
    return 0;
}

}  // namespace supervisor
