// The supervisor of a simulated device, started by scripts/run:
//
//   supervisor run --state DIR --services FILE --out DIR --log-kb N --parent PID
//     starts the service manager, the services on SIGUSR1 (once the manager serves), and
//     supervises them until a stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT, or the end of its parent);
//     exits 0 when stopped, 1 when the device stopped itself.
//   supervisor end --state DIR
//     ends what a previous run of the state left running, in the programs' process groups and
//     in the cgroups its record (<state>/cgroup) names.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <map>
#include <string>

#include "LinuxSystem.h"
#include "Supervisor.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: supervisor run --state DIR --services FILE --out DIR --log-kb N "
            "--parent PID\n"
            "       supervisor end --state DIR\n");
    return 64;
}

// What it inherited (the runner's lock among them) is not handed on to the programs.
void keepInheritedFromPrograms() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (fd > 2 && fd != own) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(dir);
}

bool ignored(int signal) {
    struct sigaction action {};
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 2 != 0) return usage();
    const std::string mode = argv[1];
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; i += 2) options[argv[i]] = argv[i + 1];
    const std::string state = options["--state"];
    if (state.empty()) return usage();

    if (mode == "end") {
        sigset_t none;
        sigemptyset(&none);
        supervisor::LinuxSystem system(none);
        supervisor::endLeftovers(system, state, std::chrono::seconds(5));
        supervisor::endAbandonedCgroups(system, state + "/cgroup");
        return 0;
    }
    if (mode != "run" || options["--services"].empty() || options["--out"].empty() ||
        options["--log-kb"].empty() || options["--parent"].empty()) {
        return usage();
    }
    // The end of the runner, kill -9 included, stops the device as any stop does; a runner
    // that ended before this was set has it not start at all.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != atoi(options["--parent"].c_str())) return 1;
    keepInheritedFromPrograms();

    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGUSR1}) {
        sigaddset(&handled, signal);
    }
    // As the runner: what it was started ignoring (a program in the background of a script
    // ignores SIGINT and SIGQUIT) it ignores.
    for (const int signal : {SIGINT, SIGQUIT}) {
        if (!ignored(signal)) sigaddset(&handled, signal);
    }
    sigset_t blocked = handled;
    // A closed output fails a write; it does not end the device.
    sigaddset(&blocked, SIGPIPE);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    supervisor::LinuxSystem system(handled, state + "/cgroup");

    const std::string services = options["--services"];
    const std::optional<std::string> text = system.read(services);
    if (!text) {
        system.warn("cannot read " + services);
        return 1;
    }
    supervisor::Settings settings;
    settings.state = state;
    settings.out = options["--out"];
    settings.logKb = options["--log-kb"];
    supervisor::Supervisor device(system, settings, supervisor::parsePrograms(*text));
    device.startManager();
    return device.run();
}
