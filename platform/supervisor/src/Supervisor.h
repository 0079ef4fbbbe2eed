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
    std::vector<std::string> args;
    bool critical = false;               // the device stops when it ends
    bool early = false;                  // started before the services
    std::vector<std::string> onrestart;  // stopped to be started again with it
    std::vector<std::string> unknown;    // @ words of no meaning
};

// Nothing for a blank or comment line.
std::optional<Program> parseProgram(const std::string& line);
std::vector<Program> parsePrograms(const std::string& text);

struct Settings {
    std::string state;  // the pids file and logs/ are beneath it
    std::string out;    // the built programs
    std::string logKb;  // the bound of a log generation
    Time restartPeriod = std::chrono::seconds(5);
    Time stopBound = std::chrono::seconds(5);  // before a stop kills what is left
};

struct Record {
    Program program;
    Started process;  // pid 0 while it does not run
    Time started{};   // when it was last started, by the supervisor's clock
    int restarts = 0;
    std::optional<Time> due;  // while it waits to be started again
    std::string why;          // what the restart tells
    std::string held;         // set while it is stopped to be started with another
};

class Supervisor {
  public:
    Supervisor(System& system, Settings settings, std::vector<Program> services);

    // The service manager, which the device cannot run without.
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
    void launch(Record& record, const std::string& note);
    void restart(Record& record);
    void ended(Record& record);
    void restartDue();
    void stop(int status);
    void finishStop();
    void writePids();
    Record* find(pid_t pid);
    Record* find(const std::string& name);
    std::string logOf(const Record& record) const;

    System& system_;
    const Settings settings_;
    std::vector<Program> services_;
    std::vector<Record> records_;
    bool servicesStarted_ = false;
    bool stopping_ = false;
    std::optional<Time> killAt_;  // while stopping, until what is left is killed
    bool done_ = false;
    int status_ = 0;
};

// Ends what a previous run of the state left running, as its pids file ("pid name start" a
// line) names it: each program that still runs as started, and what it started (its process
// group). A pid that another process took since is left alone, and so is its group.
void endLeftovers(System& system, const std::string& state, Time bound);

}  // namespace supervisor
