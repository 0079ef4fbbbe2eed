// The service program on a simulated device with the data-collection server: remote commands,
// provisioning through its own registration, and the report. What every program does
// (registering, a refused registration) is tested once for all in services/programs.

#include <gtest/gtest.h>
#include <service_common/testing/DeviceProgram.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/cryptoeng/1.0/ICryptoeng.h>

#include <string>
#include <vector>

namespace {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::cryptoeng::V1_0::ICryptoeng;
using Bytes = std::vector<uint8_t>;

Bytes call(const sp<ICryptoeng>& engine, const Bytes& request) {
    Bytes answer;
    int calls = 0;
    EXPECT_TRUE(engine
                    ->cryptoeng_invoke_command(hidl_vec<uint8_t>(request),
                                               [&](const hidl_vec<uint8_t>& a) {
                                                   ++calls;
                                                   answer.assign(a.begin(), a.end());
                                               })
                    .isOk());
    EXPECT_EQ(1, calls);
    return answer;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

// Beside the device's data-collection server.
struct CryptoengProgram : service_testing::ProgramTest<ICryptoeng> {
    CryptoengProgram()
        : ProgramTest(
              {"vendor.nuvex.hardware.cryptoeng@1.0-service",
               ICryptoeng::descriptor,
               "default",
               {{"commondcs_server", "vendor.nuvex.hardware.commondcs@1.0::ICommonDcsHalService",
                 "commondcsservice"}}}) {}
};

TEST_F(CryptoengProgram, AnswersRemoteCommandsProvisionsAndReports) {
    // A forwarded command: the simulated application echoes it.
    const Bytes forwarded = {0, 0, 0, 7, 0, 0, 0, 9};
    EXPECT_EQ(forwarded, call(remote, forwarded));
    // A local command: the secure type of the device tree.
    EXPECT_EQ(Bytes({1, 0, 0, 0}), call(remote, {0, 0, 0, 54}));
    // HDCP provisioning decrypts the device's key file through the service's own registration.
    EXPECT_EQ(Bytes(), call(remote, {52, 0, 0, 0}));
    EXPECT_EQ(Bytes(4, 0), call(remote, {51, 0, 0, 0}));
    EXPECT_EQ(Bytes(4, 0), call(remote, {52, 0, 0, 0}));
    EXPECT_EQ(std::string("10\0\0\0\0\0\0", 8), root.read("/mnt/vendor/persist/data/hdcp_status"));

    std::vector<std::string> reports = lines(root.read("/data/commondcs/reports"));
    // The start-up command (id 16 in host order, read big-endian), then the forwarded one; local
    // commands and decryptions are not reported.
    EXPECT_EQ((std::vector<std::string>{"20120 cryptoeng_event cryptoeng_id_ret=268435456:0",
                                        "20120 cryptoeng_event cryptoeng_id_ret=7:9"}),
              reports);
}

// The key folder as a link: followed within the device, as a folder of the device, while the
// links inside it are removed without being followed.
TEST_F(CryptoengProgram, WipeFollowsALinkedKeyFolder) {
    const std::string keys = "/data/vendor_de/rpmb_status/.lii";
    const Bytes wipe = {0, 0, 0, 53};
    const Bytes keyWrite = {0, 0, 0, 11, 0, 0, 0, 0};
    ASSERT_TRUE(root.remove(keys));
    ASSERT_TRUE(root.link(keys, "/data/keys"));
    ASSERT_TRUE(root.write("/data/elsewhere", "keep"));
    for (const Bytes& request : {wipe, keyWrite}) {
        ASSERT_TRUE(root.write("/data/keys/a", "secret-a"));
        ASSERT_TRUE(root.write("/data/keys/b", std::string(3000, 'k')));
        ASSERT_TRUE(root.link("/data/keys/l", "/data/elsewhere"));
        // A second name of b's bytes shows what the wipe left in them.
        root.remove("/data/witness");
        ASSERT_EQ(0, ::link(root.host("/data/keys/b").c_str(), root.host("/data/witness").c_str()));
        Bytes answer = call(remote, request);
        if (request == wipe) {
            EXPECT_EQ(Bytes(4, 0), answer);
        }
        EXPECT_FALSE(root.exists("/data/keys/a"));
        EXPECT_FALSE(root.exists("/data/keys/b"));
        EXPECT_FALSE(root.exists("/data/keys/l"));
        EXPECT_EQ(root.read("/data/witness"), std::string(3000, '\0'));
        EXPECT_TRUE(root.exists("/data/keys"));
        EXPECT_TRUE(root.exists(keys));
        EXPECT_EQ(root.read("/data/elsewhere"), "keep");
    }
    // What the wipe cannot remove from the linked folder is never answered as removed.
    ASSERT_TRUE(root.write("/data/keys/sub/c", "secret-c"));
    EXPECT_EQ(Bytes(), call(remote, wipe));
    EXPECT_FALSE(root.exists("/data/keys/sub/c"));
    EXPECT_TRUE(root.exists("/data/keys/sub"));
    ASSERT_TRUE(root.remove("/data/keys/sub"));

    // A link leading out of the device names no folder: nothing of the host is wiped.
    service_testing::HostFolder host;
    ASSERT_FALSE(host.dir.empty());
    for (const std::string& target : host.targets()) {
        ASSERT_TRUE(root.link(keys, target));
        EXPECT_EQ(Bytes(4, 0), call(remote, wipe));
        EXPECT_TRUE(host.untouched());
    }
}

// The secure-type node and the provisioning marker, linked out of the device or taken by a FIFO,
// do not open: the host's file is neither answered nor written, and no command waits.
TEST_F(CryptoengProgram, NodesOutOfTheDeviceOrNotFilesDoNotOpen) {
    // A number the service would answer, were the file read.
    service_testing::HostFolder host("secret", "7");
    nodesOutOfReach(
        {"/proc/nuvex_secure_common/secureType", "/mnt/vendor/persist/data/hdcp_status"}, host,
        [&] {
            EXPECT_EQ(Bytes(), call(remote, {0, 0, 0, 54}));
            // Not provisioned: the key is provisioned, and its marker cannot be kept.
            EXPECT_EQ(Bytes(), call(remote, {51, 0, 0, 0}));
            EXPECT_EQ(Bytes(), call(remote, {52, 0, 0, 0}));
        });
    const Bytes forwarded = {0, 0, 0, 7, 0, 0, 0, 9};
    EXPECT_EQ(forwarded, call(remote, forwarded));
}

}  // namespace
