#include "Supervisor.h"

#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "Records.h"

namespace supervisor {

namespace {

using std::chrono::milliseconds;

// How often the service manager is looked at while it does not serve, and then while a
// registration is missing; how long one look may take.
constexpr Time kManagerPoll = milliseconds(20);
constexpr Time kRegistrationPoll = milliseconds(50);
constexpr Time kLookBound = std::chrono::seconds(5);
// Where no cgroup holds what the programs start, how often what it adopted is looked for.
constexpr Time kAdoptedScan = std::chrono::seconds(1);
// What lists the service manager's registrations.
const std::string kLister = "lshal";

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

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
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

std::string wholeSeconds(Time duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + "s";
}

// How a process ended, from its wait status as reap() tells it.
std::string how(int status) {
    return status > 128 ? "was killed by signal " + std::to_string(status - 128)
                        : "exited with status " + std::to_string(status);
}

}  // namespace

std::optional<Program> parseProgram(const std::string& line) {
    const std::vector<std::string> all = words(line);
    if (all.empty() || all[0][0] == '#') return std::nullopt;
    Program program;
    program.line = line;
    program.name = all[0];
    // The descriptor and instance are what the program registers: the start waits for them.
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

std::optional<long long> readSetting(const std::string& name, const char* text, long long fallback,
                                     const std::string& unit, std::string* why) {
    if (text == nullptr || *text == '\0') return fallback;
    std::string value = text;
    const bool digits = value.size() <= std::to_string(kSettingMost).size() &&
                        std::all_of(value.begin(), value.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    const long long number = digits ? std::stoll(value) : 0;
    if (number >= 1 && number <= kSettingMost) return number;
    // Told on one line, whatever the value holds.
    for (char& c : value) {
        if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    }
    *why = name + "=" + value + " is refused: it takes a whole number of " + unit + " from 1 to " +
           std::to_string(kSettingMost) + " (" + std::to_string(fallback) + " when unset)";
    return std::nullopt;
}

Supervisor::Supervisor(System& system, Settings settings, std::vector<Program> services)
    : system_(system), settings_(std::move(settings)), services_(std::move(services)) {}

int Supervisor::run() {
    begin();
    while (!done_) handle(system_.wait(timer(), watched()));
    return status_;
}

void Supervisor::begin() {
    if (settings_.prepare.empty()) {
        startDevice();
    } else {
        // Told its supervisor, which the preparation checks for: it is not run by hand.
        const Launch launch{settings_.prepare.front(),
                            {settings_.prepare.begin() + 1, settings_.prepare.end()},
                            "",
                            "",
                            {"NUVEX_RUN_SUPERVISOR=" + std::to_string(system_.self().pid)},
                            false};
        const Spawned spawned = system_.spawn(launch);
        if (spawned.started) {
            helper_ = Helper{*spawned.started, std::nullopt};
        } else {
            fail("cannot prepare the device: " + spawned.error);
        }
    }
    settle();
}

void Supervisor::fail(const std::string& why) {
    system_.warn("not started: " + why);
    status_ = 1;
    stopping_ = true;
    finish();
}

// The keeper, the device's cgroup where one can be made, and the service manager, which the
// device cannot run without.
void Supervisor::startDevice() {
    phase_ = Phase::kManager;
    const std::string lister = settings_.out + "/" + kLister;
    if (!system_.exists(lister)) {
        fail(lister + " is not built: whether the device serves cannot be seen");
        return;
    }
    std::string why;
    keeper_ = system_.startKeeper(&why);
    if (keeper_ == 0) {
        fail("cannot start the device's keeper: " + why);
        return;
    }
    cgroup_ = system_.makeCgroups(&why);
    if (cgroup_.empty()) {
        system_.warn("no cgroup can be made for the device's programs (" + why +
                     "): what a program starts outside its process group is ended by a stop, "
                     "but may outlive a kill -9 of the device");
        scanAt_ = system_.now() + kAdoptedScan;
    } else {
        // Named before any program runs in it, for the next run of the state should this one
        // and its keeper both be killed.
        system_.write(settings_.state + "/cgroup", recordLine(system_) + cgroup_ + "\n");
    }
    writePids();
    deadline_ = system_.now() + settings_.timeout;
    probeAt_ = system_.now();
    Program manager = *parseProgram("hwservicemanager");
    manager.critical = true;
    add(manager);
}

// Every service, early ones first; once, when the manager serves.
void Supervisor::startServices() {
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
    const Launch launch{path,
                        record.program.args,
                        log,
                        note,
                        {"NUVEX_ROOT=" + settings_.root, "NUVEX_LOG_FILE=" + log,
                         "NUVEX_LOG_FILE_KB=" + settings_.logKb}};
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
            system_.warn("not started: " + name + ": " + spawned.error + " (tried again every " +
                         wholeSeconds(settings_.restartPeriod) + ")");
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
    // Also while stopping: a stop that waits tells what still runs.
    writePids();
    if (stopping_) return;
    const std::string told = record.held.empty() ? how(status) : record.held;
    const std::string& name = record.program.name;
    system_.say(name + " " + pidText(process.pid) + " " + told + "; see " + logOf(record));
    if (record.program.critical) {
        system_.warn("the device cannot run without " + name + ": stopping it");
        stop(1, "");
        return;
    }
    const Time now = system_.now();
    record.why = pidText(process.pid) + " " + told;
    if (!record.held.empty()) {
        record.held.clear();
        record.due = now;
        return;
    }
    // A program that keeps ending is started at most once a restart period.
    const Time at = std::max(now, record.started + settings_.restartPeriod);
    record.due = at;
    if (at > now) {
        system_.say("restarting " + name + " in " + seconds(at - now) + " (" +
                    wholeSeconds(settings_.restartPeriod) + " after its previous start)");
    }
}

void Supervisor::helperEnded() {
    const Started process = helper_->process;
    // What it started ends with it.
    system_.signalGroup(process.pid, SIGKILL);
    const int status = system_.reap(process);
    helper_.reset();
    if (stopping_) return;
    if (phase_ == Phase::kPreparing) {
        prepared(status);
    } else {
        probed(status);
    }
}

void Supervisor::prepared(int status) {
    if (status != 0) {
        fail("its preparation (" + join(settings_.prepare, " ") + ") " + how(status));
        return;
    }
    startDevice();
}

// Runs the lister, which exits 0 once the manager serves, its listing in <state>/listing.
void Supervisor::probe() {
    probeAt_.reset();
    const std::string listing = settings_.state + "/listing";
    system_.remove(listing);
    const Launch launch{settings_.out + "/" + kLister,    {},   listing, "",
                        {"NUVEX_ROOT=" + settings_.root}, false};
    const Spawned spawned = system_.spawn(launch);
    if (!spawned.started) {
        system_.warn("cannot look at the service manager: " + spawned.error +
                     ": stopping the device");
        stop(1, "");
        return;
    }
    helper_ = Helper{*spawned.started, system_.now() + kLookBound};
}

// The manager serves once a look succeeds; the device is ready once every registration waited
// for is listed, or the wait's deadline has passed. A look that fails after the deadline ends
// the wait; the last look comes at the deadline.
void Supervisor::probed(int status) {
    const Time now = system_.now();
    const std::string listing = system_.read(settings_.state + "/listing").value_or("");
    if (phase_ == Phase::kManager) {
        if (status == 0) {
            phase_ = Phase::kRegistering;
            deadline_ = now + settings_.timeout;
            startServices();
            if (!stopping_) probeAt_ = now;
        } else if (now >= *deadline_) {
            system_.warn("the service manager did not serve within " +
                         wholeSeconds(settings_.timeout) + " (see " + settings_.state +
                         "/logs/hwservicemanager.log): stopping the device");
            stop(1, "");
        } else {
            probeAt_ = std::min(now + kManagerPoll, *deadline_);
        }
        return;
    }
    const std::vector<std::string> missing = unregistered(status == 0 ? listing : "");
    if (missing.empty()) {
        ready(listing);
    } else if (now >= *deadline_) {
        system_.say("not registered after " + wholeSeconds(settings_.timeout) + ": " +
                    join(missing, " "));
        ready(listing);
    } else {
        probeAt_ = std::min(now + kRegistrationPoll, *deadline_);
    }
}

// The started programs that register, not late, that the listing does not hold.
std::vector<std::string> Supervisor::unregistered(const std::string& listing) const {
    std::vector<std::string> missing;
    for (const Record& record : records_) {
        const Program& program = record.program;
        if (program.descriptor == "-" || program.late) continue;
        const std::string row = program.descriptor + "\t" + program.instance + "\t";
        if (listing.rfind(row, 0) == 0 || listing.find("\n" + row) != std::string::npos) continue;
        missing.push_back(program.name + (record.process.pid != 0 ? "" : " (not running)"));
    }
    return missing;
}

void Supervisor::ready(const std::string& listing) {
    phase_ = Phase::kReady;
    ready_ = true;
    deadline_.reset();
    const std::string& root = settings_.root;
    system_.say("device root: " + root + " (logs in " + settings_.state +
                "/logs, the older generation of each in <program>.log.1)");
    system_.say("registered services (descriptor, instance, pid):");
    std::istringstream rows(listing);
    for (std::string row; std::getline(rows, row);) {
        if (!row.empty()) system_.say(row);
    }
    for (const Record& record : records_) {
        if (record.program.late && record.program.descriptor != "-") {
            system_.say("starting: " + record.program.name + " (registers later)");
        }
    }
    system_.say("list them again with: NUVEX_ROOT=" + root + " " + settings_.out + "/" + kLister);
    system_.say("ready; serving until stopped (Ctrl-C or scripts/run stop)");
}

// A process whose parent ended below this one comes to it (it is their subreaper): what has
// ended is reaped, and what runs is named in the pids file and ended by a stop.
void Supervisor::scanAdopted() {
    std::vector<Process> found;
    for (const Process& child : system_.children()) {
        if (child.pid == keeper_ || find(child.pid) != nullptr ||
            (helper_ && helper_->process.pid == child.pid)) {
            continue;
        }
        if (child.state == 'Z') {
            system_.reapChild(child.pid);
        } else {
            found.push_back(child);
        }
    }
    const auto known = [this](const Process& process) {
        return std::any_of(adopted_.begin(), adopted_.end(), [&process](const Process& one) {
            return one.pid == process.pid && one.start == process.start;
        });
    };
    bool changed = found.size() != adopted_.size();
    for (const Process& process : found) {
        if (known(process)) continue;
        changed = true;
        // Once what was left has been killed, what comes since is killed at once.
        if (stopping_ && !killAt_) {
            system_.signal(process, SIGKILL);
        } else if (stopping_) {
            system_.signal(process, SIGTERM);
            system_.signal(process, SIGCONT);
        }
    }
    adopted_ = std::move(found);
    if (changed) writePids();
}

void Supervisor::keeperEnded(int status) {
    const pid_t pid = keeper_;
    keeper_ = 0;
    if (ending_) {
        end();
        return;
    }
    system_.warn("the device's keeper " + pidText(pid) + " " + how(status) +
                 ": should this supervisor now be killed, what its programs started would run "
                 "on until a start or stop of " +
                 settings_.state + " ends it");
}

void Supervisor::handle(const Event& event) {
    if (done_) return;
    switch (event.kind) {
        case Event::kSignal:
            if (ending_) break;
            switch (event.signal) {
                case SIGTERM:
                case SIGINT:
                case SIGHUP:
                case SIGQUIT:
                    stop(0, stopSignalName(event.signal));
                    break;
                case SIGTSTP:
                    // Suspended as a foreground job is, programs first.
                    if (stopping_) break;
                    for (const Started& process : watched()) {
                        system_.signalGroup(process.pid, SIGSTOP);
                    }
                    system_.suspend();
                    break;
                case SIGCONT:
                    for (const Started& process : watched()) {
                        system_.signalGroup(process.pid, SIGCONT);
                    }
                    break;
                case SIGCHLD:
                    scanAdopted();
                    break;
                default:
                    // Any other (SIGUSR1, SIGUSR2) means nothing to the device.
                    break;
            }
            break;
        case Event::kEnded:
            if (helper_ && helper_->process.pid == event.pid) {
                helperEnded();
            } else if (Record* record = find(event.pid)) {
                ended(*record);
            }
            break;
        case Event::kKeeperEnded:
            keeperEnded(event.status);
            break;
        case Event::kTimer:
            break;
    }
    settle();
}

// What is due after an event: restarts and looks at the manager, or a stop's kill at its bound
// and its end, or the kill of a keeper that does not end.
void Supervisor::settle() {
    if (done_) return;
    const Time now = system_.now();
    if (ending_) {
        if (!keeperKillAt_ || now < *keeperKillAt_) return;
        if (!keeperKilled_) {
            keeperKilled_ = true;
            system_.warn("the device's keeper " + pidText(keeper_) + " did not end within " +
                         seconds(settings_.keeperBound) +
                         " of being told the device had stopped: killed");
            system_.killKeeper();
            keeperKillAt_ = now + settings_.keeperBound;
        } else {
            system_.warn("the device's keeper " + pidText(keeper_) +
                         " did not end after SIGKILL: it holds " + settings_.state + "/run.lock");
            status_ = 1;
            end();
        }
        return;
    }
    if (!stopping_) {
        for (Record& record : records_) {
            if (!stopping_ && record.due && *record.due <= now) restart(record);
        }
    }
    if (!stopping_ && helper_ && helper_->killAt && now >= *helper_->killAt) {
        helper_->killAt.reset();
        system_.signalGroup(helper_->process.pid, SIGKILL);
    }
    if (!stopping_ && !helper_ && probeAt_ && now >= *probeAt_) probe();
    if (!stopping_ && phase_ != Phase::kPreparing &&
        std::none_of(records_.begin(), records_.end(),
                     [](const Record& record) { return record.process.pid != 0 || record.due; })) {
        system_.warn("every program has ended");
        stop(1, "");
    }
    if (!stopping_ && scanAt_ && now >= *scanAt_) {
        scanAdopted();
        scanAt_ = now + kAdoptedScan;
    }
    if (stopping_) settleStop();
}

void Supervisor::settleStop() {
    const Time now = system_.now();
    scanAdopted();
    if (killAt_ && now >= *killAt_) {
        killAt_.reset();
        const std::string bound = seconds(settings_.stopBound);
        for (const Record& record : records_) {
            if (record.process.pid == 0) continue;
            system_.warn(record.program.name + " " + pidText(record.process.pid) +
                         " did not end within " + bound +
                         " of SIGTERM: killed with what it started");
            system_.signalGroup(record.process.pid, SIGKILL);
        }
        if (helper_) {
            if (phase_ == Phase::kPreparing) {
                system_.warn("its preparation " + pidText(helper_->process.pid) +
                             " did not end within " + bound +
                             " of SIGTERM: killed with what it started");
            }
            system_.signalGroup(helper_->process.pid, SIGKILL);
        }
        for (const Process& process : adopted_) {
            system_.warn("a process its programs started " + pidText(process.pid) +
                         " did not end within " + bound + " of SIGTERM: killed");
            system_.signal(process, SIGKILL);
        }
        giveUpAt_ = now + settings_.stopBound;
    }
    if (!watched().empty()) return;
    if (!adopted_.empty()) {
        if (!giveUpAt_ || now < *giveUpAt_) return;
        for (const Process& process : adopted_) {
            system_.warn("still runs: a process its programs started, " +
                         describe(system_, process) +
                         ": cannot end it: it did not end after SIGKILL");
        }
        status_ = 1;
    }
    finish();
}

// Every program is asked to end (with what it started), continued should it be stopped, and
// killed with what it started when the bound has passed.
void Supervisor::stop(int status, const std::string& why) {
    if (stopping_) return;
    stopping_ = true;
    // A start that never served has failed, whatever ended it.
    status_ = ready_ ? status : 1;
    probeAt_.reset();
    deadline_.reset();
    scanAt_.reset();
    if (!why.empty()) {
        system_.say("stopping the device (" + why + (ready_ ? "" : ", before it was ready") + ")");
    }
    for (auto record = records_.rbegin(); record != records_.rend(); ++record) {
        record->due.reset();
        if (record->process.pid == 0) continue;
        system_.signalGroup(record->process.pid, SIGTERM);
        system_.signalGroup(record->process.pid, SIGCONT);
    }
    if (helper_) {
        helper_->killAt.reset();
        system_.signalGroup(helper_->process.pid, SIGTERM);
        system_.signalGroup(helper_->process.pid, SIGCONT);
    }
    killAt_ = system_.now() + settings_.stopBound;
    // Each found anew, and asked to end.
    adopted_.clear();
    scanAdopted();
}

// Everything it started has ended, or been told: the cgroup goes, each record goes once nothing
// it names runs, and the keeper is told to end.
void Supervisor::finish() {
    killAt_.reset();
    giveUpAt_.reset();
    if (!cgroup_.empty()) {
        const CgroupEnd end = system_.endCgroup(cgroup_);
        for (const pid_t pid : end.left) {
            system_.warn("still runs: pid " + std::to_string(pid) + " in " + cgroup_ +
                         ": cannot end it: " + end.why);
            status_ = 1;
        }
        if (end.left.empty()) system_.remove(settings_.state + "/cgroup");
    }
    if (adopted_.empty()) {
        system_.remove(settings_.state + "/pids");
    } else {
        writePids();
    }
    ending_ = true;
    if (keeper_ == 0) {
        end();
        return;
    }
    // What is left is the records': the keeper has nothing to end.
    system_.keep(recordLine(system_), "");
    system_.releaseKeeper();
    keeperKillAt_ = system_.now() + settings_.keeperBound;
}

void Supervisor::end() {
    system_.remove(settings_.state + "/listing");
    system_.remove(settings_.state + "/run.pid");
    done_ = true;
}

std::optional<Time> Supervisor::timer() const {
    std::optional<Time> soonest;
    const auto consider = [&soonest](const std::optional<Time>& at) {
        if (at && (!soonest || *at < *soonest)) soonest = at;
    };
    if (ending_) {
        consider(keeperKillAt_);
        return soonest;
    }
    consider(killAt_);
    consider(giveUpAt_);
    for (const Record& record : records_) consider(record.due);
    if (helper_) {
        consider(helper_->killAt);
    } else {
        consider(probeAt_);
    }
    consider(scanAt_);
    return soonest;
}

std::vector<Started> Supervisor::watched() const {
    std::vector<Started> running;
    for (const Record& record : records_) {
        if (record.process.pid) running.push_back(record.process);
    }
    if (helper_) running.push_back(helper_->process);
    return running;
}

void Supervisor::writePids() {
    std::string text = recordLine(system_);
    for (const Record& record : records_) {
        if (record.process.pid == 0) continue;
        text += entryLine({record.process.pid, record.program.name, record.process.start});
    }
    for (const Process& process : adopted_) {
        text += entryLine({process.pid, kAdopted, process.start});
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
