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
    for (std::size_t i = 3; i < all.size(); ++i) {
        const std::string& word = all[i];
        if (word == "@critical") {
            program.critical = true;
        } else if (word == "@early") {
            program.early = true;
        } else if (word == "@late") {
            // Registers late: the runner does not wait for it; started as any other.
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

Supervisor::Supervisor(System& system, Settings settings, std::vector<Program> services)
    : system_(system), settings_(std::move(settings)), services_(std::move(services)) {}

void Supervisor::startManager() {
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
        if (!system_.executable(settings_.out + "/" + program->name)) {
            system_.say("not built, not started: " + program->name);
            continue;
        }
        add(*program);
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

// Its log lines go through the platform log, which keeps the file within its bound.
void Supervisor::launch(Record& record, const std::string& note) {
    const std::string log = logOf(record);
    Launch launch{settings_.out + "/" + record.program.name,
                  record.program.args,
                  log,
                  note,
                  {"NUVEX_LOG_FILE=" + log, "NUVEX_LOG_FILE_KB=" + settings_.logKb}};
    const std::optional<Started> started = system_.spawn(launch);
    // Read after the start: no restart comes sooner than the period after it.
    record.started = system_.now();
    record.due.reset();
    record.held.clear();
    if (!started) {
        system_.warn("cannot start " + record.program.name + ": trying again in " +
                     seconds(settings_.restartPeriod));
        record.due = record.started + settings_.restartPeriod;
        record.why = "could not be started";
        return;
    }
    record.process = *started;
    writePids();
}

// Starts the program again; then stops the programs restarted with it, each started again as
// soon as it has ended.
void Supervisor::restart(Record& record) {
    ++record.restarts;
    launch(record, "the program " + record.why);
    const pid_t pid = record.process.pid;
    if (pid == 0) return;
    system_.say("restarted " + record.program.name + " " + pidText(pid) + ": it " + record.why);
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
        stop(1);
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

void Supervisor::restartDue() {
    const Time now = system_.now();
    for (Record& record : records_) {
        if (record.due && *record.due <= now) restart(record);
    }
}

// Every program is asked to end, continued should it be stopped, and killed with what it
// started when the bound has passed.
void Supervisor::stop(int status) {
    if (stopping_) return;
    stopping_ = true;
    status_ = status;
    for (auto record = records_.rbegin(); record != records_.rend(); ++record) {
        record->due.reset();
        if (record->process.pid == 0) continue;
        system_.signalGroup(record->process.pid, SIGTERM);
        system_.signalGroup(record->process.pid, SIGCONT);
    }
    killAt_ = system_.now() + settings_.stopBound;
}

void Supervisor::finishStop() {
    system_.remove(settings_.state + "/pids");
    done_ = true;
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
                    stop(0);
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
    if (!stopping_) restartDue();
    const bool any = std::any_of(records_.begin(), records_.end(), [](const Record& record) {
        return record.process.pid != 0 || record.due;
    });
    if (!stopping_ && !any) {
        system_.warn("every program has ended");
        stop(1);
    }
    if (!stopping_) return;
    if (killAt_ && system_.now() >= *killAt_) {
        killAt_.reset();
        for (const Record& record : records_) {
            if (record.process.pid) system_.signalGroup(record.process.pid, SIGKILL);
        }
    }
    if (!any) finishStop();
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
    std::string text;
    for (const Record& record : records_) {
        if (record.process.pid == 0) continue;
        text += std::to_string(record.process.pid) + " " + record.program.name + " " +
                std::to_string(record.process.start) + "\n";
    }
    system_.write(settings_.state + "/pids", text);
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
