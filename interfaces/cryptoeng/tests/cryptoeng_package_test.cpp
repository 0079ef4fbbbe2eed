// The crypto-engine package: its table, and the byte vectors across the wire.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/cryptoeng/1.0/Testing.h>

#include <algorithm>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::cryptoeng::V1_0::ICryptoeng;

TEST(CryptoengPackage, Table) {
    // One method at code 1, the first code an interface's own methods take.
    expectInterface<ICryptoeng>(
        {{"vendor.nuvex.hardware.cryptoeng@1.0::ICryptoeng"},
         {"15f3d63d56748eef9bbf494fb4070b6db5f366b2ac777bf74d1f742a1f07128d"},
         {{1, "cryptoeng_invoke_command"}}});
}

// Answers the command reversed.
struct FakeEngine : Described<ICryptoeng>::Default {
    Return<void> cryptoeng_invoke_command(const hidl_vec<uint8_t>& command,
                                          cryptoeng_invoke_command_cb cb) override {
        // Reversing a copy leaves the caller's command alone, and makes the answer differ from the
        // command, so bytes merely echoed back would not pass.
        std::vector<uint8_t> reversed(command.begin(), command.end());
        std::reverse(reversed.begin(), reversed.end());
        // The answer travels through the callback, while the returned Void carries only the call's
        // status. The temporary vector lives until the callback returns, so the receiver has to
        // copy what it keeps.
        cb(hidl_vec<uint8_t>(reversed));
        return Void();
    }
};

TEST(CryptoengPackage, CommandAndAnswerCrossTheWire) {
    sp<FakeEngine> impl = new FakeEngine();
    sp<ICryptoeng> proxy = loopbackProxy<ICryptoeng>(impl);
    std::vector<uint8_t> big(8192);
    // The values wrap at 256, so index 37 holds 259 - 256 = 3. The block starts with 0 and ends
    // with 249, so its reversal is a different block.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    // The leading zeros of the short command must survive: it comes back as 0x35, 0, 0, 0.
    for (const std::vector<uint8_t>& command :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 0, 0, 0x35}, big}) {
        SCOPED_TRACE(command.size());
        int answers = 0;
        std::vector<uint8_t> got;
        ASSERT_TRUE(proxy
                        ->cryptoeng_invoke_command(command,
                                                   [&](const hidl_vec<uint8_t>& a) {
                                                       ++answers;
                                                       // The bytes are copied out here because the vector
                                                       // belongs to the reply, which does not outlast the
                                                       // call.
                                                       got.assign(a.begin(), a.end());
                                                   })
                        .isOk());
        // For the empty command got would be empty even without an answer, so only this count
        // shows that the callback ran.
        EXPECT_EQ(1, answers);
        EXPECT_EQ(std::vector<uint8_t>(command.rbegin(), command.rend()), got);
    }
}

using CryptoengPackageDeathTest = ::testing::Test;

// The DeathTest ending makes googletest run this suite ahead of the ordinary ones.
TEST_F(CryptoengPackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<ICryptoeng>();
}

}  // namespace
