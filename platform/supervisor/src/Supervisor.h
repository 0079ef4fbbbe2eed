#pragma once
// The device's supervisor: prepares the device, starts its programs, sees it ready, sees every
// program that ends and starts it again as its rules say, stops them all, each with the
// processes it started, and keeps the state's records. Its rules: README.md beside it.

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

// A setting of the environment that takes a positive whole number up to kSettingMost: its
// value (the fallback when it is unset or empty), or none with the line that refuses it in
// *why.
constexpr long long kSettingMost = 1000000;
std::optional<long long> readSetting(const std::string& name, const char* text, long long fallback,
                                     const std::string& unit, std::string* why);

struct Settings {
    std::string state;  // its records (run.pid, pids, cgroup), logs/ and listing are beneath it
    std::string out;    // the built programs
    std::string root;   // the device root the programs are given
    std::string logKb = "4096";  // the bound of a log generation
    // For the service manager to serve, and then for the registrations.
    Time timeout = std::chrono::seconds(60);
    // Run first, to make the device ready to start (the build, the device root): its words.
    std::vector<std::string> prepare;
    Time restartPeriod = std::chrono::seconds(5);
    Time stopBound = std::chrono::seconds(5);     // before a stop kills what is left
    Time keeperBound = std::chrono::seconds(10);  // for the keeper to end once told to
};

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

    // Prepares and starts the device, and handles events until it has stopped and its keeper
    // has ended; its exit status.
    int run();

    const std::vector<Record>& records() const { return records_; }

  private:
    enum class Phase { kPreparing, kManager, kRegistering, kReady };
    // A helper of the supervisor's: the preparation, or a look at the service manager.
    struct Helper {
        Started process;
        std::optional<Time> killAt;
    };

    void begin();
    void startDevice();
    void startServices();
    void handle(const Event& event);
    std::optional<Time> timer() const;
    std::vector<Started> watched() const;

    void add(const Program& program);
    bool launch(Record& record, const std::string& note);
    void restart(Record& record);
    void ended(Record& record);
    void helperEnded();
    void prepared(int status);
    void probe();
    void probed(int status);
    std::vector<std::string> unregistered(const std::string& listing) const;
    void ready(const std::string& listing);
    void scanAdopted();
    void keeperEnded(int status);
    void settle();
    void settleStop();
    void stop(int status, const std::string& why);
    void finish();
    void end();
    void fail(const std::string& why);
    void writePids();
    Record* find(pid_t pid);
    Record* find(const std::string& name);
    std::string logOf(const Record& record) const;

    System& system_;
    const Settings settings_;
    std::vector<Program> services_;
    std::vector<Record> records_;
    std::string cgroup_;  // the device's, "" where none could be made
    Phase phase_ = Phase::kPreparing;
    std::optional<Helper> helper_;
    std::optional<Time> deadline_;  // of the wait for the manager, then for the registrations
    std::optional<Time> probeAt_;   // the next look at the service manager
    std::optional<Time> scanAt_;    // the next look for what was adopted, where no cgroup is
    std::vector<Process> adopted_;  // processes whose parent ended below this one's
    pid_t keeper_ = 0;
    bool ready_ = false;
    bool stopping_ = false;
    std::optional<Time> killAt_;    // while stopping, until what is left is killed
    std::optional<Time> giveUpAt_;  // then, until what would not end is told
    bool ending_ = false;           // stopped: the keeper is waited for
    std::optional<Time> keeperKillAt_;
    bool keeperKilled_ = false;
    bool done_ = false;
    int status_ = 0;
};

// The bounds of the state's commands: how long a start or a stop waits for another's lock,
// and a stop for the supervisor it stopped.
struct Bounds {
    Time lock = std::chrono::seconds(15);
    Time supervisor = std::chrono::seconds(30);
    Time leftovers = std::chrono::seconds(5);  // after each signal, for what a run left
    Time step = std::chrono::milliseconds(50);
    Time note = std::chrono::seconds(1);  // a stop that waits longer says what for
    // A stop that finds nothing looks this long for a start begun just before it.
    Time starting = std::chrono::milliseconds(500);
};

// A start's claim on the state: its directory made, its lock held (made when missing), and
// run.pid naming this process, before anything slow; false, told, when another device holds
// the state or it cannot be used.
bool claimState(System& system, const std::string& state, const Bounds& bounds = {});

// Stops the device of the state, one that is still starting included (even one begun just
// before the stop that has not claimed the state yet), and ends what a previous run left; says
// "simulated device stopped" only when nothing of it runs and nothing holds the state's lock. The
// command's exit status: 1, with each holder and what still runs named, when it could not finish.
int stopDevice(System& system, const std::string& state, const Bounds& bounds = {});

// Ends what a previous run of the state left running, as its records prove it: each process
// its pids file names that still runs as started, what it started (its process group), and
// what the cgroup its cgroup record names holds, once that run's supervisor has ended. A pid
// that another process took since is left alone, and so is its group; a record of another boot
// names nothing of this one and goes. A record that cannot be read or is refused (a cgroup that
// is not a device's below this process's own, reached without a link) is kept and told. False,
// with what still runs or could not be looked at told, when something of it could not be
// ended.
bool endLeftovers(System& system, const std::string& state, Time bound);

// What the keeper does when the supervisor ended without stopping the device: kills at once what
// the programs of the pids text left, and the cgroup; false, told, when something is left.
bool endAbandoned(System& system, const std::string& pids, const std::string& cgroup, Time bound);

}  // namespace supervisor
