// The FeliCa interface on the object itself and through the wire: lock state and key through
// the store, and the engineering scripts' answers, whatever lengths the scripts report.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <pnscr2/testing.h>
#include <service_common/testing/Sides.h>

#include <string>
#include <vector>

#include "FelicaDevice.h"
#include "FelicaStore.h"

namespace {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::felica::V1_0::FelicaStatus;
using ::vendor::nuvex::hardware::felica::V1_0::IFelicaDevice;
using ::vendor::nuvex::hardware::felica::V1_0::implementation::FelicaDevice;

using Bytes = std::vector<uint8_t>;

// What a callback delivered. The starting values are ones the tests never expect, so a callback
// that did not run cannot pass for an empty answer or for status 0 or 1.
struct Answer {
    Bytes bytes{0xEE};
    int status = -1;
    int calls = 0;
};

// Runs each test against the interface that service() hands out, once per side. The lock folder is
// made first because the store creates files but not the folder around them.
class FelicaDeviceTest : public service_testing::InProcessAndRemote<IFelicaDevice, FelicaDevice> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.mkdirs(kFelicaLockDir));
        felica = service();
    }
    // The scripted answers outlive a test unless they are reset here.
    void TearDown() override { pnscr2_testing_reset(); }

    template <typename Call>
    Answer bytesAnswer(Call call) {
        Answer a;
        EXPECT_TRUE(call([&](const hidl_vec<uint8_t>& b, FelicaStatus s) {
                        ++a.calls;
                        a.bytes.assign(b.begin(), b.end());
                        a.status = static_cast<int>(s);
                    }).isOk());
        // The callback has to run exactly once, whether the call succeeded or failed.
        EXPECT_EQ(1, a.calls);
        return a;
    }
    Answer key() {
        return bytesAnswer([&](auto cb) { return felica->getFelicaLockKey(cb); });
    }
    Answer spc() {
        return bytesAnswer([&](auto cb) { return felica->voskEngineer_NxpPnscrSpc(cb); });
    }
    Answer ese3() {
        return bytesAnswer([&](auto cb) { return felica->voskEngineer_NxpPnscrEse_3(cb); });
    }

    device::TestRoot root;
    sp<IFelicaDevice> felica;
};

TEST_P(FelicaDeviceTest, LockStatusThroughTheStore) {
    auto status = [&] {
        // Starts as the opposite of the first expected answer, false and FAILED, so that check
        // proves the callback wrote both values.
        std::pair<bool, FelicaStatus> got{true, FelicaStatus::SUCCESS};
        EXPECT_TRUE(felica->getFelicaLockStatus([&](bool l, FelicaStatus s) {
                              got = {l, s};
                          })
                        .isOk());
        return got;
    };
    EXPECT_EQ(status(), std::make_pair(false, FelicaStatus::FAILED));
    EXPECT_EQ(FelicaStatus::SUCCESS, FelicaStatus(felica->setFelicaLockStatus(true)));
    EXPECT_EQ(root.read(kLockStatusFile), "00000001,0");
    EXPECT_EQ(status(), std::make_pair(true, FelicaStatus::SUCCESS));
    EXPECT_EQ(FelicaStatus::SUCCESS, FelicaStatus(felica->setFelicaLockStatus(false)));
    EXPECT_EQ(status(), std::make_pair(false, FelicaStatus::SUCCESS));
    // With the folder gone the status file cannot be created, which makes the next set fail.
    ASSERT_TRUE(root.remove(kFelicaLockDir + std::string("lockstatus.cfg")));
    ASSERT_TRUE(root.remove(kFelicaLockDir));
    EXPECT_EQ(FelicaStatus::FAILED, FelicaStatus(felica->setFelicaLockStatus(true)));
}

TEST_P(FelicaDeviceTest, LockKeyThroughTheStore) {
    Answer a = key();
    // No key has been stored yet, so the answer is empty with status 1.
    EXPECT_EQ(a.bytes, Bytes{});
    EXPECT_EQ(1, a.status);
    EXPECT_EQ(FelicaStatus::SUCCESS, FelicaStatus(felica->setFelicaLockKey(Bytes{1, 2, 3})));
    a = key();
    EXPECT_EQ(a.bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(0, a.status);
    // 251 bytes is one more than kMaxLockKey. The refusal must leave the earlier key readable, as
    // the next line checks.
    EXPECT_EQ(FelicaStatus::FAILED, FelicaStatus(felica->setFelicaLockKey(Bytes(251, 7))));
    EXPECT_EQ(key().bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(FelicaStatus::SUCCESS, FelicaStatus(felica->eraseFelicaLockData()));
    a = key();
    EXPECT_EQ(a.bytes, Bytes{});
    EXPECT_EQ(1, a.status);
}

// The two scripts are judged differently on the same run. spc answers the last two of the reported
// bytes and needs at least three, while ese_3 answers all the reported bytes, even none. Both
// answer nothing with status 1 when the run failed or the reported length is negative or above
// 256.
TEST_P(FelicaDeviceTest, EngineeringScriptsTrustNoLengthBeyondTheirBuffer) {
    // Twelve bytes in all, ten of 0x33 and then 90 00, so a reported length of 12 makes 90 00 the
    // last two.
    Bytes tail(10, 0x33);
    tail.push_back(0x90);
    tail.push_back(0x00);
    const struct {
        const char* what;
        int result;
        Bytes bytes;
        int reported;
        Bytes spc;  // the answer's bytes; status 0 when it has any
        int spcStatus;
        Bytes ese3;
        int ese3Status;
    } cases[] = {
        {"status word after ten bytes", 0, tail, 12, {0x90, 0x00}, 0, tail, 0},
        {"three bytes", 0, {1, 0x63, 0x10}, 3, {0x63, 0x10}, 0, {1, 0x63, 0x10}, 0},
        {"short answer", 0, {0x90, 0x00}, 2, {}, 1, {0x90, 0x00}, 0},
        {"empty answer", 0, {}, 0, {}, 1, {}, 0},
        {"failed run", -5, tail, 12, {}, 1, {}, 1},
        {"length above the buffer", 0, Bytes(256, 0x44), 300, {}, 1, {}, 1},
        {"whole buffer", 0, Bytes(256, 0x44), 256, {0x44, 0x44}, 0, Bytes(256, 0x44), 0},
        {"negative length", 0, tail, -4, {}, 1, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes supplied and the length reported are set apart from each other, so a script
        // can claim 300 while 256 bytes are there.
        pnscr2_testing_answer("spc", c.result, c.bytes.data(), c.bytes.size(), c.reported);
        pnscr2_testing_answer("ese_3", c.result, c.bytes.data(), c.bytes.size(), c.reported);
        Answer s = spc();
        EXPECT_EQ(c.spc, s.bytes);
        EXPECT_EQ(c.spcStatus, s.status);
        Answer e = ese3();
        EXPECT_EQ(c.ese3, e.bytes);
        EXPECT_EQ(c.ese3Status, e.status);
    }
}

// Bool() gives every test two runs, one for each side.
INSTANTIATE_TEST_SUITE_P(Sides, FelicaDeviceTest, ::testing::Bool(), service_testing::sideName);

}  // namespace
