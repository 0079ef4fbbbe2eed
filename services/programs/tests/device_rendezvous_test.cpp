// The device's rendezvous points are out of a caller's reach: a client that has the transmessage
// service delete what it finds at the managers' places in the device tree leaves every process
// of the device able to reach both managers and what they serve.

#include <binder/IServiceManager.h>
#include <binder/testing/Vndservice.h>
#include <gtest/gtest.h>
#include <hwtransport/ServiceManager.h>
#include <service_common/testing/DeviceProgram.h>
#include <sys/wait.h>
#include <vendor/nuvex/hardware/transmessage/1.0/ITransmessge.h>

#include <string>
#include <vector>

namespace {

using namespace hwtransport_testing;
using ::vendor::nuvex::hardware::transmessage::V1_0::ITransmessge;

// What the lister, a process of its own, printed (standard output and error) and its status.
std::string lshal(int* exitStatus) {
    int status = -1;
    std::string out = commandOutput(outDir() + "/lshal 2>&1", &status);
    *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

pid_t listedPid(const std::string& descriptor, const std::string& instance) {
    std::vector<hwtransport::ServiceInfo> list;
    if (hwtransport::listServices(&list) != android::OK) return -1;
    for (const auto& s : list) {
        if (s.descriptor == descriptor && s.instance == instance) return s.pid;
    }
    return -1;
}

struct DeviceRendezvous : service_testing::ProgramTest<ITransmessge> {
    DeviceRendezvous()
        : ProgramTest({"vendor.nuvex.hardware.transmessage@1.0-service",
                       ITransmessge::descriptor,
                       "default",
                       {{"vndservicemanager", ::android::vndbinder::kManagerDescriptor,
                         ::android::vndbinder::kManagerInstance}}}) {}
};

TEST_F(DeviceRendezvous, ACallerCannotCutTheDeviceOffItsManagers) {
    pid_t vnd =
        listedPid(::android::vndbinder::kManagerDescriptor, ::android::vndbinder::kManagerInstance);
    ASSERT_GT(vnd, 0);
    // The vendor-binder manager is reached at its process's endpoint, the hardware one at its
    // own; whatever the service answers, processes started afterwards reach both.
    for (const std::string& path :
         {"/dev/hwbinder/" + std::to_string(vnd), std::string("/dev/hwbinder/hwservicemanager")}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(remote->deleteFile(path).isOk());
        int status = -1;
        std::string out = lshal(&status);
        EXPECT_EQ(0, status) << out;
        EXPECT_NE(std::string::npos,
                  out.find(std::string(ITransmessge::descriptor) + "\tdefault\t"))
            << out;
        out = binder_testing::vndservice("list", &status);
        EXPECT_EQ(0, status) << out;
    }
}

}  // namespace
