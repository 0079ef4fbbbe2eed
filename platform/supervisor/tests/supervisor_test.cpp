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
// only to the next scripted happening or to the timer the supervisor waits for. Cgroups are
// paths with what the path is; what a process of another user refuses is told as EPERM.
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
    std::map<pid_t, Program> programs;
    std::vector<std::string> calls;  // "start a 100", "TERM 100" (to its group), "reap 100"
    std::vector<std::string> said;
    std::vector<std::string> warned;
    std::map<std::string, std::string> files;
    std::set<std::string> stubborn;
    std::set<std::string> unbuilt;
    std::map<std::string, std::string> cannotStart;  // program, why
    std::string noCgroup;                            // why none can be made, when none can
    std::string own = "/cg/own";
    std::map<std::string, Cgroup> cgroups;
    std::vector<pid_t> cgroupHolds;  // what would not end when a cgroup is ended
    std::string keptPids, keptCgroup;
    std::deque<int> signals;
    std::function<void(pid_t)> onStart;
    bool waitedForNothing = false;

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

    Time now() override { return clock; }
    std::string bootId() override { return "b00t"; }
    Spawned spawn(const Launch& launch) override {
        const std::string name = launch.path.substr(launch.path.rfind('/') + 1);
        EXPECT_FALSE(unbuilt.count(name)) << "spawned what is not built: " << name;
        if (cannotStart.count(name)) {
            calls.push_back("cannot start " + name);
            return Spawned{std::nullopt, cannotStart[name]};
        }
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
        calls.push_back(signalName(signal) + " " + std::to_string(group));
        auto program = programs.find(group);
        ASSERT_NE(program, programs.end()) << "a group that was never started: " << group;
        ASSERT_FALSE(program->second.reaped) << "the group of a reaped program: " << group;
        if (signal == SIGKILL || (signal == SIGTERM && !stubborn.count(program->second.name))) {
            end(group, 128 + signal);
        }
    }
    int reap(const Started& started) override {
        calls.push_back("reap " + std::to_string(started.pid));
        Program& program = programs.at(started.pid);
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
                return Event{Event::kSignal, signal, 0};
            }
            for (const Started& started : running) {
                if (!programs.at(started.pid).running) return Event{Event::kEnded, 0, started.pid};
            }
            if (!script_.empty() && (!timer || script_.front().first <= *timer)) {
                clock = std::max(clock, script_.front().first);
                auto what = std::move(script_.front().second);
                script_.pop_front();
                what();
                continue;
            }
            if (timer) {
                clock = std::max(clock, *timer);
                return Event{Event::kTimer, 0, 0};
            }
            // A real supervisor would wait for ever.
            waitedForNothing = true;
            return Event{Event::kSignal, SIGTERM, 0};
        }
    }
    void suspend() override { calls.push_back("suspend"); }

    Process self() override { return Process{9, 'S', 9, 9, 99, 0}; }
    std::vector<Process> processes() override {
        std::vector<Process> out;
        for (const auto& [process, stubborn] : others) out.push_back(process);
        return out;
    }
    int signal(const Process& process, int signal) override {
        for (auto other = others.begin(); other != others.end(); ++other) {
            if (other->first.pid != process.pid || other->first.start != process.start) continue;
            if (other->first.uid != 0) return EPERM;
            calls.push_back(signalName(signal) + " " + std::to_string(process.pid));
            if (signal == SIGKILL || (signal == SIGTERM && !other->second)) others.erase(other);
            return 0;
        }
        return 0;
    }
    void pause(Time duration) override { clock += duration; }
    std::string user(uid_t uid) override { return uid == 0 ? "root" : "u" + std::to_string(uid); }

    std::string makeCgroups(std::string* why) override {
        *why = noCgroup;
        return noCgroup.empty() ? own + "/nuvex-device-9-99" : "";
    }
    std::string ownCgroup() override { return own; }
    Cgroup inspectCgroup(const std::string& path) override {
        auto cgroup = cgroups.find(path);
        return cgroup == cgroups.end() ? Cgroup{} : cgroup->second;
    }
    std::vector<pid_t> endCgroup(const std::string& path) override {
        calls.push_back("end " + path);
        cgroups.erase(path);
        return cgroupHolds;
    }
    void keep(const std::string& pids, const std::string& cgroup) override {
        keptPids = pids;
        keptCgroup = cgroup;
    }

    bool exists(const std::string& path) override {
        return !unbuilt.count(path.substr(path.rfind('/') + 1));
    }
    std::optional<std::string> read(const std::string& path) override {
        auto file = files.find(path);
        if (file == files.end()) return std::nullopt;
        return file->second;
    }
    void write(const std::string& path, const std::string& content) override {
        files[path] = content;
    }
    void remove(const std::string& path) override { files.erase(path); }
    void say(const std::string& line) override { said.push_back(line); }
    void warn(const std::string& line) override { warned.push_back(line); }

    // Processes of the system, for what a previous run left: each with whether it outlasts
    // SIGTERM.
    std::vector<std::pair<Process, bool>> others;

  private:
    std::deque<std::pair<Time, std::function<void()>>> script_;
};

class SupervisorTest : public ::testing::Test {
  protected:
    // A device of the manager and these services, started as the runner starts it: the
    // services once the manager serves.
    Supervisor& start(const std::string& services) {
        Settings settings;
        settings.state = "/state";
        settings.out = "/out";
        settings.logKb = "64";
        device_.emplace(system_, settings, parsePrograms(services));
        device_->startManager();
        system_.signals.push_back(SIGUSR1);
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
    EXPECT_THAT(a.environment,
                ElementsAre("NUVEX_LOG_FILE=/state/logs/a.log", "NUVEX_LOG_FILE_KB=64"));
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
        EXPECT_EQ(system_.programs.size(), c.started);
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
    EXPECT_EQ(system_.keptCgroup, "/cg/own/nuvex-device-9-99");

    system_ = FakeSystem();
    system_.noCgroup = "cannot make /cg/own/nuvex-device-9-99: Permission denied";
    start("a d i\n");
    runUntilStoppedAt(t0 + 2s);
    EXPECT_THAT(system_.warned,
                ElementsAre("no cgroup can be made for the device's programs (cannot make "
                            "/cg/own/nuvex-device-9-99: Permission denied): a process that leaves "
                            "its program's process group (a daemon) is not ended with the device"));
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
    EXPECT_EQ(system_.programs.size(), 3u) << "nothing started again during the stop";
    EXPECT_THAT(system_.said, ElementsAre("stopping the device (SIGTERM)"));
    EXPECT_THAT(system_.warned, ElementsAre("b (pid " + b +
                                            ") did not end within 5.000s of SIGTERM: killed with "
                                            "what it started"));
    EXPECT_FALSE(system_.files.count("/state/pids"));
}

// The runner's word that the start failed (a service manager that did not serve in time) stops
// the device with status 1.
TEST_F(SupervisorTest, AStartTheRunnerSaysFailedStopsTheDevice) {
    start("a d i\n");
    system_.at(t0 + 1s, [this] { system_.signals.push_back(SIGUSR2); });
    EXPECT_EQ(device_->run(), 1);
    EXPECT_TRUE(system_.allReaped());
    EXPECT_THAT(system_.said, ElementsAre("stopping the device (the start failed)"));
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

class LeftoversTest : public ::testing::Test {
  protected:
    static constexpr pid_t kRunner = 50;
    // A process of the system; the leftovers are looked for among them.
    Process& process(pid_t pid, long long start, pid_t group, pid_t session = kRunner,
                     bool stubborn = false, char state = 'S', uid_t uid = 0) {
        system_.others.push_back({Process{pid, state, group, session, start, uid}, stubborn});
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

// A record of another boot (or of none) names no process of this one, though a pid and start
// match: nothing is signalled, and the record goes. A running supervisor's records (a device
// started since) are its own: nothing is signalled, and they stay.
TEST_F(LeftoversTest, ARecordOfAnotherBootOrOfARunningSupervisorIsNotActedOn) {
    for (const std::string writer : {"boot 0ther 7 70\n", "", "boot b00t 8 80\n"}) {
        SCOPED_TRACE(writer);
        system_ = FakeSystem();
        system_.files["/s/pids"] = writer + "200 left 1000\n";
        system_.files["/s/cgroup"] = writer + "/cg/own/nuvex-device-7-70\n";
        system_.cgroups["/cg/own/nuvex-device-7-70"] = Cgroup{Cgroup::kCgroup, {300}};
        process(200, 1000, kRunner);
        process(8, 80, 8);
        EXPECT_TRUE(endLeftovers(system_, "/s", 5s));
        EXPECT_THAT(system_.calls, IsEmpty());
        EXPECT_THAT(system_.warned, IsEmpty());
        EXPECT_EQ(system_.files.size(), writer.find(" 8 80") != std::string::npos ? 2u : 0u);
    }
}

// What cannot be ended (another user's process) is named with its user and why, and the end
// fails; its record is kept.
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
                    "permitted"));
    EXPECT_TRUE(system_.files.count("/s/pids"));
}

// A cgroup record is acted on only where it proves itself: the cgroup of the supervisor that
// wrote it, in this boot, which has ended, below this process's own cgroup, reached without a
// link, on a cgroup2 file system. Anything else is left alone, and said when it is not as it
// claims.
TEST_F(LeftoversTest, ACgroupRecordIsActedOnOnlyWhereItProvesItself) {
    struct Case {
        std::string name, dir;
        Cgroup::Kind kind;
        std::string told;  // "" when ended, else the warning
    };
    const std::string gone = "/cg/own/nuvex-device-7-70";
    const std::vector<Case> cases = {
        {"the device's, its supervisor gone", gone, Cgroup::kCgroup, ""},
        {"a plain folder", gone, Cgroup::kNotCgroup, "which is not a cgroup2 directory"},
        {"through a link", gone, Cgroup::kLinked, "which is reached through a link"},
        {"not below this process's cgroup", "/cg/other/nuvex-device-7-70", Cgroup::kCgroup,
         "which is not a cgroup below this process's own (/cg/own)"},
        {"not a device's", "/cg/own/system.slice", Cgroup::kCgroup,
         "which is not a device's cgroup"},
        {"of another supervisor, which runs", "/cg/own/nuvex-device-8-80", Cgroup::kCgroup,
         "which is not the cgroup of the supervisor that wrote the record"},
        {"gone already", gone, Cgroup::kAbsent, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_ = FakeSystem();
        system_.files["/s/cgroup"] = "boot b00t 7 70\n" + c.dir + "\n";
        system_.cgroups[c.dir] = Cgroup{c.kind, {300, 301}};
        process(8, 80, 8);  // a live supervisor
        EXPECT_TRUE(endLeftovers(system_, "/s", 5s));
        if (c.told.empty()) {
            EXPECT_THAT(system_.calls, ElementsAre("end " + c.dir));
            EXPECT_THAT(system_.warned,
                        ElementsAre("ending what a previous run left running: pid 300, pid "
                                    "301 (in " +
                                    c.dir + ")"));
        } else {
            EXPECT_THAT(system_.calls, IsEmpty());
            if (c.told == "-") {
                EXPECT_THAT(system_.warned, IsEmpty());
            } else {
                EXPECT_THAT(system_.warned, ElementsAre("/s/cgroup names " + c.dir + ", " + c.told +
                                                        ": not acted on"));
            }
        }
        EXPECT_FALSE(system_.files.count("/s/cgroup"));
    }
    // What its end leaves is told, and the end fails.
    system_ = FakeSystem();
    system_.files["/s/cgroup"] = "boot b00t 7 70\n" + gone + "\n";
    system_.cgroups[gone] = Cgroup{Cgroup::kCgroup, {300}};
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
    system_.cgroups[cgroup] = Cgroup{Cgroup::kCgroup, {200, 250}};
    process(200, 1000, 200);
    process(201, 1100, 200, kRunner, true);
    EXPECT_TRUE(endAbandoned(system_, "boot b00t 9 99\n200 a 1000\n", cgroup, 5s));
    EXPECT_THAT(system_.calls, ElementsAre("end " + cgroup, "KILL 200", "KILL 201"));
    EXPECT_THAT(system_.warned,
                ElementsAre("the device's supervisor ended without stopping it: ending what its "
                            "programs started: pid 250 (in " +
                                cgroup + ")",
                            "the device's supervisor ended without stopping it: ending what its "
                            "programs started: a process of a (pid 201)"));
    EXPECT_EQ(system_.clock, 1000s) << "no SIGTERM, no bound";
}

}  // namespace
}  // namespace supervisor
