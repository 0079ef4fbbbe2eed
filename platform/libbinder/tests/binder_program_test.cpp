// The vendor-binder service manager daemon and the vndservice tool against a service of this
// process, on a simulated device.

#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <binder/testing/Vndservice.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/Transport.h>
#include <hwtransport/testing/Processes.h>

#include <string>

namespace {

using namespace android;
using namespace hwtransport_testing;
using binder_testing::vndservice;

// Answers the code and then the request's bytes.
struct Echo : BBinder {
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t) override {
        reply->writeInt32(static_cast<int32_t>(code));
        return reply->appendFrom(&data, 0, data.dataSize());
    }
};

TEST(VndBinderProgram, ToolCallsListsAndChecksThroughTheDaemon) {
    device::TestRoot root;
    pid_t manager = startManager(root.dir() + "/manager.err");
    ASSERT_GT(manager, 0);
    pid_t vnd = spawn({"vndservicemanager"}, root.dir() + "/vnd.err");
    ASSERT_GT(vnd, 0);
    EXPECT_TRUE(eventually([&] {
        return listed(vndbinder::kManagerDescriptor, vndbinder::kManagerInstance, vnd);
    }));

    ProcessState::initWithDriver("/dev/vndbinder")->setThreadPoolMaxThreadCount(2);
    ProcessState::self()->startThreadPool();
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_EQ(OK, sm->addService(String16("test.echo"), new Echo()));
    EXPECT_TRUE(sm->getService(String16("test.echo")) != nullptr);
    EXPECT_TRUE(sm->checkService(String16("test.none")) == nullptr);

    int status = -1;
    std::string out = vndservice("call test.echo 7 i32 5 s16 ab i64 -2 null", &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ(out,
              "Result: 32 bytes\n"
              "  0x0000: 00000007 00000005 00000002 00620061 '............a.b.'\n"
              "  0x0010: 00000000 fffffffe ffffffff ffffffff '................'\n");

    out = vndservice("list", &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("test.echo\n", out);
    out = vndservice("call test.none 1", &status);
    EXPECT_NE(0, status);
    EXPECT_NE(std::string::npos, out.find("service test.none does not exist")) << out;
    out = vndservice("call test.echo 1 i32 x", &status);
    EXPECT_NE(0, status);
    EXPECT_NE(std::string::npos, out.find("bad argument 'i32 x'")) << out;

    killAndReap(vnd);
    killAndReap(manager);
}

struct Recipient : IBinder::DeathRecipient {
    void binderDied(const wp<IBinder>&) override {}
};

// A proxy's death links go with it: an object of another process that is held on through other
// proxies keeps none of the links of the proxies made of it and let go since.
TEST(VndBinderProgram, AProxysDeathLinksGoWithIt) {
    device::TestRoot root;
    pid_t manager = startManager(root.dir() + "/manager.err");
    ASSERT_GT(manager, 0);
    std::shared_ptr<hwtransport::RemoteObject> object = hwtransport::connectManager();
    ASSERT_TRUE(object);
    sp<IBinder> held = new BpBinder(object);
    ASSERT_EQ(OK, held->linkToDeath(new Recipient()));
    const size_t before = hwtransport::peerRecords();
    for (int i = 0; i < 100; ++i) {
        sp<IBinder> proxy = new BpBinder(object);
        ASSERT_EQ(OK, proxy->linkToDeath(new Recipient()));
    }
    EXPECT_EQ(before, hwtransport::peerRecords());
    killAndReap(manager);
}

// Pointed at a device where no manager answers, the tool says so and fails, rather than
// answering from the empty registry of a process without managers.
TEST(VndBinderProgram, ToolFailsWhereNoManagerRuns) {
    device::TestRoot root;
    const char* commands[] = {"list", "check dp.service", "call dp.service 6 i32 0"};
    auto expectRefused = [&](const char* stage, const std::string& says) {
        for (const char* args : commands) {
            int status = 0;
            std::string out = vndservice(args, &status);
            EXPECT_NE(0, status) << stage << ", " << args << ": " << out;
            EXPECT_NE(std::string::npos, out.find(says)) << stage << ", " << args << ": " << out;
        }
    };
    expectRefused("no manager", "vndservice: no service manager at ");
    pid_t manager = startManager(root.dir() + "/manager.err");
    ASSERT_GT(manager, 0);
    expectRefused("no vendor-binder manager",
                  "vndservice: no vendor binder service manager runs on this device");
    // Killed, the manager leaves its endpoint behind, and nobody answers there.
    killAndReap(manager);
    expectRefused("manager gone", "vndservice: no service manager at ");
}

}  // namespace
