// The service program on a simulated device: registered by passthrough, it answers another
// process, with the device's eSE power-manager server recording power around each command.

#include <esepowermanager/EsePowerManager.h>
#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EidDevice.h"

namespace {

using namespace service_testing;
using ::android::sp;
using ::android::hardware::hidl_vec;
using hwtransport_testing::readFile;
using ::vendor::nuvex::hardware::eid::V1_0::EidStatus;
using ::vendor::nuvex::hardware::eid::V1_0::IEidDevice;
using ::vendor::qti::esepowermanager::V1_0::IEsePowerManager;
using ::vendor::qti::esepowermanager::V1_0::implementation::kEventsPath;
using ::vendor::qti::esepowermanager::V1_0::implementation::kStatePath;

constexpr const char* kImpl = "vendor.nuvex.hardware.eid@1.0-impl.so";
constexpr const char* kControl = "/data/vendor/gptee/simulation";

struct Snap {
    bool ok = false;
    int calls = 0;
    std::string bytes;
    EidStatus status = EidStatus::FAILURE;
};

Snap snap(const sp<IEidDevice>& eid) {
    Snap s;
    s.ok = eid->snap([&](const hidl_vec<uint8_t>& b, EidStatus st) {
                  ++s.calls;
                  s.bytes.assign(b.begin(), b.end());
                  s.status = st;
              })
               .isOk();
    return s;
}

// A device running the manager, the eSE power-manager server and the eID program, whose
// implementation library lies in the device's vendor library folder.
struct EidProgram : ProgramTest<IEidDevice> {
    EidProgram()
        : ProgramTest({"vendor.nuvex.hardware.eid@1.0-service",
                       IEidDevice::descriptor,
                       "default",
                       {{"vendor.qti.esepowermanager@1.0-service", IEsePowerManager::descriptor}},
                       {{kImpl, vendorHwPath(kImpl)}}}) {}
};

// One device for the whole story: the test process keeps to one service manager.
TEST_F(EidProgram, AnswersAnotherProcessWithTheSecureElementPoweredAroundEachCommand) {
    EXPECT_EQ(static_cast<EidStatus>(remote->haseIDCertificate()), EidStatus::SUCCESS);
    Snap s = snap(remote);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.bytes, "eid snap");
    EXPECT_EQ(s.status, EidStatus::SUCCESS);
    EXPECT_EQ(root.read(kEventsPath),
              "getState 0\npowerOn 1\npowerOff 0\ngetState 0\npowerOn 1\npowerOff 0\n");

    // The implementation came from the device's library folder.
    EXPECT_NE(readFile("/proc/" + std::to_string(running.pid()) + "/maps")
                  .find(root.host(vendorHwPath(kImpl))),
              std::string::npos);
    std::string err = running.err();
    EXPECT_NE(err.find("HIDL_FETCH_IEidDevice Fetching eid device name default"), std::string::npos)
        << err;

    // Empty inputs reach the application as inputs of size 0.
    struct Called {
        bool ok = false;
        std::string bytes;
        EidStatus status = EidStatus::FAILURE;
    };
    using Cb = std::function<void(const hidl_vec<uint8_t>&, EidStatus)>;
    const struct {
        const char* name;
        std::function<bool(const Cb&)> call;
        std::string answer;
    } empties[] = {
        {"write", [&](const Cb& cb) { return remote->write({}, cb).isOk(); }, "write:"},
        {"begin", [&](const Cb& cb) { return remote->begin({}, cb).isOk(); }, "begin:"},
        {"sign_by_tui", [&](const Cb& cb) { return remote->sign_by_tui({}, cb).isOk(); }, "tui:"},
        {"encrypt", [&](const Cb& cb) { return remote->encrypt({}, 0, cb).isOk(); }, "enc:"},
    };
    for (const auto& e : empties) {
        SCOPED_TRACE(e.name);
        Called c;
        c.ok = e.call([&](const hidl_vec<uint8_t>& b, EidStatus st) {
            c.bytes.assign(b.begin(), b.end());
            c.status = st;
        });
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.status, EidStatus::SUCCESS);
        EXPECT_EQ(c.bytes, e.answer);
    }

    // Three clients at once: each command finds the eSE off, powers it on and off again.
    ASSERT_TRUE(root.remove(kEventsPath));
    std::vector<pid_t> clients;
    for (int i = 0; i < 3; ++i) {
        std::string err = root.host("/client" + std::to_string(i) + ".err");
        clients.push_back(hwtransport_testing::spawn({"eid_test_client", "30"}, err));
        ASSERT_GT(clients.back(), 0);
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        int status = hwtransport_testing::reap(clients[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << readFile(root.host("/client" + std::to_string(i) + ".err"));
    }
    EXPECT_EQ(root.read(kStatePath), "0\n");
    std::istringstream events(root.read(kEventsPath));
    std::string call, powered;
    int answer = 0, pairs = 0;
    bool on = false, paired = true;
    while (events >> call >> answer) {
        if (call == "getState") continue;
        paired = paired && (call == "powerOn") != on;
        on = call == "powerOn";
        pairs += call == "powerOff";
        powered += call + " ";
    }
    EXPECT_TRUE(paired && !on) << powered;
    EXPECT_EQ(pairs, 90);

    // A reopen that fails after a dead result ends that command only.
    ASSERT_TRUE(root.write(kControl, "dead 1\nabsent 1\n"));
    s = snap(remote);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.status, EidStatus::FAILURE);
    EXPECT_EQ(kill(running.pid(), 0), 0);
    EXPECT_EQ(waitpid(running.pid(), nullptr, WNOHANG), 0);
    ASSERT_TRUE(root.write(kControl, "absent 0\n"));
    EXPECT_EQ(snap(remote).bytes, "eid snap");

    // A dead application once: reopened, and the command answered.
    ASSERT_TRUE(root.write(kControl, "dead 1\n"));
    s = snap(remote);
    EXPECT_EQ(s.bytes, "eid snap");
    EXPECT_EQ(s.status, EidStatus::SUCCESS);

    // The power manager gone: commands fail, the service stays; back again, they work.
    running.stopServer(0);
    s = snap(remote);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.status, EidStatus::FAILURE);
    EXPECT_TRUE(s.bytes.empty());
    EXPECT_EQ(kill(running.pid(), 0), 0);
    ASSERT_TRUE(running.startServer(0));
    EXPECT_EQ(snap(remote).status, EidStatus::SUCCESS);

    // Dead three times in a row: the service ends with status 0, the call gets no answer.
    ASSERT_TRUE(root.write(kControl, "dead 3\n"));
    s = snap(remote);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.calls, 0);
    int status = running.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(running.err().find("taInvokeCmd ,max retry times. exit_0"), std::string::npos);
}

// The implementation library at the device's path is read beneath the device root: linked out of
// it (by its host path or by a climb), or a FIFO in its place, it is not there, and the program
// starts at once with the library of the runtime's own directory.
TEST(EidLibraryProgram, StartsWithNothingThatLiesOutOfTheRootOrIsNoFile) {
    const std::string path = vendorHwPath(kImpl);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c < 2 ? "link " + std::to_string(c) : std::string("FIFO"));
        device::TestRoot root(/*withTree=*/true);
        HostFolder out(kImpl);
        std::error_code ec;
        std::filesystem::copy_file(hwtransport_testing::outDir() + "/" + kImpl, out.file(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec);
        ASSERT_TRUE(root.mkdirs(path.substr(0, path.rfind('/'))));
        if (c < 2) {
            ASSERT_TRUE(root.link(path, out.targets()[c] + "/" + kImpl));
        } else {
            ASSERT_EQ(0, mkfifo(root.host(path).c_str(), 0666));
        }
        RunningProgram running(
            {"vendor.nuvex.hardware.eid@1.0-service",
             IEidDevice::descriptor,
             "default",
             {{"vendor.qti.esepowermanager@1.0-service", IEsePowerManager::descriptor}}},
            root.dir());
        EXPECT_TRUE(running.ready()) << running.err();
        EXPECT_EQ(readFile("/proc/" + std::to_string(running.pid()) + "/maps").find(out.dir),
                  std::string::npos);
        EXPECT_NE(running.err().find("HIDL_FETCH_IEidDevice Fetching eid device name default"),
                  std::string::npos);
    }
}

}  // namespace
