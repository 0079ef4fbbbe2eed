#include "Supervisor.h"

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
// only to the next scripted happening or to the timer the supervisor waits for.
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
    std::optional<Started> spawn(const Launch& launch) override {
        const pid_t pid = nextPid++;
        const std::string name = launch.path.substr(launch.path.rfind('/') + 1);
        Program& program = programs[pid];
        program.name = name;
        program.launch = launch;
        program.startedAt = clock;
        calls.push_back("start " + name + " " + std::to_string(pid));
        if (onStart) onStart(pid);
        return Started{pid, pid + 1000, clock / 10ms};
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

    std::vector<Process> processes() override {
        std::vector<Process> out;
        for (const auto& [process, stubborn] : others) out.push_back(process);
        return out;
    }
    void signal(const Process& process, int signal) override {
        for (auto other = others.begin(); other != others.end(); ++other) {
            if (other->first.pid != process.pid || other->first.start != process.start) continue;
            calls.push_back(signalName(signal) + " " + std::to_string(process.pid));
            if (signal == SIGKILL || (signal == SIGTERM && !other->second)) others.erase(other);
            return;
        }
    }
    void pause(Time duration) override { clock += duration; }

    bool executable(const std::string& path) override {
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
    EXPECT_EQ(whileOneWasDown, "100 hwservicemanager " + start + "\n102 b " + start + "\n");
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
    EXPECT_THAT(system_.said, IsEmpty());
    EXPECT_FALSE(system_.files.count("/state/pids"));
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
    EXPECT_THAT(std::vector<std::string>(system_.calls.end() - 8, system_.calls.end() - 4),
                ElementsAre("TERM " + a, "CONT " + a, "TERM " + m, "CONT " + m));
}

class LeftoversTest : public ::testing::Test {
  protected:
    static constexpr pid_t kRunner = 50;
    // A process of the system; the leftovers are looked for among them.
    Process& process(pid_t pid, long long start, pid_t group, pid_t session = kRunner,
                     bool stubborn = false, char state = 'S') {
        system_.others.push_back({Process{pid, state, group, session, start}, stubborn});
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

    endLeftovers(system_, "/s", 5s);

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
    system_.files["/s/pids"] = "200 gone 1000\n";
    process(200, 3000, 200);
    endLeftovers(system_, "/s", 5s);
    endLeftovers(system_, "/s", 5s);
    EXPECT_THAT(system_.warned, IsEmpty());
    EXPECT_THAT(system_.calls, IsEmpty());
    EXPECT_FALSE(system_.files.count("/s/pids"));
}

}  // namespace
}  // namespace supervisor
