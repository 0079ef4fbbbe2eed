#pragma once
// What a benchmark program that compares measures taken in the same run on a simulated device
// shares: its flags, the reporter that keeps each result, and starting the build's programs.

#include <benchmark/benchmark.h>
#include <device/test_root.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench_runs {

// Takes the program's flags, first: one that only asks for help ends the program before anything
// is started. Repeated and interleaved, compared by their medians: a machine busy with other work
// for a moment then shifts both sides of a ratio alike. Flags given override these.
inline void initialize(int argc, char** argv) {
    // Kept for the library, which may refer to them later.
    static std::vector<char*> args;
    static char repetitions[] = "--benchmark_repetitions=7";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args = {argv[0], repetitions, interleave, aggregates};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
}

// Prints the results as they come, and keeps each one's real time by its name
// ("BM_Name/arg/real_time_median").
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

// The directory of this program, where the build's other programs are too.
inline std::string outDir() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// Starts a program on this process's device root, which reaches it through its environment; its
// standard output goes to out when given. -1 when it cannot be started.
inline pid_t spawn(const std::vector<std::string>& args, int out = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    device::Environment env;
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.entries()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace bench_runs
