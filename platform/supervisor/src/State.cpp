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

// "<lock> is held by pid 1 (name, of user u), ...": each process but the one given that holds
// the state's lock, with what it is and whose; "" when this user sees none.
std::string holdersOf(System& system, const std::string& lock, pid_t but = 0) {
    std::string named;
    for (const Process& holder : system.holders(lock)) {
        if (holder.pid != but) named += (named.empty() ? "" : ", ") + describe(system, holder);
    }
    return named.empty() ? "" : lock + " is held by " + named;
}

void tellHolders(System& system, const std::string& lock, const std::string& told) {
    const std::string held = holdersOf(system, lock);
    system.warn(told +
                (held.empty() ? lock + " is held by a process this user may not see" : held));
}

// What the pids record names that still runs: "a (pid 1), b (pid 2)".
std::string stillRunning(System& system, const std::string& state) {
    std::string named;
    for (const Entry& entry : entries(system.read(state + "/pids").value_or(""))) {
        if (runsAs(system, entry.pid, entry.start)) {
            named += (named.empty() ? "" : ", ") + toldAs(entry);
        }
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
    for (Time waited{}; runsAs(system, supervisor.pid, supervisor.start); waited += bounds.step) {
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
            const std::string held = holdersOf(system, state + "/run.lock", supervisor.pid);
            system.say(!named.empty()
                           ? "waiting for the device's programs to end: " + named +
                                 "; what does not end within " + std::to_string(stopBound.count()) +
                                 "s of SIGTERM is killed"
                           : "waiting for the device's supervisor " + pid + " to end" +
                                 (held.empty() ? "" : "; " + held));
        }
        system.pause(bounds.step);
    }
    return true;
}

// Whether a start holds the state's lock (a stop, briefly, or a keeper may too).
bool claimed(System& system, const std::string& state) {
    const int error = system.lock(state + "/run.lock");
    if (error == 0) system.unlock();
    return error == EWOULDBLOCK;
}

// Stops the supervisor run.pid names, waits for the state's lock (a start not yet recorded is
// waited for, and stopped), and ends what the records prove was left. False, told, when the
// supervisor may not be signalled; *failed, told, when something could not be done.
bool stopOnce(System& system, const std::string& state, const Bounds& bounds,
              std::optional<Process>* stopped, bool* failed) {
    if (system.access(state, R_OK | X_OK) != 0) {
        system.warn("cannot use the state directory " + state + ": this user (" +
                    system.user(system.self().uid) + ") may not read it (it is " +
                    ownerOf(system, state) + ")");
        *failed = true;
        return true;
    }
    const std::string lock = state + "/run.lock";
    bool locked = false;
    bool free = false;  // no one holds the lock: there is none, and this user may not make it
    for (Time waited{};;) {
        bool unreadable = false;
        const std::optional<Process> supervisor = recorded(system, state, &unreadable);
        *failed = *failed || unreadable;
        if (supervisor && *stopped && supervisor->pid == (*stopped)->pid &&
            supervisor->start == (*stopped)->start) {
            // Killed, not yet gone.
        } else if (supervisor && *stopped) {
            system.say("another simulated device was started on " + state + " since (pid " +
                       std::to_string(supervisor->pid) + "): it runs on");
            break;
        } else if (supervisor) {
            if (!stopSupervisor(system, state, *supervisor, bounds)) return false;
            *stopped = supervisor;
            waited = {};
            continue;
        }
        const int error = system.lock(lock);
        if (error == 0) {
            locked = true;
            break;
        }
        if (error == ENOENT) {
            free = true;
            break;
        }
        if (error != EWOULDBLOCK) {
            system.warn("cannot take the lock of the state " + lock + ": " + strerror(error));
            *failed = true;
            break;
        }
        // A start not yet recorded, a keeper that ends what was left, or another stop at
        // work.
        if (unreadable || waited >= bounds.lock) {
            tellHolders(system, lock, "");
            *failed = true;
            break;
        }
        system.pause(bounds.step);
        waited += bounds.step;
    }
    if (locked || free) {
        *failed = !endLeftovers(system, state, bounds.leftovers) || *failed;
        // Once its lock is free, a run.pid names no supervisor that runs.
        const std::optional<std::string> record = system.read(state + "/run.pid");
        const Writer writer = record ? writerOf(system, *record) : Writer::kMalformed;
        if (writer == Writer::kOtherBoot || writer == Writer::kEnded) {
            system.remove(state + "/run.pid");
        }
        if (locked) system.unlock();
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
    bool failed = false;
    std::optional<Process> stopped;
    // A start begun just before this stop may not have claimed the state yet (its supervisor
    // not yet running): it is looked for a while before none is said to run.
    for (Time waited{}, looked = -bounds.step;; waited += bounds.step) {
        if (looked < Time{} || claimed(system, state)) {
            looked = waited;
            if (system.exists(state) && !stopOnce(system, state, bounds, &stopped, &failed)) {
                return 1;
            }
            if (stopped || failed) break;
        }
        if (waited >= bounds.starting) break;
        system.pause(bounds.step);
    }
    if (failed) {
        system.warn("the stop of " + state + " did not finish: see above");
        return 1;
    }
    system.say(stopped ? "simulated device stopped" : "no simulated device is running");
    return 0;
}

}  // namespace supervisor
