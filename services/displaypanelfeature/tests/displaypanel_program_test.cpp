// The service program on a simulated device beside the vendor-binder service manager: remote
// interface calls, and every row of the test-command replies through a real vndservice call.

#include <binder/IServiceManager.h>
#include <binder/testing/Vndservice.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <service_common/exit_status.h>
#include <sys/wait.h>

#include <string>

#include "DisplayPanelFeature.h"

namespace {

using namespace hwtransport_testing;
using binder_testing::replyBytes;
using binder_testing::replyWords;
using binder_testing::vndservice;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::displaypanelfeature::V1_0::IDisplayPanelFeature;

constexpr const char* kProgram = "vendor.nuvex.hardware.displaypanelfeature@1.0-service";

size_t countLines(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(DisplayPanelProgram, AnswersRemoteCallsAndTestCommands) {
    device::TestRoot root(/*withTree=*/true);
    pid_t manager = startManager(root.dir() + "/manager.err");
    ASSERT_GT(manager, 0);
    pid_t vnd = spawn({"vndservicemanager"}, root.dir() + "/vnd.err");
    ASSERT_TRUE(eventually([&] {
        return listed(::android::vndbinder::kManagerDescriptor,
                      ::android::vndbinder::kManagerInstance, vnd);
    }));
    const std::string errPath = root.dir() + "/service.err";
    pid_t service = spawn({kProgram}, errPath);
    ASSERT_TRUE(eventually([&] { return listed(IDisplayPanelFeature::descriptor, "default", service); }))
        << readFile(errPath);

    auto feature = IDisplayPanelFeature::tryGetService("default");
    ASSERT_TRUE(feature != nullptr);
    EXPECT_TRUE(feature->isRemote());
    std::vector<uint32_t> got;
    EXPECT_TRUE(feature->getDisplayPanelFeatureValue(8, [&](int32_t r, const hidl_vec<uint32_t>& v) {
                           EXPECT_EQ(0, r);
                           got = v;
                       }).isOk());
    EXPECT_EQ((std::vector<uint32_t>{1023}), got);
    EXPECT_EQ(0, static_cast<int32_t>(feature->setDisplayPanelFeatureValue(8, {700})));

    const struct {
        const char* args;
        std::vector<int32_t> reply;
    } rows[] = {
        {"6 i32 0", {1}},
        {"8 i32 0", {700}},
        {"6 i32 1 i32 4 i32 9", {0}},
        {"6 i32 0", {4}},
        {"6 i32 1", {-22}},
        {"5 i32 0", {0x41, 0x53, 0x01}},
        {"11 i32 0", {20260101, 1234567}},
        {"16 i32 0", {1, 2, 3, 4, 5}},
        {"15 i32 0", {0}},
        {"10 i32 1 i32 1", {-1}},
        {"28 i32 0", {0}},
        {"28 i32 1 i32 1", {0}},
        {"0 s16 other", {0}},
        {"6 i32 2", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        int status = -1;
        std::string out = vndservice(std::string("call dp.service ") + r.args, &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_EQ(r.reply, replyWords(out)) << out;
    }

    // The panel strings, each zero-terminated in a 4-byte step, and nothing after them.
    int status = -1;
    std::string out = vndservice("call dp.service 9 i32 0", &status);
    std::string bytes;
    for (uint8_t b : replyBytes(out)) bytes.push_back(static_cast<char>(b));
    EXPECT_EQ(std::string("NVX643A01\0\0\0", 12) + std::string("1080x2400 dsc 120hz\0", 20), bytes)
        << out;

    size_t before = countLines(readFile(errPath), " E DisplayPanel_Session: ");
    out = vndservice("call dp.service 0 s16 -h", &status);
    EXPECT_EQ((std::vector<int32_t>{0}), replyWords(out));
    EXPECT_TRUE(eventually([&] {
        return countLines(readFile(errPath), " E DisplayPanel_Session: ") == before + 30;
    }));
    EXPECT_EQ(1u, countLines(readFile(errPath), "Usage: vndservice [-h|--help]"));

    killAndReap(service);
    killAndReap(vnd);
    killAndReap(manager);
}

TEST(DisplayPanelProgram, RefusedRegistrationEndsWithItsStatus) {
    device::TestRoot root(/*withTree=*/true);
    RefusedRun run = runRefused(kProgram, root.host("/service.err"));
    ASSERT_TRUE(run.endpointMade);
    ASSERT_TRUE(run.reaped);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_NE(0, WEXITSTATUS(run.status));
    EXPECT_NE(std::string::npos, run.err.find("registerDisplayPanelFeature Service failed !!"))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("get dpservice error")) << run.err;
}

}  // namespace
