#pragma once
// The device's supervisor: starts its programs, sees every one that ends, starts it again as
// its rules say, and stops them all, each with the processes it started.

#include <optional>
#include <string>
#include <vector>

#include "System.h"

namespace supervisor {

// A program of the services file: "program descriptor instance [arguments]", where argument
// words that begin with @ are the supervisor's.
struct Program {
    std::string line;
    std::string name;
    std::string descriptor;  // what it registers: "-" for nothing
    std::string instance;
    std::vector<std::string> args;
    bool critical = false;               // the device stops when it ends or cannot start
    bool early = false;                  // started before the services
    bool late = false;                   // registers late: not waited for
    std::vector<std::string> onrestart;  // stopped to be started again with it
    std::vector<std::string> unknown;    // @ words of no meaning
};

// Nothing for a blank or comment line.
std::optional<Program> parseProgram(const std::string& line);
std::vector<Program> parsePrograms(const std::string& text);
// What the runner waits for, a line each: "wait <descriptor> <instance> <program>", or "late
// <program>" for one that registers late; of the programs that are built and register.
std::string registrations(System& system, const std::string& out,
                          const std::vector<Program>& programs);

struct Settings {
    std::string state;  // its records (run.pid, pids, cgroup) and logs/ are beneath it
    std::string out;    // the built programs
    std::string logKb;  // the bound of a log generation
    Time restartPeriod = std::chrono::seconds(5);
    Time stopBound = std::chrono::seconds(5);  // before a stop kills what is left
};

// The first line of the state's records: "boot <id> <pid> <start>", the boot and the supervisor
// that wrote them. What another boot wrote names no process of this one, and what a supervisor
// that still runs wrote is its own.
std::string recordLine(System& system);

struct Record {
    Program program;
    Started process;  // pid 0 while it does not run
    Time started{};   // when it was last started, by the supervisor's clock
    int restarts = 0;
    std::optional<Time> due;  // while it waits to be started again
    std::string why;          // what the restart tells
    std::string held;         // set while it is stopped to be started with another
    std::string failed;       // why it could not be started, once told
};

class Supervisor {
  public:
    Supervisor(System& system, Settings settings, std::vector<Program> services);

    // The device's cgroup, where one can be made, and the service manager, which the device
    // cannot run without.
    void startManager();
    // Every service, early ones first; once, when the manager serves.
    void startServices();
    void handle(const Event& event);
    // When the next wait must end, if it must.
    std::optional<Time> timer() const;
    bool done() const { return done_; }
    int status() const { return status_; }
    const std::vector<Record>& records() const { return records_; }

    // Handles events until the device has stopped; its exit status.
    int run();

  private:
    void add(const Program& program);
    bool launch(Record& record, const std::string& note);
    void restart(Record& record);
    void ended(Record& record);
    void settle();
    void stop(int status, const std::string& why);
    void writePids();
    Record* find(pid_t pid);
    Record* find(const std::string& name);
    std::string logOf(const Record& record) const;

    System& system_;
    const Settings settings_;
    std::vector<Program> services_;
    std::vector<Record> records_;
    std::string cgroup_;  // the device's, "" where none could be made
    bool servicesStarted_ = false;
    bool stopping_ = false;
    std::optional<Time> killAt_;  // while stopping, until what is left is killed
    bool done_ = false;
    int status_ = 0;
};

// Ends what a previous run of the state left running, as its records prove it: each program its
// pids file ("pid name start" a line, after the boot's) names that still runs as started, what
// it started (its process group), and what the cgroup its cgroup record names holds once that
// run's supervisor has ended. A pid that another process took since is left alone, and so is its
// group; a record of another boot, or a cgroup record that does not name a cgroup of a device
// below this process's own cgroup (reached without a link), is not acted on. False, with what
// still runs told, when something of it could not be ended.
bool endLeftovers(System& system, const std::string& state, Time bound);

// What the keeper does when the supervisor ended without stopping the device: kills at once what
// the programs of the pids text left, and the cgroup; false, told, when something is left.
bool endAbandoned(System& system, const std::string& pids, const std::string& cgroup, Time bound);

}  // namespace supervisor
