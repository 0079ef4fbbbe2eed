// The service program as a process of a simulated device: it registers with the device's
// service manager and answers calls from this process; a refused registration ends it.

#include <device/test_root.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hwtransport/ServiceManager.h>
#include <service_common/exit_status.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utils/Errors.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ThermalMntCfg.h"

extern char** environ;

namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::IThermalMntCfg;

constexpr const char* kProgram = "vendor.nuvex.hardware.thermalmntcfg@1.0-service";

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

TEST(ThermalProgram, RegistersWithTheDeviceAndAnswersRemoteCalls) {
    device::TestRoot root(/*withTree=*/true);
    pid_t manager = spawn("hwservicemanager", root.host("/manager.err"));
    ASSERT_GT(manager, 0);
    std::vector<hwtransport::ServiceInfo> list;
    ASSERT_TRUE(eventually([&] { return hwtransport::listServices(&list) == ::android::OK; }));
    pid_t service = spawn(kProgram, root.host("/service.err"));
    ASSERT_GT(service, 0);
    ASSERT_TRUE(eventually([&] { return listed(IThermalMntCfg::descriptor, "default", service); }))
        << root.read("/service.err");
    sp<IThermalMntCfg> thermal = IThermalMntCfg::tryGetService("default");
    EXPECT_NE(thermal, nullptr);
    if (thermal != nullptr) {
        EXPECT_TRUE(thermal->isRemote());
        std::vector<std::string> zones;
        EXPECT_TRUE(thermal
                        ->getThermalCfg([&](const auto& cfg) {
                            for (const auto& c : cfg) zones.emplace_back(c.zoneName);
                        })
                        .isOk());
        EXPECT_EQ(zones, (std::vector<std::string>{"ddr-usr", "gpuss-0-usr", "cpu-0-0-usr",
                                                   "cpu-1-0-usr"}));
        EXPECT_EQ(static_cast<int32_t>(thermal->getCameraStatus()), 0);
        ASSERT_TRUE(root.write("/proc/qcom_flash", "5\n"));
        EXPECT_EQ(static_cast<int32_t>(thermal->getCameraStatus()), 1);
    }
    thermal = nullptr;
    stop(service);
    stop(manager);
}

TEST(ThermalProgram, RefusedRegistrationEndsWithItsStatus) {
    device::TestRoot root;
    // A manager endpoint that nobody answers.
    ASSERT_TRUE(root.write("/dev/hwbinder/hwservicemanager", ""));
    pid_t service = spawn(kProgram, root.host("/service.err"));
    ASSERT_GT(service, 0);
    int status = 0;
    ASSERT_EQ(waitpid(service, &status, 0), service);
    ASSERT_TRUE(WIFEXITED(status));
    // The registration's status code, kept non-zero in the low byte a process can report.
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(WEXITSTATUS(status), serviceExitStatus(::android::DEAD_OBJECT));
    std::string err = root.read("/service.err");
    EXPECT_NE(err.find(std::string(" E ") + kProgram + ": nuvex ThermalMntCfg service fail"),
              std::string::npos)
        << err;
}

}  // namespace
