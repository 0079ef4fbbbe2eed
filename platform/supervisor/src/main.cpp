// The supervisor of a simulated device, which scripts/run becomes once the device is set up:
//
//   supervisor run --state DIR --services FILE --out DIR --log-kb N
//     starts the service manager, the services on SIGUSR1 (once the manager serves), and
//     supervises them until a stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT; SIGUSR2 for a start that
//     failed); exits 0 when stopped, 1 when the device stopped itself or could not start.
//   supervisor end --state DIR
//     ends what a previous run of the state left running, as its records prove it; exits 1,
//     with what still runs told, when something of it could not be ended.
//   supervisor services --services FILE --out DIR
//     tells the runner what to wait for: the registrations of the built programs.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

#include "LinuxSystem.h"
#include "Supervisor.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: supervisor run --state DIR --services FILE --out DIR --log-kb N\n"
            "       supervisor end --state DIR\n"
            "       supervisor services --services FILE --out DIR\n");
    return 64;
}

// What it inherited (the runner's lock among them) is not handed on to the programs; false when
// the inherited descriptors cannot be listed.
bool keepInheritedFromPrograms() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return false;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (fd > 2 && fd != own) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(dir);
    return true;
}

bool ignored(int signal) {
    struct sigaction action {};
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

int failed(const std::string& what) {
    fprintf(stderr, "the device's supervisor: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 2 != 0) return usage();
    const std::string mode = argv[1];
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; i += 2) options[argv[i]] = argv[i + 1];
    const std::string state = options["--state"];
    const std::string services = options["--services"];
    const std::string out = options["--out"];

    sigset_t handled;
    sigemptyset(&handled);
    if (mode == "end" && !state.empty()) {
        supervisor::LinuxSystem system(handled);
        if (!system.failure().empty()) return failed(system.failure());
        return supervisor::endLeftovers(system, state, std::chrono::seconds(5)) ? 0 : 1;
    }
    const std::optional<std::string> text = supervisor::readFile(services);
    if (!services.empty() && !out.empty() && !text) {
        return failed("cannot read " + services + ": " + strerror(errno));
    }
    const std::vector<supervisor::Program> programs = supervisor::parsePrograms(text.value_or(""));
    if (mode == "services" && !services.empty() && !out.empty()) {
        supervisor::LinuxSystem system(handled);
        printf("%s", supervisor::registrations(system, out, programs).c_str());
        return 0;
    }
    if (mode != "run" || state.empty() || services.empty() || out.empty() ||
        options["--log-kb"].empty()) {
        return usage();
    }
    if (!keepInheritedFromPrograms()) {
        return failed(std::string("cannot list its descriptors (/proc/self/fd): ") +
                      strerror(errno));
    }

    for (const int signal : {SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGUSR1, SIGUSR2}) {
        sigaddset(&handled, signal);
    }
    // What it was started ignoring (a program in the background of a script ignores SIGINT and
    // SIGQUIT) it ignores.
    for (const int signal : {SIGINT, SIGQUIT}) {
        if (!ignored(signal)) sigaddset(&handled, signal);
    }
    sigset_t blocked = handled;
    // A closed output fails a write; it does not end the device.
    sigaddset(&blocked, SIGPIPE);
    if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) {
        return failed(std::string("cannot block its signals: ") + strerror(errno));
    }
    supervisor::LinuxSystem system(handled);
    if (!system.failure().empty() || !system.startKeeper()) return failed(system.failure());

    supervisor::Settings settings;
    settings.state = state;
    settings.out = out;
    settings.logKb = options["--log-kb"];
    supervisor::Supervisor device(system, settings, programs);
    device.startManager();
    return device.run();
}
