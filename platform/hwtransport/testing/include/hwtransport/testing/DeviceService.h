#pragma once
// A service program of the build started on the current device root as the device starts it:
// after the device's manager and the servers it needs, with the built files it looks for and
// the libraries it is given to preload.

#include <ctype.h>
#include <device/path.h>
#include <hwtransport/Transport.h>
#include <hwtransport/testing/Processes.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// A server of the device, listed under descriptor/instance once it serves.
struct Server {
    std::string program;
    std::string descriptor;
    std::string instance = "default";
};

// A file of the build that the program finds at a device path.
struct BuiltFile {
    std::string name;
    std::string devicePath;
};

struct DeviceProgram {
    std::string program;
    std::string descriptor;
    std::string instance = "default";
    std::vector<Server> servers = {};       // registered before it starts
    std::vector<BuiltFile> files = {};      // copied into the device root before it starts
    std::vector<std::string> preload = {};  // libraries of the build preloaded into it
    Variables environment = {};             // set for it, in place of this program's
};

// The program's name as a test may be named: letters and digits, '_' for the rest.
inline std::string testNameOf(const DeviceProgram& p) {
    std::string name = p.program;
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Where passthrough implementations of this word size lie on the device.
inline std::string vendorHwPath(const std::string& library) {
    return std::string(sizeof(void*) == 8 ? "/vendor/lib64/hw/" : "/vendor/lib/hw/") + library;
}

// The preload list for libraries of the build: the sanitizer runtimes this test runs with come
// first, AddressSanitizer's or ThreadSanitizer's before the others, as they insist.
inline std::string preloadList(const std::vector<std::string>& libraries) {
    std::string first, rest;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        size_t at = line.find('/');
        if (at == std::string::npos) continue;
        std::string path = line.substr(at);
        std::string name = path.substr(path.rfind('/') + 1);
        bool main = name.rfind("libasan.so", 0) == 0 || name.rfind("libtsan.so", 0) == 0;
        bool other = name.rfind("libubsan.so", 0) == 0;
        std::string& list = main ? first : rest;
        if ((main || other) && list.find(path) == std::string::npos) list += path + ":";
    }
    std::string list = first + rest;
    for (const std::string& library : libraries) {
        list += outDir() + "/" + library + ":";
    }
    if (!list.empty()) list.pop_back();
    return list;
}

// Starts the program with its standard error in errPath; its files are put in place first.
inline pid_t start(const DeviceProgram& p, const std::string& errPath) {
    for (const BuiltFile& f : p.files) {
        std::string to = device::path(f.devicePath);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
        std::filesystem::copy_file(outDir() + "/" + f.name, to,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return -1;
    }
    Variables vars = p.environment;
    if (!p.preload.empty()) vars.emplace_back("LD_PRELOAD", preloadList(p.preload));
    return spawn({p.program}, errPath, vars);
}

// The device's manager, the program's servers and the program, running on the current device
// root until the object goes, with their standard error in errDir (manager.err, <server>.err,
// service.err). They are stopped in the reverse order, the program first.
class RunningProgram {
  public:
    RunningProgram(DeviceProgram p, const std::string& errDir)
        : mProgram(std::move(p)), mErrDir(errDir), mServers(mProgram.servers.size(), -1) {
        mManager = startManager(errDir + "/manager.err");
        if (mManager <= 0) return;
        for (size_t i = 0; i < mServers.size(); ++i) {
            if (!startServer(i)) return;
        }
        mPid = start(mProgram, errPath());
        mReady = mPid > 0 &&
                 eventually([&] { return listed(mProgram.descriptor, mProgram.instance, mPid); });
    }
    ~RunningProgram() { stop(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Whether all of them run and the program is registered.
    bool ready() const { return mReady; }
    pid_t pid() const { return mPid; }
    const DeviceProgram& program() const { return mProgram; }
    std::string errPath() const { return mErrDir + "/service.err"; }
    // What the program wrote to its standard error so far.
    std::string err() const { return readFile(errPath()); }

    // Starts server i and waits until it serves.
    bool startServer(size_t i) {
        const Server& s = mProgram.servers[i];
        pid_t& pid = mServers[i];
        pid = spawn({s.program}, mErrDir + "/" + s.program + ".err");
        return pid > 0 && eventually([&] { return listed(s.descriptor, s.instance, pid); });
    }
    void stopServer(size_t i) {
        killAndReap(mServers[i]);
        mServers[i] = -1;
    }

    // Waits for the program to end of itself and answers its wait status.
    int wait() {
        int status = reap(mPid);
        mPid = -1;
        mReady = false;
        return status;
    }

    void stop() {
        killAndReap(mPid);
        for (size_t i = mServers.size(); i-- > 0;) stopServer(i);
        killAndReap(mManager);
        mPid = mManager = -1;
        mReady = false;
    }

  private:
    DeviceProgram mProgram;
    std::string mErrDir;
    std::vector<pid_t> mServers;
    pid_t mManager = -1;
    pid_t mPid = -1;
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
