// The service program as a process of a simulated device: it registers with the device's
// service manager and answers calls from this process; a refused registration ends it.

#include <device/test_root.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hwtransport/ServiceManager.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Rpmh.h"

extern char** environ;

namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::rpmh::V1_0::IRpmh;

constexpr const char* kProgram = "vendor.nuvex.hardware.rpmh@1.0-service";

std::string outDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

// Starts a program of the build with its standard error in errPath.
pid_t spawn(const std::string& name, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::string path = outDir() + "/" + name;
    char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int stop(pid_t pid) {
    int status = 0;
    if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, &status, 0);
    return status;
}

// Polls until pred holds; the bound only keeps a broken build from hanging the suite.
template <typename Pred>
bool eventually(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool listed(const char* descriptor, const char* instance, pid_t pid) {
    std::vector<hwtransport::ServiceInfo> list;
    if (hwtransport::listServices(&list) != ::android::OK) return false;
    for (const auto& s : list) {
        if (s.descriptor == descriptor && s.instance == instance && s.pid == pid) return true;
    }
    return false;
}

TEST(RpmhProgram, RegistersWithTheDeviceAndAnswersRemoteCalls) {
    device::TestRoot root(/*withTree=*/true);
    pid_t manager = spawn("hwservicemanager", root.host("/manager.err"));
    ASSERT_GT(manager, 0);
    std::vector<hwtransport::ServiceInfo> list;
    ASSERT_TRUE(eventually([&] { return hwtransport::listServices(&list) == ::android::OK; }));
    pid_t service = spawn(kProgram, root.host("/service.err"));
    ASSERT_GT(service, 0);
    ASSERT_TRUE(eventually([&] { return listed(IRpmh::descriptor, "default", service); }))
        << root.read("/service.err");
    sp<IRpmh> rpmh = IRpmh::tryGetService("default");
    EXPECT_NE(rpmh, nullptr);
    if (rpmh != nullptr) {
        EXPECT_TRUE(rpmh->isRemote());
        int32_t count = 0;
        std::string text;
        auto cb = [&](int32_t c, const hidl_string& t) {
            count = c;
            text = t;
        };
        EXPECT_TRUE(rpmh->getModemInfo(cb).isOk());
        EXPECT_EQ(count, 27);
        EXPECT_EQ(text, "QMI_WDS 21,QMI_NAS 8,IMS 3,");
        // A FIFO named by a caller does not hold the only pool thread.
        std::string fifo = root.host("/fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        EXPECT_TRUE(rpmh->getProcInfo(fifo, cb).isOk());
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(rpmh->getProcInfo(root.host("/proc/rpmh_modem/sleepinfo"), cb).isOk());
        EXPECT_EQ(text,
                  "mpss_sleep_count:6919,mpss_sleep_duration_ms:1814211,"
                  "mpss_last_entered_ms:126934112,mpss_last_exited_ms:126934180,");
    }
    rpmh = nullptr;
    stop(service);
    stop(manager);
}

TEST(RpmhProgram, RefusedRegistrationEndsWithAFailure) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    ASSERT_TRUE(root.write("/dev/hwbinder/hwservicemanager", ""));
    pid_t service = spawn(kProgram, root.host("/service.err"));
    ASSERT_GT(service, 0);
    int status = 0;
    ASSERT_EQ(waitpid(service, &status, 0), service);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string err = root.read("/service.err");
    EXPECT_NE(err.find(std::string(" E ") + kProgram + ": Could not register service."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("exit Rpmh here"), std::string::npos) << err;
}

}  // namespace
