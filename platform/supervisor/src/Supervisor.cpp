#include "Supervisor.h"

#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <sstream>
#include <utility>

namespace supervisor {

namespace {

using std::chrono::milliseconds;

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string::size_type from = 0;
    for (;;) {
        const auto at = text.find(separator, from);
        std::string part = text.substr(from, at - from);
        if (!part.empty()) out.push_back(std::move(part));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

std::string pidText(pid_t pid) { return "(pid " + std::to_string(pid) + ")"; }

std::string stopSignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "Ctrl-C";
        case SIGHUP:
            return "SIGHUP: its terminal was closed";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "SIGTERM";
    }
}

// "4.213s": rounded up, so that it is never told sooner than it comes.
std::string seconds(Time duration) {
    const long long ms = std::chrono::ceil<milliseconds>(duration).count();
    char text[32];
    snprintf(text, sizeof text, "%lld.%03llds", ms / 1000, ms % 1000);
    return text;
}

}  // namespace

std::optional<Program> parseProgram(const std::string& line) {
    const std::vector<std::string> all = words(line);
    if (all.empty() || all[0][0] == '#') return std::nullopt;
    Program program;
    program.line = line;
    program.name = all[0];
    // The descriptor and instance are what the program registers: the runner waits for them.
    program.descriptor = all.size() > 1 ? all[1] : "-";
    program.instance = all.size() > 2 ? all[2] : "-";
    for (std::size_t i = 3; i < all.size(); ++i) {
        const std::string& word = all[i];
        if (word == "@critical") {
            program.critical = true;
        } else if (word == "@early") {
            program.early = true;
        } else if (word == "@late") {
            program.late = true;
        } else if (word.rfind("@onrestart=", 0) == 0) {
            for (std::string& name : split(word.substr(11), ',')) {
                program.onrestart.push_back(std::move(name));
            }
        } else if (word[0] == '@') {
            program.unknown.push_back(word);
        } else {
            program.args.push_back(word);
        }
    }
    return program;
}

std::vector<Program> parsePrograms(const std::string& text) {
    std::vector<Program> programs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (std::optional<Program> program = parseProgram(line)) {
            programs.push_back(std::move(*program));
        }
    }
    return programs;
}

std::string registrations(System& system, const std::string& out,
                          const std::vector<Program>& programs) {
    std::string text;
    for (const Program& program : programs) {
        if (program.descriptor == "-" || !system.exists(out + "/" + program.name)) continue;
        text += program.late ? "late " + program.name + "\n"
                             : "wait " + program.descriptor + " " + program.instance + " " +
                                   program.name + "\n";
    }
    return text;
}

std::string recordLine(System& system) {
    const Process self = system.self();
    return "boot " + system.bootId() + " " + std::to_string(self.pid) + " " +
           std::to_string(self.start) + "\n";
}

Supervisor::Supervisor(System& system, Settings settings, std::vector<Program> services)
    : system_(system), settings_(std::move(settings)), services_(std::move(services)) {}

void Supervisor::startManager() {
    std::string why;
    cgroup_ = system_.makeCgroups(&why);
    if (cgroup_.empty()) {
        system_.warn("no cgroup can be made for the device's programs (" + why +
                     "): a process that leaves its program's process group (a daemon) is not "
                     "ended with the device");
    } else {
        // Named before any program runs in it, for the next run of the state should this one
        // and its keeper both be killed.
        system_.write(settings_.state + "/cgroup", recordLine(system_) + cgroup_ + "\n");
    }
    writePids();
    Program manager;
    manager.line = manager.name = "hwservicemanager";
    manager.critical = true;
    add(manager);
}

void Supervisor::startServices() {
    if (servicesStarted_ || stopping_) return;
    servicesStarted_ = true;
    std::vector<const Program*> ordered;
    for (const Program& program : services_) {
        if (program.early) ordered.push_back(&program);
    }
    for (const Program& program : services_) {
        if (!program.early) ordered.push_back(&program);
    }
    for (const Program* program : ordered) {
        for (const std::string& word : program->unknown) {
            system_.warn("unknown flag " + word + " for " + program->name);
        }
        if (!system_.exists(settings_.out + "/" + program->name) && !program->critical) {
            system_.say("not built, not started: " + program->name);
            continue;
        }
        add(*program);
        if (stopping_) return;
    }
}

void Supervisor::add(const Program& program) {
    Record record;
    record.program = program;
    records_.push_back(std::move(record));
    launch(records_.back(), "");
}

std::string Supervisor::logOf(const Record& record) const {
    return settings_.state + "/logs/" + record.program.name + ".log";
}

// Its log lines go through the platform log, which keeps the file within its bound. A program
// the device cannot run without that cannot be started stops the device; any other is tried
// again at the restart pace, told once for each reason.
bool Supervisor::launch(Record& record, const std::string& note) {
    const std::string log = logOf(record);
    const std::string path = settings_.out + "/" + record.program.name;
    Launch launch{path,
                  record.program.args,
                  log,
                  note,
                  {"NUVEX_LOG_FILE=" + log, "NUVEX_LOG_FILE_KB=" + settings_.logKb}};
    const Spawned spawned = system_.exists(path) ? system_.spawn(launch)
                                                 : Spawned{std::nullopt, path + " is not built"};
    // Read after the start: no restart comes sooner than the period after it.
    record.started = system_.now();
    record.due.reset();
    record.held.clear();
    const std::string& name = record.program.name;
    if (!spawned.started) {
        if (record.program.critical) {
            system_.warn("cannot start " + name + ": " + spawned.error +
                         "; the device cannot run without it: stopping it");
            stop(1, "");
            return false;
        }
        if (record.failed != spawned.error) {
            const auto period =
                std::chrono::duration_cast<std::chrono::seconds>(settings_.restartPeriod);
            system_.warn("not started: " + name + ": " + spawned.error + " (tried again every " +
                         std::to_string(period.count()) + "s)");
        }
        record.failed = spawned.error;
        record.due = record.started + settings_.restartPeriod;
        return false;
    }
    if (!record.failed.empty()) {
        system_.say("started " + name + " " + pidText(spawned.started->pid) +
                    ", which could not be started before: " + record.failed);
        record.failed.clear();
        record.why.clear();
    }
    record.process = *spawned.started;
    writePids();
    return true;
}

// Starts the program again; then stops the programs restarted with it, each started again as
// soon as it has ended.
void Supervisor::restart(Record& record) {
    ++record.restarts;
    const bool told = !record.failed.empty();
    if (!launch(record, record.why.empty() ? "" : "the program " + record.why)) return;
    const pid_t pid = record.process.pid;
    if (!told) {
        system_.say("restarted " + record.program.name + " " + pidText(pid) + ": it " + record.why);
    }
    for (const std::string& name : record.program.onrestart) {
        Record* other = find(name);
        if (other == nullptr || other->process.pid == 0) continue;
        other->held = "was stopped to be started with " + record.program.name + " " + pidText(pid);
        system_.signalGroup(other->process.pid, SIGKILL);
    }
}

void Supervisor::ended(Record& record) {
    const Started process = record.process;
    // What it started ends with it; its group's number is its own until it is reaped.
    system_.signalGroup(process.pid, SIGKILL);
    const int status = system_.reap(process);
    record.process = {};
    if (stopping_) return;
    std::string how = record.held;
    if (how.empty()) {
        how = status > 128 ? "was killed by signal " + std::to_string(status - 128)
                           : "exited with status " + std::to_string(status);
    }
    const std::string& name = record.program.name;
    system_.say(name + " " + pidText(process.pid) + " " + how + "; see " + logOf(record));
    writePids();
    if (record.program.critical) {
        system_.warn("the device cannot run without " + name + ": stopping it");
        stop(1, "");
        return;
    }
    const Time now = system_.now();
    record.why = pidText(process.pid) + " " + how;
    if (!record.held.empty()) {
        record.held.clear();
        record.due = now;
        return;
    }
    // A program that keeps ending is started at most once a restart period.
    const Time at = std::max(now, record.started + settings_.restartPeriod);
    record.due = at;
    if (at > now) {
        const auto period =
            std::chrono::duration_cast<std::chrono::seconds>(settings_.restartPeriod);
        system_.say("restarting " + name + " in " + seconds(at - now) + " (" +
                    std::to_string(period.count()) + "s after its previous start)");
    }
}

// Every program is asked to end, continued should it be stopped, and killed with what it
// started when the bound has passed.
void Supervisor::stop(int status, const std::string& why) {
    if (stopping_) return;
    stopping_ = true;
    status_ = status;
    if (!why.empty()) system_.say("stopping the device (" + why + ")");
    for (auto record = records_.rbegin(); record != records_.rend(); ++record) {
        record->due.reset();
        if (record->process.pid == 0) continue;
        system_.signalGroup(record->process.pid, SIGTERM);
        system_.signalGroup(record->process.pid, SIGCONT);
    }
    killAt_ = system_.now() + settings_.stopBound;
}

void Supervisor::handle(const Event& event) {
    if (done_) return;
    switch (event.kind) {
        case Event::kSignal:
            switch (event.signal) {
                case SIGTERM:
                case SIGINT:
                case SIGHUP:
                case SIGQUIT:
                    stop(0, stopSignalName(event.signal));
                    break;
                case SIGUSR2:
                    // The runner's: the start failed, as it told.
                    stop(1, "the start failed");
                    break;
                case SIGTSTP:
                    // Suspended as a foreground job is, programs first.
                    if (stopping_) break;
                    for (const Record& record : records_) {
                        if (record.process.pid) system_.signalGroup(record.process.pid, SIGSTOP);
                    }
                    system_.suspend();
                    break;
                case SIGCONT:
                    for (const Record& record : records_) {
                        if (record.process.pid) system_.signalGroup(record.process.pid, SIGCONT);
                    }
                    break;
                case SIGUSR1:
                    startServices();
                    break;
            }
            break;
        case Event::kEnded:
            if (Record* record = find(event.pid)) ended(*record);
            break;
        case Event::kTimer:
            break;
    }
    settle();
}

// What is due after an event: restarts, or a stop's kill at its bound and its end.
void Supervisor::settle() {
    if (done_) return;
    if (!stopping_) {
        const Time now = system_.now();
        for (Record& record : records_) {
            if (!stopping_ && record.due && *record.due <= now) restart(record);
        }
    }
    const bool any = std::any_of(records_.begin(), records_.end(), [](const Record& record) {
        return record.process.pid != 0 || record.due;
    });
    if (!stopping_ && !any) {
        system_.warn("every program has ended");
        stop(1, "");
    }
    if (!stopping_) return;
    if (killAt_ && system_.now() >= *killAt_) {
        killAt_.reset();
        for (const Record& record : records_) {
            if (record.process.pid == 0) continue;
            system_.warn(record.program.name + " " + pidText(record.process.pid) +
                         " did not end within " + seconds(settings_.stopBound) +
                         " of SIGTERM: killed with what it started");
            system_.signalGroup(record.process.pid, SIGKILL);
        }
    }
    if (std::none_of(records_.begin(), records_.end(),
                     [](const Record& record) { return record.process.pid != 0; })) {
        // What the programs started in their cgroups ends with them; what would not is told.
        const std::vector<pid_t> left =
            cgroup_.empty() ? std::vector<pid_t>{} : system_.endCgroup(cgroup_);
        for (const pid_t pid : left) {
            system_.warn("still runs: pid " + std::to_string(pid) + " in " + cgroup_ +
                         ": cannot end it: it did not end when its cgroup was killed");
            status_ = 1;
        }
        if (left.empty()) system_.remove(settings_.state + "/cgroup");
        system_.remove(settings_.state + "/pids");
        system_.remove(settings_.state + "/run.pid");
        system_.keep(recordLine(system_), left.empty() ? "" : cgroup_);
        done_ = true;
    }
}

std::optional<Time> Supervisor::timer() const {
    if (stopping_) return killAt_;
    std::optional<Time> soonest;
    for (const Record& record : records_) {
        if (record.due && (!soonest || *record.due < *soonest)) soonest = record.due;
    }
    return soonest;
}

int Supervisor::run() {
    settle();
    while (!done_) {
        std::vector<Started> running;
        for (const Record& record : records_) {
            if (record.process.pid) running.push_back(record.process);
        }
        handle(system_.wait(timer(), running));
    }
    return status_;
}

void Supervisor::writePids() {
    std::string text = recordLine(system_);
    for (const Record& record : records_) {
        if (record.process.pid == 0) continue;
        text += std::to_string(record.process.pid) + " " + record.program.name + " " +
                std::to_string(record.process.start) + "\n";
    }
    system_.write(settings_.state + "/pids", text);
    system_.keep(text, cgroup_);
}

Record* Supervisor::find(pid_t pid) {
    for (Record& record : records_) {
        if (record.process.pid == pid) return &record;
    }
    return nullptr;
}

Record* Supervisor::find(const std::string& name) {
    for (Record& record : records_) {
        if (record.program.name == name) return &record;
    }
    return nullptr;
}

}  // namespace supervisor
