// A registration with the service manager under a descriptor that 58 listeners the manager cannot
// reach listen for (a live process that registered them, hung up on the manager and has no
// endpoint left), against a registration under a descriptor nobody listens for, measured in the
// same run; the ratio is printed at the end.

#include <benchmark/benchmark.h>
#include <device/test_root.h>
#include <dirent.h>
#include <hwtransport/ServiceManager.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kQuiet = "vendor.nuvex.bench@1.0::IQuiet";
constexpr const char* kListened = "vendor.nuvex.bench@1.0::IListened";
constexpr int kUnreachable = 58;

class Service : public hwtransport::LocalObject {
  public:
    android::status_t onTransact(uint32_t, hwtransport::Payload&, hwtransport::Payload*,
                                 uint32_t) override {
        return android::OK;
    }
};

std::shared_ptr<Service> gService = std::make_shared<Service>();

void BM_Registration(benchmark::State& state) {
    const char* descriptor = state.range(0) == 0 ? kQuiet : kListened;
    const hwtransport::Binder service{gService, nullptr};
    for (auto _ : state) {
        if (hwtransport::addService(descriptor, "default", service) != android::OK) {
            state.SkipWithError("registration failed");
            return;
        }
    }
}

BENCHMARK(BM_Registration)->Arg(0)->Arg(kUnreachable)->UseRealTime();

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

std::string outDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string(); }

// Started on this process's device root, which reaches it through its environment; its standard
// output goes to out when given.
pid_t spawn(const std::vector<std::string>& args, int out = -1) {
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

// The sockets of this process whose other end is the process of pid.
std::vector<int> socketsTo(pid_t pid) {
    std::vector<int> fds;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return fds;
    while (dirent* e = readdir(d)) {
        struct ucred c;
        socklen_t len = sizeof(c);
        const int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd != dirfd(d) &&
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &len) == 0 && c.pid == pid) {
            fds.push_back(fd);
        }
    }
    closedir(d);
    return fds;
}

// The listeners the manager cannot reach: registered, then this process hangs up on the manager
// and takes its endpoint away, and lives on. Says "ready" on its standard output once the
// manager let go of its connections (its pool closes its ends then).
int listenUnreachably() {
    hwtransport::configureThreadPool(1, false);
    hwtransport::startThreadPool();
    for (int i = 0; i < kUnreachable; ++i) {
        if (hwtransport::registerForNotifications(
                kListened, "", [](const std::string&, const std::string&, bool) {}) !=
            android::OK) {
            return 1;
        }
    }
    pid_t manager = 0;
    uid_t uid = 0;
    if (!hwtransport::managerHolder(&manager, &uid)) return 1;
    for (int fd : socketsTo(manager)) shutdown(fd, SHUT_RDWR);
    for (int i = 0; i < 500 && !socketsTo(manager).empty(); ++i) usleep(10000);
    if (!socketsTo(manager).empty()) return 1;
    const std::string prefix = std::to_string(getpid()) + "-";
    for (const auto& e : std::filesystem::directory_iterator(hwtransport::endpointDir())) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) unlink(e.path().c_str());
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--listen") == 0) return listenUnreachably();

    // Flags first: one that only asks for help ends the program before anything is started.
    std::vector<char*> args = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=7";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, interleave, aggregates});
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    char tmpl[] = "/tmp/nuvex-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    device::exchangeRoot(tmpl);
    pid_t manager = spawn({outDir() + "/hwservicemanager"});
    for (int i = 0; i < 500 && !hwtransport::connectManager(); ++i) usleep(10000);
    int ready[2];
    if (pipe(ready) != 0) return 1;
    pid_t listener = spawn({outDir() + "/manager_bench", "--listen"}, ready[1]);
    close(ready[1]);
    char said[16] = {};
    int rc = 1;
    if (listener > 0 && read(ready[0], said, sizeof(said) - 1) > 0 &&
        strncmp(said, "ready", 5) == 0) {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double quiet = reporter.times["BM_Registration/0/real_time_median"];
        const double listened =
            reporter.times["BM_Registration/" + std::to_string(kUnreachable) + "/real_time_median"];
        if (quiet > 0 && listened > 0) {
            printf(
                "a registration: %.0f us with %d listeners the manager cannot reach, %.0f us with "
                "none; ratio %.2f\n",
                listened / 1000, kUnreachable, quiet / 1000, listened / quiet);
        }
        rc = 0;
    }
    close(ready[0]);
    for (pid_t pid : {listener, manager}) {
        if (pid <= 0) continue;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(tmpl);
    return rc;
}
