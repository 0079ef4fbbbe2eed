// The supervisor of a simulated device, which scripts/run hands over to. Its rules and settings:
// README.md beside it.
//
//   supervisor start --state DIR --services FILE --out DIR --root DIR [-- PREPARE...]
//     checks its settings, claims the state, ends what a previous run left, runs PREPARE (the
//     build, the device root), starts the device, sees it ready and supervises it until a stop;
//     exits 0 when stopped after it served, else non-zero.
//   supervisor stop --state DIR
//     stops the device of the state, one still starting included, and ends what a previous run
//     left; exits 1, naming what still runs or holds the state, when it could not.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "LinuxSystem.h"
#include "Supervisor.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: supervisor start --state DIR --services FILE --out DIR --root DIR "
            "[-- PREPARE...]\n"
            "       supervisor stop --state DIR\n");
    return 64;
}

// What it inherited is not handed on to the programs; false when the inherited descriptors
// cannot be listed.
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
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    std::map<std::string, std::string> options;
    std::vector<std::string> prepare;
    for (int i = 2; i < argc; i += 2) {
        if (strcmp(argv[i], "--") == 0) {
            prepare.assign(argv + i + 1, argv + argc);
            break;
        }
        if (i + 1 == argc) return usage();
        options[argv[i]] = argv[i + 1];
    }
    const std::set<std::string> known =
        mode == "stop" ? std::set<std::string>{"--state"}
                       : std::set<std::string>{"--state", "--services", "--out", "--root"};
    for (const auto& [name, value] : options) {
        if (known.count(name) == 0 || value.empty()) return usage();
    }
    if ((mode != "start" && mode != "stop") || options.size() != known.size() ||
        (mode == "stop" && !prepare.empty())) {
        return usage();
    }
    const std::string state = options["--state"];

    if (mode == "stop") {
        sigset_t none;
        sigemptyset(&none);
        supervisor::LinuxSystem system(none);
        if (!system.failure().empty()) return failed(system.failure());
        return supervisor::stopDevice(system, state);
    }

    // Its settings first: for one it refuses, nothing is started or locked.
    supervisor::Settings settings;
    std::string why;
    const std::optional<long long> timeout = supervisor::readSetting(
        "NUVEX_RUN_TIMEOUT", getenv("NUVEX_RUN_TIMEOUT"), 60, "seconds", &why);
    const std::optional<long long> logKb =
        timeout ? supervisor::readSetting("NUVEX_RUN_LOG_KB", getenv("NUVEX_RUN_LOG_KB"), 4096,
                                          "kilobytes", &why)
                : std::nullopt;
    if (!logKb) {
        fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    settings.timeout = std::chrono::seconds(*timeout);
    settings.logKb = std::to_string(*logKb);
    settings.state = state;
    settings.out = options["--out"];
    settings.root = options["--root"];
    settings.prepare = prepare;
    int error = 0;
    const std::optional<std::string> text = supervisor::readFile(options["--services"], &error);
    if (!text) return failed("cannot read " + options["--services"] + ": " + strerror(error));
    if (!keepInheritedFromPrograms()) {
        return failed(std::string("cannot list its descriptors (/proc/self/fd): ") +
                      strerror(errno));
    }

    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGCHLD, SIGUSR1, SIGUSR2}) {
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
    if (!system.failure().empty()) return failed(system.failure());
    // What its programs start that leaves them comes to it, not to init.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        return failed(std::string("cannot adopt what its programs start: ") + strerror(errno));
    }
    if (!supervisor::claimState(system, state)) {
        return 1;
    } else if (!supervisor::endLeftovers(system, state, std::chrono::seconds(5))) {
        system.warn("not started: what a previous run of " + state +
                    " left still runs, or its records cannot be acted on (named above)");
        system.remove(state + "/run.pid");
        return 1;
    }
    supervisor::Supervisor device(system, settings, supervisor::parsePrograms(*text));
    return device.run();
}
