#pragma once
// A service program of the build run as a process of the current device root.

#include <hwtransport/Transport.h>
#include <hwtransport/testing/Processes.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace hwtransport_testing {

// Whole content of a host file, or "<missing>" when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program's own lines of err, without the ones the runtime logs for it.
inline std::string programLines(const std::string& err) {
    std::string own;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end == std::string::npos ? end : end + 1 - at);
        if (line.find(" HidlServiceManagement: ") == std::string::npos) own += line;
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return own;
}

// Starts a manager and the program with their standard error in errDir (manager.err,
// service.err) and waits until the manager lists the program under descriptor/instance.
// Both are killed when the object goes, the program first so the manager sees it leave.
class DeviceService {
  public:
    DeviceService(const std::string& program, const std::string& descriptor,
                  const std::string& errDir, const std::string& instance = "default")
        : mErrPath(errDir + "/service.err") {
        mManager = startManager(errDir + "/manager.err");
        if (mManager <= 0) return;
        mService = spawn({program}, mErrPath);
        if (mService <= 0) return;
        mReady = eventually([&] { return listed(descriptor, instance, mService); });
    }
    ~DeviceService() { stop(); }
    DeviceService(const DeviceService&) = delete;
    DeviceService& operator=(const DeviceService&) = delete;

    pid_t manager() const { return mManager; }
    pid_t service() const { return mService; }
    bool ready() const { return mReady; }
    // What the program wrote to its standard error so far.
    std::string err() const { return readFile(mErrPath); }

    void stop() {
        killAndReap(mService);
        killAndReap(mManager);
        mService = mManager = -1;
        mReady = false;
    }

  private:
    std::string mErrPath;
    pid_t mManager = -1;
    pid_t mService = -1;
    bool mReady = false;
};

// How a program ended that found a manager endpoint nobody answers.
struct RefusedRun {
    bool endpointMade = false;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
    std::string err;
};

// Makes an unanswered manager endpoint in the current device root, runs program against it with
// its standard error in errPath and waits for it to end.
inline RefusedRun runRefused(const std::string& program, const std::string& errPath) {
    RefusedRun run;
    std::error_code ec;
    std::filesystem::create_directories(hwtransport::endpointDir(), ec);
    run.endpointMade = static_cast<bool>(std::ofstream(hwtransport::managerEndpoint()));
    if (!run.endpointMade) return run;
    run.pid = spawn({program}, errPath);
    if (run.pid <= 0) return run;
    pid_t got;
    while ((got = waitpid(run.pid, &run.status, 0)) < 0 && errno == EINTR) {
    }
    run.reaped = got == run.pid;
    run.err = readFile(errPath);
    return run;
}

}  // namespace hwtransport_testing
