#include "Supervisor.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <set>

namespace supervisor {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "TERM";
        case SIGKILL:
            return "KILL";
        case SIGCONT:
            return "CONT";
        case SIGSTOP:
            return "STOP";
        default:
            return std::to_string(signal);
    }
}

// Programs that end when signalled (a stubborn one outlasts SIGTERM), and a clock that moves
// only to the next scripted happening, to the timer the supervisor waits for, or by a pause.
// The lister ends at once, listing what the running programs register once the manager
// serves. Cgroups are paths with what the path is; what a process of another user refuses is
// told as EPERM; the processes of the system (others) are the children of the supervisor (pid
// 9) where their parent says so.
class FakeSystem : public System {
  public:
    struct Program {
        std::string name;
        Launch launch;
        Time startedAt;
        bool running = true;
        bool reaped = false;
        int status = 0;
    };

    Time clock = 1000s;
    pid_t nextPid = 100;
    pid_t nextLook = 5000;  // the lister's, apart
    std::map<pid_t, Program> programs;
    // "start a 100", "TERM 100" (to its group), "reap 100"; not the lister's
    std::vector<std::string> calls;
    std::vector<std::string> said;
    std::vector<std::string> warned;
    std::map<std::string, std::string> files;
    std::map<std::string, int> unreadable;  // path, errno
    std::set<std::string> stubborn;
    std::set<std::string> unbuilt;
    std::set<std::string> absent;                    // paths
    std::map<std::string, std::string> cannotStart;  // program, why
    std::string noCgroup;                            // why none can be made, when none can
    std::string own = "/cg/own";
    std::map<std::string, Cgroup> cgroups;
    std::vector<pid_t> cgroupHolds;  // what would not end when a cgroup is ended
    std::string keptPids, keptCgroup;
    std::deque<int> signals;
    std::function<void(pid_t)> onStart;
    bool waitedForNothing = false;

    // The service manager serves from then; each program registers what registers[name] says
    // once started, unless silent.
    Time servesAt{};
    std::map<std::string, std::string> registers;  // program, "descriptor\tinstance"
    std::set<std::string> silent;
    int looks = 0;

    // The keeper: 0 when it cannot be started; ended (with its status) once released unless
    // stuck, or killed unless unkillable.
    pid_t keeper = 42;
    bool keeperStuck = false, keeperUnkillable = false, keeperReleased = false;
    std::optional<int> keeperEnds;

    // The state's lock: what lock() returns, and who holds it.
    std::function<int()> lockResult = [] { return 0; };
    std::vector<Process> lockHolders;
    bool locked = false;

    // Processes of the system, each with whether it outlasts SIGTERM.
    std::vector<std::pair<Process, bool>> others;
    std::set<pid_t> deafToKill;  // outlasts SIGKILL too

    // Happens when the clock reaches the time.
    void at(Time when, std::function<void()> what) {
        auto place = script_.begin();
        while (place != script_.end() && place->first <= when) ++place;
        script_.insert(place, {when, std::move(what)});
    }

    pid_t pidOf(const std::string& name) const {
        pid_t last = 0;
        for (const auto& [pid, program] : programs) {
            if (program.name == name) last = pid;
        }
        return last;
    }
    std::vector<Time> startsOf(const std::string& name) const {
        std::vector<Time> out;
        for (const auto& [pid, program] : programs) {
            if (program.name == name) out.push_back(program.startedAt);
        }
        return out;
    }
    std::size_t started() const {
        return std::count_if(programs.begin(), programs.end(),
                             [](const auto& program) { return program.first < 5000; });
    }
    void end(const std::string& name, int status) { end(pidOf(name), status); }
    void end(pid_t pid, int status) {
        Program& program = programs.at(pid);
        if (!program.running) return;
        program.running = false;
        program.status = status;
    }
    bool allReaped() const {
        for (const auto& [pid, program] : programs) {
            if (!program.reaped) return false;
        }
        return true;
    }
    bool runs(pid_t pid) const {
        return std::any_of(others.begin(), others.end(),
                           [pid](const auto& other) { return other.first.pid == pid; });
    }

    Time now() override { return clock; }
    std::string bootId() override { return "b00t"; }
    Spawned spawn(const Launch& launch) override {
        const std::string name = launch.path.substr(launch.path.rfind('/') + 1);
        EXPECT_FALSE(unbuilt.count(name)) << "spawned what is not built: " << name;
        if (cannotStart.count(name)) {
            calls.push_back("cannot start " + name);
            return Spawned{std::nullopt, cannotStart[name]};
        }
        if (name == "lshal") return look(launch);
        const pid_t pid = nextPid++;
        Program& program = programs[pid];
        program.name = name;
        program.launch = launch;
        program.startedAt = clock;
        calls.push_back("start " + name + " " + std::to_string(pid));
        if (onStart) onStart(pid);
        return Spawned{Started{pid, pid + 1000, clock / 10ms}, ""};
    }
    void signalGroup(pid_t group, int signal) override {
        if (group >= 5000) {
            programs.at(group).running = false;
            return;
        }
        calls.push_back(signalName(signal) + " " + std::to_string(group));
        auto program = programs.find(group);
        ASSERT_NE(program, programs.end()) << "a group that was never started: " << group;
        ASSERT_FALSE(program->second.reaped) << "the group of a reaped program: " << group;
        if (signal == SIGKILL || (signal == SIGTERM && !stubborn.count(program->second.name))) {
            end(group, 128 + signal);
        }
    }
    int reap(const Started& started) override {
        Program& program = programs.at(started.pid);
        if (started.pid < 5000) calls.push_back("reap " + std::to_string(started.pid));
        EXPECT_FALSE(program.running) << started.pid;
        EXPECT_FALSE(program.reaped) << started.pid;
        program.reaped = true;
        return program.status;
    }
    Event wait(std::optional<Time> timer, const std::vector<Started>& running) override {
        for (;;) {
            if (!signals.empty()) {
                const int signal = signals.front();
                signals.pop_front();
                return Event{Event::kSignal, signal, 0, 0};
            }
            for (const Started& started : running) {
                if (!programs.at(started.pid).running) {
                    return Event{Event::kEnded, 0, started.pid, 0};
                }
            }
            if (keeperEnds) {
                const int status = *keeperEnds;
                keeperEnds.reset();
                keeper = 0;
                return Event{Event::kKeeperEnded, 0, 0, status};
            }
            if (!script_.empty() && (!timer || script_.front().first <= *timer)) {
                runNext();
                continue;
            }
            if (timer) {
                clock = std::max(clock, *timer);
                return Event{Event::kTimer, 0, 0, 0};
            }
            // A real supervisor would wait for ever.
            waitedForNothing = true;
            return Event{Event::kSignal, SIGTERM, 0, 0};
        }
    }
    void suspend() override { calls.push_back("suspend"); }
    bool stopPending() override { return !signals.empty(); }

    Process self() override { return Process{9, 'S', 1, 9, 9, 99, 0, "supervisor"}; }
    std::vector<Process> processes() override {
        std::vector<Process> out;
        for (const auto& [process, stubborn] : others) out.push_back(process);
        return out;
    }
    std::optional<Process> process(pid_t pid) override {
        for (const auto& [process, stubborn] : others) {
            if (process.pid == pid) return process;
        }
        return std::nullopt;
    }
    std::vector<Process> children() override {
        std::vector<Process> out;
        for (const auto& [process, stubborn] : others) {
            if (process.parent == 9) out.push_back(process);
        }
        return out;
    }
    void reapChild(pid_t pid) override {
        calls.push_back("reap " + std::to_string(pid));
        others.erase(std::remove_if(others.begin(), others.end(),
                                    [pid](const auto& other) {
                                        return other.first.pid == pid && other.first.state == 'Z';
                                    }),
                     others.end());
    }
    int signal(const Process& process, int signal) override {
        for (auto other = others.begin(); other != others.end(); ++other) {
            if (other->first.pid != process.pid || other->first.start != process.start) continue;
            if (other->first.uid != 0) return EPERM;
            calls.push_back(signalName(signal) + " " + std::to_string(process.pid));
            if ((signal == SIGKILL && !deafToKill.count(process.pid)) ||
                (signal == SIGTERM && !other->second)) {
                // A child of the supervisor's waits to be reaped, and tells it.
                if (other->first.parent == 9) {
                    other->first.state = 'Z';
                    signals.push_back(SIGCHLD);
                } else {
                    others.erase(other);
                }
            }
            return 0;
        }
        return 0;
    }
    void pause(Time duration) override {
        clock += duration;
        while (!script_.empty() && script_.front().first <= clock) runNext();
    }
    std::string user(uid_t uid) override { return uid == 0 ? "root" : "u" + std::to_string(uid); }

    int lock(const std::string& path) override {
        EXPECT_EQ(path.substr(path.rfind('/')), "/run.lock");
        const int result = lockResult();
        locked = locked || result == 0;
        return result;
    }
    void unlock() override { locked = false; }
    std::vector<Process> holders(const std::string& path) override { return lockHolders; }

    pid_t startKeeper(std::string* why) override {
        if (keeper == 0) *why = "fork: Resource temporarily unavailable";
        return keeper;
    }
    void keep(const std::string& pids, const std::string& cgroup) override {
        EXPECT_FALSE(keeperReleased) << "told after it was released";
        keptPids = pids;
        keptCgroup = cgroup;
    }
    void releaseKeeper() override {
        keeperReleased = true;
        if (!keeperStuck) keeperEnds = 0;
    }
    void killKeeper() override {
        calls.push_back("KILL keeper");
        if (!keeperUnkillable) keeperEnds = 128 + SIGKILL;
    }

    std::string makeCgroups(std::string* why) override {
        *why = noCgroup;
        return noCgroup.empty() ? own + "/nuvex-device-9-99" : "";
    }
    std::string ownCgroup() override { return own; }
    Cgroup inspectCgroup(const std::string& path) override {
        auto cgroup = cgroups.find(path);
        return cgroup == cgroups.end() ? Cgroup{} : cgroup->second;
    }
    CgroupEnd endCgroup(const std::string& path) override {
        calls.push_back("end " + path);
        cgroups.erase(path);
        return CgroupEnd{cgroupHolds, "it did not end when its cgroup was killed"};
    }

    bool exists(const std::string& path) override {
        return !absent.count(path) && !unbuilt.count(path.substr(path.rfind('/') + 1));
    }
    int access(const std::string& path, int mode) override { return 0; }
    std::string owner(const std::string& path) override { return "root"; }
    bool makeDirectory(const std::string& path, std::string* why) override { return true; }
    std::optional<std::string> read(const std::string& path, int* error) override {
        auto file = files.find(path);
        const int refused = unreadable.count(path) ? unreadable[path] : 0;
        if (file == files.end() || refused != 0) {
            if (error != nullptr) *error = refused != 0 ? refused : ENOENT;
            return std::nullopt;
        }
        return file->second;
    }
    bool write(const std::string& path, const std::string& content) override {
        files[path] = content;
        return true;
    }
    void remove(const std::string& path) override { files.erase(path); }
    void say(const std::string& line) override { said.push_back(line); }
    void warn(const std::string& line) override { warned.push_back(line); }

  private:
    void runNext() {
        clock = std::max(clock, script_.front().first);
        auto what = std::move(script_.front().second);
        script_.pop_front();
        what();
    }
    // The lister: ends at once, with what is registered once the manager serves.
    Spawned look(const Launch& launch) {
        ++looks;
        const pid_t pid = nextLook++;
        Program& program = programs[pid];
        program.name = "lshal";
        program.launch = launch;
        program.startedAt = clock;
        program.running = false;
        program.status = clock >= servesAt ? 0 : 1;
        std::string listing;
        for (const auto& [started, each] : programs) {
            if (program.status == 0 && each.running && started < 5000 &&
                registers.count(each.name) && !silent.count(each.name)) {
                listing += registers[each.name] + "\t" + std::to_string(started) + "\n";
            }
        }
        files[launch.log] += listing;
        return Spawned{Started{pid, pid + 1000, clock / 10ms}, ""};
    }

    std::deque<std::pair<Time, std::function<void()>>> script_;
};

class SupervisorTest : public ::testing::Test {
  protected:
    // A device of the manager and these services, to start with no preparation unless given.
    Supervisor& start(const std::string& services, Settings settings = {}) {
        settings.state = "/state";
        settings.out = "/out";
        settings.root = "/root";
        settings.logKb = "64";
        for (const Program& program : parsePrograms(services)) {
            if (program.descriptor == "-") continue;
            system_.registers[program.name] = program.descriptor + "\t" + program.instance;
        }
        device_.emplace(system_, settings, parsePrograms(services));
        return *device_;
    }
    // Stops the device by a signal at that time and runs it until it has stopped.
    int runUntilStoppedAt(Time when) {
        system_.at(when, [this] { system_.signals.push_back(SIGTERM); });
        const int status = device_->run();
        EXPECT_FALSE(system_.waitedForNothing);
        EXPECT_TRUE(system_.allReaped());
        return status;
    }
    bool said(const std::string& line) const {
        return std::find(system_.said.begin(), system_.said.end(), line) != system_.said.end();
    }
    // What was said once the device was ready.
    std::vector<std::string> saidWhenReady() const {
        const auto ready =
            std::find_if(system_.said.begin(), system_.said.end(),
                         [](const std::string& line) { return line.rfind("ready; ", 0) == 0; });
        EXPECT_NE(ready, system_.said.end()) << "never ready";
        return {ready == system_.said.end() ? ready : ready + 1, system_.said.end()};
    }
    std::string pid(const std::string& name) const { return std::to_string(system_.pidOf(name)); }

    FakeSystem system_;
    std::optional<Supervisor> device_;
    const Time t0 = 1000s;
};

TEST_F(SupervisorTest, ProgramsStartInTheirOrderWithTheirArgumentsAndLogs) {
    start(
        "# a comment\n"
        "\n"
        "a a.d@1.0::IA default --flag x @late\n"
        "gone g.d@1.0::IG default\n"
        "early - - @early @unheard\n");
    system_.unbuilt = {"gone"};
    runUntilStoppedAt(t0 + 1s);
    std::vector<std::string> starts;
    std::copy_if(system_.calls.begin(), system_.calls.end(), std::back_inserter(starts),
                 [](const std::string& call) { return call.rfind("start ", 0) == 0; });
    EXPECT_THAT(starts,
                ElementsAre("start hwservicemanager 100", "start early 101", "start a 102"));
    EXPECT_TRUE(said("not built, not started: gone"));
    EXPECT_THAT(system_.warned, Contains("unknown flag @unheard for early"));
    const Launch& a = system_.programs.at(102).launch;
    EXPECT_EQ(a.path, "/out/a");
    EXPECT_THAT(a.args, ElementsAre("--flag", "x"));
    EXPECT_EQ(a.log, "/state/logs/a.log");
    EXPECT_THAT(a.environment, ElementsAre("NUVEX_ROOT=/root", "NUVEX_LOG_FILE=/state/logs/a.log",
                                           "NUVEX_LOG_FILE_KB=64"));
    EXPECT_TRUE(a.cgroup);
    EXPECT_EQ(a.note, "");
    EXPECT_FALSE(system_.files.count("/state/pids")) << "a stopped device names no program";
}

TEST_F(SupervisorTest, ThePidsFileNamesTheRunningProgramsWithTheirStarts) {
    start("a d i\nb d i\n");
    std::string whileOneWasDown;
    system_.at(t0 + 1s, [this] { system_.end("a", 1); });
    system_.at(t0 + 2s, [&] { whileOneWasDown = system_.files["/state/pids"]; });
    runUntilStoppedAt(t0 + 10s);
    const std::string start = std::to_string(t0 / 10ms);
    EXPECT_EQ(whileOneWasDown,
              "boot b00t 9 99\n100 hwservicemanager " + start + "\n102 b " + start + "\n");
    EXPECT_EQ(system_.keptPids, "boot b00t 9 99\n") << "the keeper is told the programs have ended";
}

// At once when it ran for the period, else no sooner than the period after its previous start;
// each of programs that end together.
TEST_F(SupervisorTest, AProgramIsStartedAgainAtOnceOrNoSoonerThanThePeriodAfterItsPreviousStart) {
    start("a d i\nb d i\n");
    std::string first, second;
    system_.at(t0 + 10s, [&] {
        first = pid("a");
        system_.end("a", 3);
    });
    system_.at(t0 + 10800ms, [&] {
        second = pid("a");
        system_.end("a", 128 + SIGABRT);
    });
    system_.at(t0 + 15s - 1ns, [&] { EXPECT_EQ(system_.startsOf("a").size(), 2u); });
    system_.at(t0 + 30s, [this] {
        system_.end("a", 0);
        system_.end("b", 0);
    });
    runUntilStoppedAt(t0 + 40s);

    EXPECT_THAT(system_.startsOf("a"), ElementsAre(t0, t0 + 10s, t0 + 15s, t0 + 30s));
    EXPECT_THAT(system_.startsOf("b"), ElementsAre(t0, t0 + 30s));
    EXPECT_TRUE(said("a (pid " + first + ") exited with status 3; see /state/logs/a.log"));
    EXPECT_TRUE(
        said("restarted a (pid " + second + "): it (pid " + first + ") exited with status 3"));
    EXPECT_TRUE(said("a (pid " + second + ") was killed by signal 6; see /state/logs/a.log"));
    EXPECT_TRUE(said("restarting a in 4.200s (5s after its previous start)"));
    EXPECT_EQ(system_.programs.at(system_.pidOf("a") - 1).launch.note,
              "the program (pid " + second + ") was killed by signal 6");
    EXPECT_EQ(
        std::count_if(system_.said.begin(), system_.said.end(),
                      [](const std::string& line) { return line.rfind("restarting", 0) == 0; }),
        1);
    EXPECT_EQ(device_->records()[1].restarts, 3);
}

// Restarted with the program they need, at once: the period is for programs that end by
// themselves.
TEST_F(SupervisorTest, ProgramsMarkedOnRestartAreStartedAgainWithIt) {
    start("m d i @onrestart=x,gone\nx d i\nz d i\n");
    std::string oldX;
    system_.at(t0 + 1s, [this] { system_.end("x", 1); });
    system_.at(t0 + 6s, [&] {
        oldX = pid("x");
        system_.end("m", 1);
    });
    runUntilStoppedAt(t0 + 20s);

    EXPECT_THAT(system_.startsOf("m"), ElementsAre(t0, t0 + 6s));
    EXPECT_THAT(system_.startsOf("x"), ElementsAre(t0, t0 + 5s, t0 + 6s));
    EXPECT_THAT(system_.startsOf("z"), ElementsAre(t0));
    const std::string newM = pid("m");
    EXPECT_THAT(system_.calls, Contains("KILL " + oldX));
    EXPECT_TRUE(said("x (pid " + oldX + ") was stopped to be started with m (pid " + newM +
                     "); see /state/logs/x.log"));
    EXPECT_TRUE(said("restarted x (pid " + pid("x") + "): it (pid " + oldX +
                     ") was stopped to be started with m (pid " + newM + ")"));
}

TEST_F(SupervisorTest, TheDeviceStopsWithoutAProgramItCannotRunWithout) {
    for (const std::string critical : {"hwservicemanager", "c"}) {
        SCOPED_TRACE(critical);
        system_ = FakeSystem();
        start("a d i\nc d i @critical\n");
        system_.stubborn = {"a"};
        system_.at(t0 + 10s, [&] { system_.end(critical, 1); });
        system_.at(t0 + 15s - 1ns,
                   [this] { EXPECT_THAT(system_.calls, Not(Contains("KILL " + pid("a")))); });
        EXPECT_EQ(device_->run(), 1);
        EXPECT_FALSE(system_.waitedForNothing);
        EXPECT_TRUE(system_.allReaped());
        EXPECT_THAT(system_.warned,
                    Contains("the device cannot run without " + critical + ": stopping it"));
        EXPECT_TRUE(said(critical + " (pid " + pid(critical) +
                         ") exited with status 1; see /state/logs/" + critical + ".log"));
        // The one that outlasts SIGTERM is killed once the bound has passed.
        EXPECT_THAT(system_.calls, Contains("TERM " + pid("a")));
        EXPECT_THAT(system_.calls, Contains("KILL " + pid("a")));
        EXPECT_EQ(system_.clock, t0 + 15s);
        EXPECT_EQ(system_.startsOf(critical).size(), 1u);
        EXPECT_FALSE(system_.files.count("/state/pids"));
    }
}

// A program the device cannot run without that cannot be started, for any reason, stops it at
// once, told with the reason; "not built" is said only of a missing file.
TEST_F(SupervisorTest, WhatTheDeviceCannotRunWithoutEndsTheStartWhenItCannotBeStarted) {
    struct Case {
        std::string services, unbuilt, cannot, why, told;
        std::size_t started;  // programs started before the stop
    };
    const std::vector<Case> cases = {
        {"a d i\n", "hwservicemanager", "", "",
         "cannot start hwservicemanager: /out/hwservicemanager is not built", 0},
        {"a d i\n", "", "hwservicemanager",
         "cannot open its log /state/logs/hwservicemanager.log: Permission denied",
         "cannot start hwservicemanager: cannot open its log /state/logs/hwservicemanager.log: "
         "Permission denied",
         0},
        {"a d i\nc d i @critical\nz d i\n", "", "c", "cannot run /out/c: Permission denied",
         "cannot start c: cannot run /out/c: Permission denied", 2},
        {"a d i\nc d i @critical\n", "c", "", "", "cannot start c: /out/c is not built", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        system_ = FakeSystem();
        if (!c.unbuilt.empty()) system_.unbuilt = {c.unbuilt};
        if (!c.cannot.empty()) system_.cannotStart[c.cannot] = c.why;
        start(c.services);
        EXPECT_EQ(device_->run(), 1);
        EXPECT_FALSE(system_.waitedForNothing);
        EXPECT_TRUE(system_.allReaped());
        EXPECT_EQ(system_.started(), c.started);
        EXPECT_EQ(system_.clock, t0) << "stopped at once";
        EXPECT_THAT(system_.warned,
                    Contains(c.told + "; the device cannot run without it: stopping it"));
        for (const std::string& line : system_.said)
            EXPECT_EQ(line.find("not built"), std::string::npos) << line;
        EXPECT_FALSE(system_.files.count("/state/pids"));
    }
}

// Any other program that cannot be started is tried again at the restart pace, and told once for
// each reason; the device serves on, and it runs once it can.
TEST_F(SupervisorTest, AProgramThatCannotBeStartedIsTriedAtThePaceAndToldOnce) {
    start("a d i\nn d i\n");
    system_.cannotStart["n"] = "cannot run /out/n: Permission denied";
    system_.at(t0 + 7s, [this] {
        system_.cannotStart["n"] = "cannot open its log /state/logs/n.log: No space left on device";
    });
    system_.at(t0 + 12s, [this] { system_.cannotStart.clear(); });
    runUntilStoppedAt(t0 + 20s);
    EXPECT_THAT(system_.calls, Contains("cannot start n"));
    EXPECT_EQ(std::count(system_.calls.begin(), system_.calls.end(), "cannot start n"), 3)
        << "at t0, t0 + 5s and t0 + 10s";
    EXPECT_THAT(system_.startsOf("n"), ElementsAre(t0 + 15s));
    EXPECT_THAT(
        system_.warned,
        ElementsAre("not started: n: cannot run /out/n: Permission denied (tried again every 5s)",
                    "not started: n: cannot open its log /state/logs/n.log: No space left on "
                    "device (tried again every 5s)"));
    EXPECT_TRUE(
        said("started n (pid " + pid("n") +
             "), which could not be started before: cannot open its log /state/logs/n.log: No "
             "space left on device"));
    EXPECT_EQ(system_.programs.at(system_.pidOf("n")).launch.note, "");
    EXPECT_THAT(system_.startsOf("a"), ElementsAre(t0));
}

// Where a cgroup can be made it is named for the next run of the state, with the boot, and the
// keeper is told of it; where none can be made, the start says so once.
TEST_F(SupervisorTest, TheDevicesCgroupIsRecordedOrItsLackTold) {
    start("a d i\n");
    system_.at(t0 + 1s, [this] {
        EXPECT_EQ(system_.files["/state/cgroup"], "boot b00t 9 99\n/cg/own/nuvex-device-9-99\n");
        EXPECT_EQ(system_.keptCgroup, "/cg/own/nuvex-device-9-99");
        EXPECT_EQ(system_.keptPids, system_.files["/state/pids"]);
    });
    EXPECT_EQ(runUntilStoppedAt(t0 + 2s), 0);
    EXPECT_THAT(system_.warned, IsEmpty());
    EXPECT_EQ(system_.calls.back(), "end /cg/own/nuvex-device-9-99") << "after every program";
    EXPECT_FALSE(system_.files.count("/state/cgroup"));

    // What would not end with its cgroup is told, the stop fails, and the record stays.
    system_ = FakeSystem();
    system_.cgroupHolds = {300};
    start("a d i\n");
    EXPECT_EQ(runUntilStoppedAt(t0 + 2s), 1);
    EXPECT_THAT(system_.warned,
                ElementsAre("still runs: pid 300 in /cg/own/nuvex-device-9-99: "
                            "cannot end it: it did not end when its cgroup was killed"));
    EXPECT_TRUE(system_.files.count("/state/cgroup"));
    EXPECT_EQ(system_.keptCgroup, "") << "what is left is the records', not the keeper's";

    system_ = FakeSystem();
    system_.noCgroup = "cannot make /cg/own/nuvex-device-9-99: Permission denied";
    start("a d i\n");
    runUntilStoppedAt(t0 + 2s);
    EXPECT_THAT(system_.warned,
                ElementsAre("no cgroup can be made for the device's programs (cannot make "
                            "/cg/own/nuvex-device-9-99: Permission denied): what a program starts "
                            "outside its process group is ended by a stop, but may outlive a kill "
                            "-9 of the device"));
    EXPECT_FALSE(system_.files.count("/state/cgroup"));
    EXPECT_EQ(system_.keptCgroup, "");
}

// Each group is asked to end and continued (it may be suspended), and what a program started
// ends with it: its group is killed before it is reaped, while the group's number is its own.
TEST_F(SupervisorTest, AStopEndsEveryProgramWithWhatItStarted) {
    start("a d i\nb d i\n");
    system_.stubborn = {"b"};
    EXPECT_EQ(runUntilStoppedAt(t0 + 10s), 0);
    const std::string m = pid("hwservicemanager"), a = pid("a"), b = pid("b");
    const auto from = std::find(system_.calls.begin(), system_.calls.end(), "TERM " + b);
    ASSERT_NE(from, system_.calls.end());
    EXPECT_THAT(
        std::vector<std::string>(from, from + 6),
        ElementsAre("TERM " + b, "CONT " + b, "TERM " + a, "CONT " + a, "TERM " + m, "CONT " + m));
    for (const std::string& pid : {m, a, b}) {
        const auto kill = std::find(system_.calls.begin(), system_.calls.end(), "KILL " + pid);
        const auto reap = std::find(system_.calls.begin(), system_.calls.end(), "reap " + pid);
        EXPECT_LT(kill, reap) << pid;
    }
    EXPECT_EQ(system_.clock, t0 + 15s) << "b outlasted SIGTERM until the bound";
    EXPECT_EQ(system_.started(), 3u) << "nothing started again during the stop";
    EXPECT_THAT(saidWhenReady(), ElementsAre("stopping the device (SIGTERM)"));
    EXPECT_THAT(system_.warned, ElementsAre("b (pid " + b +
                                            ") did not end within 5.000s of SIGTERM: killed with "
                                            "what it started"));
    EXPECT_FALSE(system_.files.count("/state/pids"));
}

// Said at once, whatever the programs take to end; a program that ends meanwhile is not started
// again, nor one whose restart was due.
TEST_F(SupervisorTest, AStopIsToldAtOnceAndStartsNothing) {
    start("a d i\nb d i\n");
    system_.stubborn = {"a"};
    system_.at(t0 + 1s, [this] { system_.end("b", 1); });
    system_.at(t0 + 2s, [this] {
        system_.signals.push_back(SIGINT);
        system_.end("b", 1);
    });
    system_.at(t0 + 2s + 1ns, [this] {
        EXPECT_THAT(system_.said, Contains("stopping the device (Ctrl-C)"));
        system_.end("a", 0);
    });
    EXPECT_EQ(device_->run(), 0);
    EXPECT_TRUE(system_.allReaped());
    EXPECT_EQ(system_.startsOf("b").size(), 1u);
    for (const std::string& line : system_.said)
        EXPECT_EQ(line.find("restarted"), std::string::npos) << line;
}

// A stop that comes while a program is being started again ends it too.
TEST_F(SupervisorTest, AStopWhileAProgramStartsEndsThatOneToo) {
    start("a d i\n");
    system_.at(t0 + 10s, [this] {
        system_.onStart = [this](pid_t) { system_.signals.push_back(SIGTERM); };
        system_.end("a", 1);
    });
    EXPECT_EQ(device_->run(), 0);
    EXPECT_TRUE(system_.allReaped());
    EXPECT_FALSE(system_.waitedForNothing);
    EXPECT_THAT(system_.calls, Contains("TERM " + pid("a")));
    EXPECT_EQ(system_.startsOf("a").size(), 2u);
}

// Suspended as a foreground job is (Ctrl-Z), programs first; a stop then continues each group
// so that it can end.
TEST_F(SupervisorTest, ASuspendedDeviceSuspendsItsProgramsAndAStopContinuesThem) {
    start("a d i\n");
    std::vector<std::string> suspending;
    system_.at(t0 + 1s, [this] { system_.signals.push_back(SIGTSTP); });
    system_.at(t0 + 2s, [&] {
        suspending = system_.calls;
        system_.signals.push_back(SIGCONT);
    });
    system_.at(t0 + 3s, [this] { system_.signals.push_back(SIGTSTP); });
    EXPECT_EQ(runUntilStoppedAt(t0 + 4s), 0);
    const std::string m = pid("hwservicemanager"), a = pid("a");
    ASSERT_GE(suspending.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(suspending.end() - 3, suspending.end()),
                ElementsAre("STOP " + m, "STOP " + a, "suspend"));
    EXPECT_THAT(system_.calls, Contains("CONT " + a));
    EXPECT_THAT(std::vector<std::string>(system_.calls.end() - 9, system_.calls.end() - 5),
                ElementsAre("TERM " + a, "CONT " + a, "TERM " + m, "CONT " + m));
}

// A setting is a positive whole number, its default when unset, or refused in one line that
// names it and what it takes.
TEST(SettingTest, ASettingIsAPositiveWholeNumberOrRefusedInOneLine) {
    const std::optional<long long> refused;
    const std::vector<std::pair<const char*, std::optional<long long>>> cases = {
        {nullptr, 60},
        {"", 60},
        {"1", 1},
        {"090", 90},
        {"1000000", 1000000},
        {"30s", refused},
        {"1e3", refused},
        {"abc", refused},
        {"0", refused},
        {"-5", refused},
        {" 5", refused},
        {"1000001", refused},
        {"99999999999999999999", refused},
        {"5\nNUVEX", refused},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text == nullptr ? "unset" : text);
        std::string why;
        EXPECT_EQ(readSetting("NUVEX_RUN_TIMEOUT", text, 60, "seconds", &why), value);
        if (value) continue;
        EXPECT_THAT(why, HasSubstr(" is refused: it takes a whole number of seconds from 1 to "
                                   "1000000 (60 when unset)"));
        EXPECT_EQ(why.rfind("NUVEX_RUN_TIMEOUT=", 0), 0u);
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
    std::string why;
    readSetting("NUVEX_RUN_LOG_KB", "30s", 4096, "kilobytes", &why);
    EXPECT_EQ(why,
              "NUVEX_RUN_LOG_KB=30s is refused: it takes a whole number of kilobytes from 1 to "
              "1000000 (4096 when unset)");
}

// The services start once the manager serves; the device is ready once every registration it
// waits for is listed, and says so with the listing. The lister runs apart from the programs.
TEST_F(SupervisorTest, TheDeviceIsReadyOnceTheManagerServesAndEveryRegistrationIsListed) {
    start("a a.d@1.0::IA default\nb b.d@1.0::IB bi\nl l.d@1.0::IL default @late\ne - - @early\n");
    system_.servesAt = t0 + 300ms;
    system_.silent = {"b", "l"};
    system_.at(t0 + 2s, [this] { system_.silent = {"l"}; });
    system_.at(t0 + 2s - 1ns, [this] { EXPECT_THAT(system_.said, IsEmpty()); });
    EXPECT_EQ(runUntilStoppedAt(t0 + 5s), 0);
    EXPECT_THAT(system_.startsOf("hwservicemanager"), ElementsAre(t0));
    for (const std::string name : {"e", "a", "b", "l"}) {
        EXPECT_THAT(system_.startsOf(name), ElementsAre(t0 + 300ms)) << name;
    }
    EXPECT_THAT(system_.said,
                ElementsAre("device root: /root (logs in /state/logs, the older generation of "
                            "each in <program>.log.1)",
                            "registered services (descriptor, instance, pid):",
                            "a.d@1.0::IA\tdefault\t" + pid("a"), "b.d@1.0::IB\tbi\t" + pid("b"),
                            "starting: l (registers later)",
                            "list them again with: NUVEX_ROOT=/root /out/lshal",
                            "ready; serving until stopped (Ctrl-C or scripts/run stop)",
                            "stopping the device (SIGTERM)"));
    const Launch& look = system_.programs.at(5000).launch;
    EXPECT_EQ(look.path, "/out/lshal");
    EXPECT_EQ(look.log, "/state/listing");
    EXPECT_THAT(look.environment, ElementsAre("NUVEX_ROOT=/root"));
    EXPECT_FALSE(look.cgroup);
    EXPECT_FALSE(system_.files.count("/state/listing"));
}

// Each wait has its deadline on the supervisor's clock, and ends no sooner: a manager that does
// not serve within it stops the start with status 1; registrations missing at it are told, and
// the device serves with what it has.
TEST_F(SupervisorTest, EachWaitEndsAtItsDeadlineAndNoSooner) {
    Settings settings;
    settings.timeout = 3s;
    start("a a.d@1.0::IA default\n", settings);
    system_.servesAt = t0 + 3s - 10ms;
    EXPECT_EQ(runUntilStoppedAt(t0 + 10s), 0);
    EXPECT_THAT(system_.startsOf("a"), ElementsAre(t0 + 3s)) << "the last look, at the deadline";
    EXPECT_THAT(system_.warned, IsEmpty());

    system_ = FakeSystem();
    start("a a.d@1.0::IA default\n", settings);
    system_.servesAt = t0 + 1h;
    EXPECT_EQ(device_->run(), 1);
    EXPECT_THAT(system_.warned, ElementsAre("the service manager did not serve within 3s (see "
                                            "/state/logs/hwservicemanager.log): stopping the "
                                            "device"));
    EXPECT_EQ(system_.clock, t0 + 3s);
    EXPECT_THAT(system_.startsOf("a"), IsEmpty());
    EXPECT_THAT(system_.said, IsEmpty());
    EXPECT_TRUE(system_.allReaped());

    system_ = FakeSystem();
    start("a a.d@1.0::IA default\nb b.d@1.0::IB default\n", settings);
    system_.silent = {"a", "b"};
    system_.stubborn = {"b"};
    system_.at(t0 + 1s, [this] { system_.end("b", 1); });
    system_.at(t0 + 3s - 1ns, [this] { EXPECT_FALSE(said("ready")); });
    EXPECT_EQ(runUntilStoppedAt(t0 + 4s), 0);
    const auto missing = std::find(system_.said.begin(), system_.said.end(),
                                   "not registered after 3s: a b (not running)");
    ASSERT_NE(missing, system_.said.end());
    EXPECT_EQ(missing[1],
              "device root: /root (logs in /state/logs, the older generation of each in "
              "<program>.log.1)");
    EXPECT_TRUE(said("ready; serving until stopped (Ctrl-C or scripts/run stop)"));
}

// A start that never served has failed, whatever ended it; the signals the runner once used to
// start the services and to fail the start mean nothing now.
TEST_F(SupervisorTest, AStartThatNeverServedFailsWhateverEndedIt) {
    struct Case {
        int signal;
        Time at;
        int status;
        std::string told;
    };
    const std::vector<Case> cases = {
        {SIGINT, 200ms, 1, "stopping the device (Ctrl-C, before it was ready)"},
        {SIGTERM, 200ms, 1, "stopping the device (SIGTERM, before it was ready)"},
        {SIGTERM, 2s, 0, "stopping the device (SIGTERM)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        system_ = FakeSystem();
        start("a a.d@1.0::IA default\n");
        system_.servesAt = t0 + 500ms;
        system_.at(t0 + 100ms, [this] { system_.signals.push_back(SIGUSR1); });
        system_.at(t0 + 150ms, [this] { system_.signals.push_back(SIGUSR2); });
        system_.at(t0 + c.at, [this, &c] { system_.signals.push_back(c.signal); });
        EXPECT_EQ(device_->run(), c.status);
        EXPECT_TRUE(system_.allReaped());
        EXPECT_THAT(system_.said, Contains(c.told));
        EXPECT_THAT(system_.warned, IsEmpty());
        EXPECT_THAT(system_.startsOf("a"),
                    c.at < 500ms ? std::vector<Time>{} : std::vector<Time>{t0 + 500ms});
    }
}

// The preparation (the build, the device root) runs first, with the supervisor's own output and
// in no cgroup, told whose it is; the device starts once it succeeds, and not at all when it
// fails or a stop comes meanwhile (one it outlasts is killed at the bound).
TEST_F(SupervisorTest, ThePreparationRunsFirstAndItsFailureOrAStopEndsTheStart) {
    Settings settings;
    settings.prepare = {"/repo/scripts/run", "prepare"};
    start("a d i\n", settings);
    system_.at(t0 + 30s, [this] { system_.end("run", 0); });
    EXPECT_EQ(runUntilStoppedAt(t0 + 40s), 0);
    EXPECT_THAT(system_.startsOf("run"), ElementsAre(t0));
    EXPECT_THAT(system_.startsOf("hwservicemanager"), ElementsAre(t0 + 30s));
    EXPECT_THAT(system_.startsOf("a"), ElementsAre(t0 + 30s));
    const Launch& prepare = system_.programs.at(system_.pidOf("run")).launch;
    EXPECT_EQ(prepare.path, "/repo/scripts/run");
    EXPECT_THAT(prepare.args, ElementsAre("prepare"));
    EXPECT_EQ(prepare.log, "");
    EXPECT_THAT(prepare.environment, ElementsAre("NUVEX_RUN_SUPERVISOR=9"));
    EXPECT_FALSE(prepare.cgroup);

    struct Case {
        std::string name;
        std::function<void(FakeSystem&)> happens;  // at t0 + 10s
        Time ends;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases = {
        {"it fails",
         [](FakeSystem& system) { system.end("run", 2); },
         10s,
         {"not started: its preparation (/repo/scripts/run prepare) exited with status 2"}},
        {"a stop", [](FakeSystem& system) { system.signals.push_back(SIGINT); }, 10s, {}},
        {"a stop it outlasts",
         [](FakeSystem& system) {
             system.stubborn = {"run"};
             system.signals.push_back(SIGINT);
         },
         15s,
         {"its preparation (pid 100) did not end within 5.000s of SIGTERM: killed with what it "
          "started"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_ = FakeSystem();
        start("a d i\n", settings);
        system_.at(t0 + 10s, [this, &c] { c.happens(system_); });
        EXPECT_EQ(device_->run(), 1);
        EXPECT_TRUE(system_.allReaped());
        EXPECT_EQ(system_.clock, t0 + c.ends);
        EXPECT_EQ(system_.started(), 1u) << "nothing but the preparation";
        EXPECT_EQ(system_.looks, 0);
        EXPECT_THAT(system_.warned, ElementsAreArray(c.told));
        EXPECT_FALSE(system_.keeperReleased) << "no keeper was started";
        EXPECT_FALSE(system_.files.count("/state/pids"));
    }
}

// A keeper that ends while the device runs is told with what that costs; at the device's end it
// is released, and one that does not end within its bound is killed, and said to be. The state
// names its supervisor until the end.
TEST_F(SupervisorTest, TheKeeperIsReleasedAtTheEndAndKilledWhenItDoesNotEnd) {
    struct Case {
        std::string name;
        std::function<void(FakeSystem&)> before;
        int status;
        Time ends;
        std::vector<std::string> told;
    };
    const std::string killed =
        "the device's keeper (pid 42) did not end within 10.000s of being told the device had "
        "stopped: killed";
    const std::vector<Case> cases = {
        {"it ends when released", [](FakeSystem&) {}, 0, 2s, {}},
        {"it ends while the device runs",
         [this](FakeSystem& system) {
             system.at(t0 + 1s, [&system] { system.keeperEnds = 128 + SIGKILL; });
         },
         0,
         2s,
         {"the device's keeper (pid 42) was killed by signal 9: should this supervisor now be "
          "killed, what its programs started would run on until a start or stop of /state ends "
          "it"}},
        {"it is stopped", [](FakeSystem& system) { system.keeperStuck = true; }, 0, 12s, {killed}},
        {"not even SIGKILL ends it",
         [](FakeSystem& system) { system.keeperStuck = system.keeperUnkillable = true; },
         1,
         22s,
         {killed,
          "the device's keeper (pid 42) did not end after SIGKILL: it holds /state/run.lock"}},
        {"it cannot be started",
         [](FakeSystem& system) { system.keeper = 0; },
         1,
         0s,
         {"not started: cannot start the device's keeper: fork: Resource temporarily "
          "unavailable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_ = FakeSystem();
        system_.files["/state/run.pid"] = "boot b00t 9 99\n";
        c.before(system_);
        start("a d i\n");
        system_.at(t0 + 2s, [this] { system_.signals.push_back(SIGTERM); });
        system_.at(t0 + 2s + 1ns,
                   [this] { EXPECT_TRUE(system_.files.count("/state/run.pid")) << "too soon"; });
        EXPECT_EQ(device_->run(), c.status);
        EXPECT_EQ(system_.clock, t0 + c.ends);
        EXPECT_THAT(system_.warned, ElementsAreArray(c.told));
        EXPECT_FALSE(system_.files.count("/state/run.pid"));
        EXPECT_TRUE(system_.allReaped());
    }
}

// Where no cgroup can be made, what the programs start that leaves them comes to the supervisor:
// named in the pids file (for the keeper and a next stop) once a look finds it, reaped once it
// has ended, asked to end by a stop with the programs, killed past the bound, and named when
// even that fails, its record kept.
TEST_F(SupervisorTest, WhatTheSupervisorAdoptsIsRecordedAndEndedByAStop) {
    for (const bool deaf : {false, true}) {
        SCOPED_TRACE(deaf ? "deaf to SIGKILL" : "deaf to SIGTERM");
        system_ = FakeSystem();
        system_.noCgroup = "no cgroup v2 hierarchy holds this process";
        if (deaf) system_.deafToKill = {300};
        start("a d i\n");
        system_.at(t0 + 2s, [this] {
            system_.others.push_back({Process{300, 'S', 9, 300, 300, 5000, 0, "daemon"}, true});
            system_.others.push_back({Process{301, 'Z', 9, 301, 301, 5001, 0, "gone"}, false});
        });
        std::string named;
        system_.at(t0 + 3s + 1ns, [&] { named = system_.files["/state/pids"]; });
        const int status = runUntilStoppedAt(t0 + 5s);
        const std::string start = std::to_string(t0 / 10ms);
        EXPECT_EQ(named, "boot b00t 9 99\n100 hwservicemanager " + start + "\n101 a " + start +
                             "\n300 - 5000\n");
        EXPECT_THAT(system_.calls, Contains("reap 301"));
        const auto term = std::find(system_.calls.begin(), system_.calls.end(), "TERM 300");
        EXPECT_LT(term, std::find(system_.calls.begin(), system_.calls.end(), "KILL 300"));
        std::vector<std::string> told = {
            "no cgroup can be made for the device's programs (no cgroup v2 hierarchy holds this "
            "process): what a program starts outside its process group is ended by a stop, but "
            "may outlive a kill -9 of the device",
            "a process its programs started (pid 300) did not end within 5.000s of SIGTERM: "
            "killed"};
        if (deaf) {
            told.push_back(
                "still runs: a process its programs started, pid 300 (daemon, of user root): "
                "cannot end it: it did not end after SIGKILL");
        }
        EXPECT_THAT(system_.warned, ElementsAreArray(told));
        EXPECT_EQ(status, deaf ? 1 : 0);
        EXPECT_EQ(system_.clock, t0 + (deaf ? 15s : 10s));
        EXPECT_EQ(system_.files["/state/pids"].find("\n300 - 5000\n") != std::string::npos, deaf);
    }
}

class LeftoversTest : public ::testing::Test {
  protected:
    static constexpr pid_t kRunner = 50;
    // A process of the system; the leftovers are looked for among them.
    Process& process(pid_t pid, long long start, pid_t group, pid_t session = kRunner,
                     bool stubborn = false, char state = 'S', uid_t uid = 0) {
        system_.others.push_back(
            {Process{pid, state, 1, group, session, start, uid, "p" + std::to_string(pid)},
             stubborn});
        return system_.others.back().first;
    }
    bool runs(pid_t pid) const {
        for (const auto& [process, stubborn] : system_.others) {
            if (process.pid == pid) return true;
        }
        return false;
    }
    FakeSystem system_;
};

TEST_F(LeftoversTest, WhatARecordNamesIsEndedAndWhatOthersTookIsLeftAlone) {
    system_.files["/s/pids"] =
        "boot b00t 7 70\n"  // its supervisor has ended
        "200 left 1000\n"   // runs as started, in a group of the runner's
        "300 taken 1000\n"  // its pid another process's since
        "400 gone 1000\n"   // ended; what it started runs on in its group
        "500 dead 1000\n"   // ended, not yet reaped, with what it started
        "garbage\n";
    process(200, 1000, kRunner);
    process(300, 4000, 300, 300);
    process(301, 4001, 300, 300);            // of the group of the process that took 300
    process(401, 1200, 400, kRunner, true);  // started by "gone", outlasts SIGTERM
    process(402, 900, 400);                  // in that group since before "gone" started: not its
    process(403, 5000, 400, 400);            // a later session of number 400's
    process(500, 1000, 500, kRunner, false, 'Z');
    process(501, 1100, 500, 500);  // "dead" made a session of its own
    process(77, 1000, kRunner);    // the runner's, named nowhere

    EXPECT_TRUE(endLeftovers(system_, "/s", 5s));

    EXPECT_THAT(system_.warned,
                ElementsAre("ending what a previous run left running: left (pid 200), a "
                            "process of gone (pid 401), a process of dead (pid 501)"));
    // (What has ended takes no SIGCONT.)
    EXPECT_THAT(system_.calls,
                ElementsAre("TERM 200", "TERM 401", "CONT 401", "TERM 501", "KILL 401"));
    EXPECT_EQ(system_.clock, 1000s + 5s) << "SIGKILL after the bound";
    for (const pid_t pid : {200, 401, 501}) EXPECT_FALSE(runs(pid)) << pid;
    for (const pid_t pid : {300, 301, 402, 403, 77}) EXPECT_TRUE(runs(pid)) << pid;
    EXPECT_FALSE(system_.files.count("/s/pids"));
}

TEST_F(LeftoversTest, NothingLeftIsNothingTold) {
    system_.files["/s/pids"] = "boot b00t 7 70\n200 gone 1000\n";
    process(200, 3000, 200);
    EXPECT_TRUE(endLeftovers(system_, "/s", 5s));
    EXPECT_TRUE(endLeftovers(system_, "/s", 5s));
    EXPECT_THAT(system_.warned, IsEmpty());
    EXPECT_THAT(system_.calls, IsEmpty());
    EXPECT_FALSE(system_.files.count("/s/pids"));
}

// A record of another boot names no process of this one, though a pid and start match: nothing
// is signalled, and the record goes. A running supervisor's records (a device started since) are
// its own: nothing is signalled, and they stay. A record that cannot be read, or is none, is
// kept and told, and the end fails.
TEST_F(LeftoversTest, ARecordIsActedOnOnlyAsFarAsItCanBeRead) {
    struct Case {
        std::string name, writer;
        int unreadable;
        bool ended, kept;
        std::vector<std::string> told;
    };
    const std::string unread =
        "cannot read /s/pids: Permission denied: what it names is not known, and it is not "
        "acted on";
    const std::string notRecord =
        " is not a record of a device (its first line is not \"boot <id> <pid> <start>\"): "
        "not acted on; remove it once nothing it names runs";
    const std::vector<Case> cases = {
        {"another boot's", "boot 0ther 7 70\n", 0, true, false, {}},
        {"a running supervisor's", "boot b00t 8 80\n", 0, true, true, {}},
        {"none", "", 0, false, true, {"/s/pids" + notRecord, "/s/cgroup" + notRecord}},
        {"unreadable", "boot b00t 7 70\n", EACCES, false, true, {unread}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_ = FakeSystem();
        system_.files["/s/pids"] = c.writer + "200 left 1000\n";
        if (c.unreadable != 0) system_.unreadable["/s/pids"] = c.unreadable;
        if (c.unreadable == 0)
            system_.files["/s/cgroup"] = c.writer + "/cg/own/nuvex-device-7-70\n";
        system_.cgroups["/cg/own/nuvex-device-7-70"] = Cgroup{Cgroup::kCgroup, 0, {300}};
        process(200, 1000, kRunner);
        process(8, 80, 8);
        EXPECT_EQ(endLeftovers(system_, "/s", 5s), c.ended);
        EXPECT_THAT(system_.calls, IsEmpty());
        EXPECT_THAT(system_.warned, ElementsAreArray(c.told));
        EXPECT_EQ(system_.files.count("/s/pids"), c.kept);
        EXPECT_TRUE(runs(200));
    }
}

// What cannot be ended (another user's process) is named with its user and why, and as whom to
// end it, with no wait for what refused the signal; the end fails, and its record is kept.
TEST_F(LeftoversTest, WhatCannotBeEndedIsToldAndTheEndFails) {
    system_.files["/s/pids"] = "boot b00t 7 70\n200 left 1000\n201 mine 1000\n";
    process(200, 1000, kRunner, kRunner, false, 'S', 1000);
    process(201, 1000, kRunner);
    EXPECT_FALSE(endLeftovers(system_, "/s", 5s));
    EXPECT_TRUE(runs(200));
    EXPECT_FALSE(runs(201));
    EXPECT_THAT(
        system_.warned,
        ElementsAre("ending what a previous run left running: left (pid 200), mine (pid 201)",
                    "still runs: left (pid 200), of user u1000: cannot end it: Operation not "
                    "permitted; end it as u1000"));
    EXPECT_TRUE(system_.files.count("/s/pids"));
    EXPECT_EQ(system_.clock, 1000s) << "no wait for what refused the signals";
}

// A cgroup record is acted on only where it proves itself: the cgroup of the supervisor that
// wrote it, in this boot, which has ended, reached without a link or "..", on a cgroup2 file
// system, below this process's own cgroup. Anything else is left alone, and the record is kept
// and told with where (or as whom) it can be acted on; one whose cgroup is gone goes.
TEST_F(LeftoversTest, ACgroupRecordIsActedOnOnlyWhereItProvesItself) {
    struct Case {
        std::string name, dir;
        Cgroup::Kind kind;
        std::string told;  // "" when ended, "-" when gone, else the warning
    };
    const std::string gone = "/cg/own/nuvex-device-7-70";
    const std::string remove = ": not acted on; remove it once nothing it names runs";
    const std::vector<Case> cases = {
        {"the device's, its supervisor gone", gone, Cgroup::kCgroup, ""},
        {"a plain folder", gone, Cgroup::kNotCgroup, "which is not a cgroup2 directory" + remove},
        {"through a link", gone, Cgroup::kLinked, "which is reached through a link" + remove},
        {"named with ..", gone, Cgroup::kDotted, "which is named with \"..\"" + remove},
        {"not to be looked at", gone, Cgroup::kUnseen,
         "which is not to be looked at by this user (Permission denied): not acted on; run the "
         "stop as a user who may"},
        {"not below this process's cgroup", "/cg/other/nuvex-device-7-70", Cgroup::kCgroup,
         "which is not a cgroup below this process's own (/cg/own): not acted on; run the stop "
         "from a process of the cgroup /cg/other"},
        {"not a device's", "/cg/own/system.slice", Cgroup::kCgroup,
         "which is not a device's cgroup" + remove},
        {"of another supervisor, which runs", "/cg/own/nuvex-device-8-80", Cgroup::kCgroup,
         "which is not the cgroup of the supervisor that wrote the record" + remove},
        {"gone already", gone, Cgroup::kAbsent, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_ = FakeSystem();
        system_.files["/s/cgroup"] = "boot b00t 7 70\n" + c.dir + "\n";
        system_.cgroups[c.dir] = Cgroup{c.kind, c.kind == Cgroup::kUnseen ? EACCES : 0, {300, 301}};
        process(8, 80, 8);  // a live supervisor
        const bool refused = c.told.size() > 1;
        EXPECT_EQ(endLeftovers(system_, "/s", 5s), !refused);
        if (c.told.empty()) {
            EXPECT_THAT(system_.calls, ElementsAre("end " + c.dir));
            EXPECT_THAT(system_.warned,
                        ElementsAre("ending what a previous run left running: pid 300, pid "
                                    "301 (in " +
                                    c.dir + ")"));
        } else {
            EXPECT_THAT(system_.calls, IsEmpty());
            if (refused) {
                EXPECT_THAT(system_.warned,
                            ElementsAre("/s/cgroup names " + c.dir + ", " + c.told));
            } else {
                EXPECT_THAT(system_.warned, IsEmpty());
            }
        }
        EXPECT_EQ(system_.files.count("/s/cgroup"), refused);
    }
    // What its end leaves is told, and the end fails.
    system_ = FakeSystem();
    system_.files["/s/cgroup"] = "boot b00t 7 70\n" + gone + "\n";
    system_.cgroups[gone] = Cgroup{Cgroup::kCgroup, 0, {300}};
    system_.cgroupHolds = {300};
    EXPECT_FALSE(endLeftovers(system_, "/s", 5s));
    EXPECT_THAT(system_.warned,
                Contains("still runs: pid 300 in " + gone +
                         ": cannot end it: it did not end when its cgroup was killed"));
    EXPECT_TRUE(system_.files.count("/s/cgroup"));
}

// The keeper, once the supervisor ended without a stop: the cgroup and what the programs started
// in their groups are killed at once, and what they started is told, not the programs, which the
// kernel ends.
TEST_F(LeftoversTest, TheKeeperEndsWhatTheProgramsStartedAtOnce) {
    const std::string cgroup = "/cg/own/nuvex-device-9-99";
    system_.cgroups[cgroup] = Cgroup{Cgroup::kCgroup, 0, {200, 250}};
    process(200, 1000, 200);
    process(201, 1100, 200, kRunner, true);
    process(300, 1200, 300, 300, true);  // adopted by the supervisor
    EXPECT_TRUE(endAbandoned(system_, "boot b00t 9 99\n200 a 1000\n300 - 1200\n", cgroup, 5s));
    EXPECT_THAT(system_.calls, ElementsAre("end " + cgroup, "KILL 200", "KILL 201", "KILL 300"));
    EXPECT_THAT(system_.warned,
                ElementsAre("the device's supervisor ended without stopping it: ending what its "
                            "programs started: pid 250 (in " +
                                cgroup + ")",
                            "the device's supervisor ended without stopping it: ending what its "
                            "programs started: a process of a (pid 201), a process its programs "
                            "started (pid 300)"));
    EXPECT_EQ(system_.clock, 1000s) << "no SIGTERM, no bound";
}

// The state's commands: the supervisor run.pid names is pid 8 (a process of the fake's), and the
// lock is held while a process holds it.
class StateTest : public ::testing::Test {
  protected:
    const Time t0 = 1000s;
    // The device's supervisor runs, named by run.pid; it ends when stopped, after a while when
    // slow, and then releases the lock once its keeper has ended.
    void deviceRuns(std::optional<Time> takes = 0s, uid_t uid = 0) {
        system_.files["/state/run.pid"] = "boot b00t 8 80\n";
        system_.others.push_back(
            {Process{8, 'S', 1, 8, 8, 80, uid, "supervisor"}, takes != Time{0}});
        system_.lockResult = [this] { return system_.runs(8) ? EWOULDBLOCK : 0; };
        if (takes && *takes != Time{0}) {
            system_.at(t0 + *takes, [this] {
                system_.others.clear();
                system_.files.erase("/state/run.pid");
            });
        }
    }
    int stop() { return stopDevice(system_, "/state"); }
    FakeSystem system_;
    const Process keeper{42, 'S', 1, 42, 42, 420, 0, "device-keeper"};
};

TEST_F(StateTest, AStopStopsTheRunningDeviceAndSaysWhatItWaitsFor) {
    deviceRuns(3s);
    system_.files["/state/pids"] = "boot b00t 8 80\n200 a 2000\n201 b 2010\n";
    system_.others.push_back({Process{200, 'S', 8, 200, 8, 2000, 0, "a"}, true});
    EXPECT_EQ(stop(), 0);
    EXPECT_THAT(system_.calls, ElementsAre("TERM 8", "CONT 8"));
    EXPECT_THAT(system_.said,
                ElementsAre("waiting for the device's programs to end: a (pid 200); what does "
                            "not end within 5s of SIGTERM is killed",
                            "simulated device stopped"));
    EXPECT_THAT(system_.warned, IsEmpty());
    EXPECT_EQ(system_.clock, t0 + 3s);
    EXPECT_FALSE(system_.locked) << "the lock is let go";
}

// A stop never says the device stopped while anything of it runs or holds the state's lock: a
// start whose record is not written yet is waited for, and stopped, as is one that claims the
// state just after the stop looked; what holds the lock past the bound is named, and so is a
// supervisor of another user; a record that cannot be read fails the stop at once.
TEST_F(StateTest, AStopSaysStoppedOnlyWhenNothingOfTheDeviceRunsOrHoldsTheLock) {
    struct Case {
        std::string name;
        std::function<void()> state;
        int status;
        Time ends;
        std::vector<std::string> said, warned;
    };
    const std::string unfinished = "the stop of /state did not finish: see above";
    const std::string held = "/state/run.lock is held by pid 42 (device-keeper, of user root)";
    const std::vector<Case> cases = {
        {"a device still starting",
         [this] {
             system_.lockResult = [] { return EWOULDBLOCK; };
             system_.at(t0 + 300ms, [this] { deviceRuns(); });
         },
         0,
         300ms,
         {"simulated device stopped"},
         {}},
        {"a supervisor that does not end",
         [this] {
             deviceRuns(std::nullopt);
             system_.others.back().second = true;
             system_.lockHolders = {keeper};
             // Killed, it leaves its keeper ending what the programs started, for 3s.
             system_.lockResult = [this] {
                 return system_.runs(8) || system_.clock < t0 + 33s ? EWOULDBLOCK : 0;
             };
         },
         0,
         33s,
         {"waiting for the device's supervisor (pid 8) to end; /state/run.lock is held by pid 42 "
          "(device-keeper, of user root)",
          "simulated device stopped"},
         {"the device's supervisor (pid 8) did not end within 30s of the stop: killed; its "
          "keeper ends what its programs started"}},
        {"a lock held for good",
         [this] {
             system_.lockResult = [] { return EWOULDBLOCK; };
             system_.lockHolders = {keeper};
         },
         1,
         15s,
         {},
         {held, unfinished}},
        {"run.pid unreadable",
         [this] {
             deviceRuns();
             system_.unreadable["/state/run.pid"] = EACCES;
             system_.lockHolders = {keeper};
         },
         1,
         0s,
         {},
         {"cannot read /state/run.pid: Permission denied: which supervisor it names is not known",
          held, unfinished}},
        {"another user's",
         [this] { deviceRuns(0s, 1000); },
         1,
         0s,
         {},
         {"the simulated device of /state still runs: its supervisor (pid 8) is u1000's, and "
          "this user (root) may not signal it; stop it as u1000"}},
        {"a stale run.pid",
         [this] { system_.files["/state/run.pid"] = "boot b00t 8 80\n"; },
         0,
         500ms,
         {"no simulated device is running"},
         {}},
        {"no state",
         [this] { system_.absent = {"/state"}; },
         0,
         500ms,
         {"no simulated device is running"},
         {}},
        {"no lock, and records of what still runs",
         [this] {
             system_.lockResult = [] { return ENOENT; };
             system_.files["/state/pids"] = "boot b00t 7 70\n200 a 2000\n";
             system_.others.push_back({Process{200, 'S', 1, 200, 50, 2000, 1000, "a"}, false});
         },
         1,
         0s,
         {},
         {"ending what a previous run left running: a (pid 200)",
          "still runs: a (pid 200), of user u1000: cannot end it: Operation not permitted; end "
          "it as u1000",
          "the stop of /state did not finish: see above"}},
        {"a start that claims the state just after the stop looked",
         [this] {
             system_.absent = {"/state"};
             system_.at(t0 + 100ms, [this] {
                 system_.absent.clear();
                 deviceRuns();
             });
         },
         0,
         100ms,
         {"simulated device stopped"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_ = FakeSystem();
        c.state();
        EXPECT_EQ(stop(), c.status);
        EXPECT_EQ((system_.clock - t0).count(), c.ends.count());
        EXPECT_THAT(system_.said, ElementsAreArray(c.said));
        EXPECT_THAT(system_.warned, ElementsAreArray(c.warned));
        EXPECT_FALSE(system_.files.count("/state/run.pid") && c.status == 0);
    }
}

// A start marks the state as its own before anything else: run.pid names it once it holds the
// lock. A device that runs on the state is named; a lock that another holds is waited for a
// bound, then its holders are named, and a stop meanwhile ends the wait.
TEST_F(StateTest, AStartClaimsTheStateOrSaysWhoHoldsIt) {
    EXPECT_TRUE(claimState(system_, "/state"));
    EXPECT_EQ(system_.files["/state/run.pid"], "boot b00t 9 99\n");
    EXPECT_TRUE(system_.locked);

    struct Case {
        std::string name;
        std::function<void()> state;
        bool claimed;
        Time ends;
        std::vector<std::string> warned;
    };
    const std::vector<Case> cases = {
        {"a device runs",
         [this] { deviceRuns(); },
         false,
         0s,
         {"a simulated device already runs on /state (pid 8); stop it with: scripts/run stop"}},
        {"a keeper that ends",
         [this] {
             system_.lockResult = [this] { return system_.clock < t0 + 2s ? EWOULDBLOCK : 0; };
         },
         true,
         2s,
         {}},
        {"a lock held for good",
         [this] {
             system_.lockResult = [] { return EWOULDBLOCK; };
             system_.lockHolders = {keeper};
         },
         false,
         15s,
         {"not started: /state/run.lock is held by pid 42 (device-keeper, of user root)"}},
        {"a stop meanwhile",
         [this] {
             system_.lockResult = [] { return EWOULDBLOCK; };
             system_.at(t0 + 1s, [this] { system_.signals.push_back(SIGINT); });
         },
         false,
         1s,
         {"not started: stopped while it waited for /state/run.lock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_ = FakeSystem();
        c.state();
        const auto record = system_.files.find("/state/run.pid");
        const std::string before = record == system_.files.end() ? "-" : record->second;
        EXPECT_EQ(claimState(system_, "/state"), c.claimed);
        EXPECT_EQ(system_.clock, t0 + c.ends);
        EXPECT_THAT(system_.warned, ElementsAreArray(c.warned));
        const auto after = system_.files.find("/state/run.pid");
        EXPECT_EQ(after == system_.files.end() ? "-" : after->second,
                  c.claimed ? "boot b00t 9 99\n" : before);
    }
}

}  // namespace
}  // namespace supervisor
