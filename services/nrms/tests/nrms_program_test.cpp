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

#include "NrmsHalService.h"

extern char** environ;

namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::INrmsHalService;

constexpr const char* kProgram = "vendor.nuvex.hardware.nrms.nrmsHalService@1.0-service";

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

TEST(NrmsProgram, RegistersWithTheDeviceAndAnswersRemoteCalls) {
    device::TestRoot root(/*withTree=*/true);
    pid_t manager = spawn("hwservicemanager", root.host("/manager.err"));
    ASSERT_GT(manager, 0);
    std::vector<hwtransport::ServiceInfo> list;
    ASSERT_TRUE(eventually([&] { return hwtransport::listServices(&list) == ::android::OK; }));
    pid_t service = spawn(kProgram, root.host("/service.err"));
    ASSERT_GT(service, 0);

    ASSERT_TRUE(eventually([&] { return listed(INrmsHalService::descriptor, "default", service); }))
        << root.read("/service.err");
    sp<INrmsHalService> nrms = INrmsHalService::tryGetService("default");
    EXPECT_NE(nrms, nullptr);
    if (nrms != nullptr) {
        EXPECT_TRUE(nrms->isRemote());
        std::string text;
        EXPECT_TRUE(nrms->nrmsReadGpuFreq(3, [&](const hidl_string& t) { text = t; }).isOk());
        EXPECT_EQ(text, "315000000\n");
        EXPECT_TRUE(nrms->nrmsWriteSlideBoost("1").isOk());
        EXPECT_EQ(root.read("/proc/sys/kernel/slide_boost_enabled"), "1\n");
        // The service lives on after a refused index.
        EXPECT_TRUE(nrms->nrmsReadDdrAvailFreq(9, [&](const hidl_string& t) { text = t; }).isOk());
        EXPECT_EQ(text, "");
        EXPECT_TRUE(nrms->ping().isOk());
    }
    nrms = nullptr;
    stop(service);
    stop(manager);
}

TEST(NrmsProgram, RefusedRegistrationEndsWithAFailure) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    ASSERT_TRUE(root.write("/dev/hwbinder/hwservicemanager", ""));
    pid_t service = spawn(kProgram, root.host("/service.err"));
    ASSERT_GT(service, 0);
    int status = 0;
    ASSERT_EQ(waitpid(service, &status, 0), service);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(root.read("/service.err")
                  .find(std::string(" E ") + kProgram + ": Could not register service."),
              std::string::npos)
        << root.read("/service.err");
}

}  // namespace
