// A registration with the service manager under a descriptor that 58 listeners the manager cannot
// reach listen for (a live process that registered them, hung up on the manager and has no
// endpoint left), against a registration under a descriptor nobody listens for, measured in the
// same run; the ratio is printed at the end.

#include <benchmark/benchmark.h>
#include <device/test_root.h>
#include <hwtransport/ServiceManager.h>
#include <hwtransport/testing/HangUp.h>
#include <same_run.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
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
    bool gone = false;
    if (hwtransport_testing::hangUpOnManager(&gone) < 0 || !gone) return 1;
    const std::string prefix = std::to_string(getpid()) + "-";
    for (const auto& e : std::filesystem::directory_iterator(hwtransport::endpointDir())) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) unlink(e.path().c_str());
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
}

using bench_runs::outDir;
using bench_runs::RatioReporter;
using bench_runs::spawn;

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--listen") == 0) return listenUnreachably();

    bench_runs::initialize(argc, argv);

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
