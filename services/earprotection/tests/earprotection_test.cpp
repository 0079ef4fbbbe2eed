// The ear-protection service on the object itself and through the wire: the stream sequence,
// its misuse, the read lengths it refuses and the module's failures.

#include "EarProtection.h"

#include <earprotect/testing.h>
#include <gtest/gtest.h>
#include <hardware/testing.h>
#include <log/log_capture.h>
#include <service_common/testing/Sides.h>

#include <string>
#include <vector>

namespace {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::nuvex::log::LogCapture;
using ::vendor::nuvex::hardware::earprotection::V1_0::IEarProtection;
using ::vendor::nuvex::hardware::earprotection::V1_0::implementation::EarProtection;

using Bytes = std::vector<uint8_t>;

// The starting values match no expected answer, so a callback that did not run shows up as 99 and
// a non-empty buffer.
struct Read {
    int32_t result = 99;
    Bytes data{0xEE};
};

class EarProtectionTest
    : public service_testing::InProcessAndRemote<IEarProtection, EarProtection> {
  protected:
    void SetUp() override {
        earprotect_testing_reset();
        ear = service();
        // A baseline taken after the reset: tests compare with it, not with zero.
        devicesBefore = earprotect_testing_open_devices();
    }
    // A failed ASSERT can leave a test with the module hidden or an operation set to fail; both
    // are undone here for the next test.
    void TearDown() override {
        hw_testing_hide_module("earprotect", 0);
        earprotect_testing_reset();
    }
    // The callback runs before readStream returns, so it may capture locals by reference. It must
    // run exactly once, on the refusal path too.
    Read read(int32_t length) {
        Read r;
        int calls = 0;
        EXPECT_TRUE(ear->readStream(length,
                                    [&](int32_t result, const hidl_vec<uint8_t>& data) {
                                        ++calls;
                                        r.result = result;
                                        r.data.assign(data.begin(), data.end());
                                    })
                        .isOk());
        EXPECT_EQ(1, calls);
        return r;
    }

    sp<IEarProtection> ear;
    int devicesBefore = 0;
};

TEST_P(EarProtectionTest, StreamSequence) {
    EXPECT_EQ(0, int32_t(ear->openDev()));
    EXPECT_EQ(0, int32_t(ear->startStream()));
    EXPECT_EQ(4096, int32_t(ear->getBufferSize()));
    // The whole buffer, zero after what the device wrote.
    Read r = read(2048);
    // The result counts the bytes read, while the data has the full reported size: 2048 of 4096
    // here.
    EXPECT_EQ(2048, r.result);
    ASSERT_EQ(4096u, r.data.size());
    for (size_t i = 0; i < r.data.size(); ++i) {
        // The simulated device writes each byte's index cut to 8 bits, so byte 300 holds 44; from
        // 2048 on the service's zero fill shows.
        ASSERT_EQ(i < 2048 ? static_cast<uint8_t>(i) : 0, r.data[i]) << i;
    }
    // The device's answer travels unchanged, a short read included.
    const Bytes stream = {5, 6, 7};
    earprotect_testing_stream(stream.data(), stream.size());
    r = read(4096);
    EXPECT_EQ(3, r.result);
    // The fourth byte is 0, not the 3 of the previous read, because each call fills a fresh zeroed
    // buffer.
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 4), (Bytes{5, 6, 7, 0}));
    EXPECT_EQ(0, int32_t(ear->stopStream()));
    EXPECT_EQ(-22, read(16).result);  // the device reads nothing once stopped
    EXPECT_EQ(0, int32_t(ear->closeDev()));
    EXPECT_EQ(devicesBefore, earprotect_testing_open_devices());
}

// The end of round 0 opens, asks the size and closes, which sets up round 1: there mDevice and the
// size 4096 are still stored, and only mDeviceOpen stops the calls.
TEST_P(EarProtectionTest, NoDeviceBeforeOpenOrAfterClose) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before openDev" : "after closeDev");
        EXPECT_EQ(-1, int32_t(ear->closeDev()));
        EXPECT_EQ(-1, int32_t(ear->startStream()));
        EXPECT_EQ(-1, int32_t(ear->stopStream()));
        EXPECT_EQ(-1, int32_t(ear->getBufferSize()));
        // Length 0 passes the length checks in both rounds, so this refusal can come only from the
        // missing device.
        Read r = read(0);
        EXPECT_EQ(-1, r.result);
        EXPECT_TRUE(r.data.empty());
        ASSERT_EQ(0, int32_t(ear->openDev()));
        ASSERT_EQ(4096, int32_t(ear->getBufferSize()));
        ASSERT_EQ(0, int32_t(ear->closeDev()));
    }
}

TEST_P(EarProtectionTest, ReadsNeverAskTheDeviceForMoreThanTheBuffer) {
    ASSERT_EQ(0, int32_t(ear->openDev()));
    ASSERT_EQ(0, int32_t(ear->startStream()));
    EXPECT_EQ(-1, read(16).result);  // no buffer size asked for yet
    earprotect_testing_buffer_size(64);
    ASSERT_EQ(64, int32_t(ear->getBufferSize()));
    // A length equal to the buffer size is accepted, one more is refused. Length 0 is a valid read
    // that still returns the 64 zero bytes, while a refusal returns no data.
    const struct {
        int32_t length;
        int32_t result;
        size_t size;
    } cases[] = {{64, 64, 64},       {0, 0, 64},  {65, -1, 0},
                 {INT32_MAX, -1, 0}, {-1, -1, 0}, {INT32_MIN, -1, 0}};
    for (const auto& c : cases) {
        Read r = read(c.length);
        EXPECT_EQ(c.result, r.result) << c.length;
        EXPECT_EQ(c.size, r.data.size()) << c.length;
    }
    // The negative size is handed to the client and stored as it is, but readStream counts it as
    // 0: one byte is refused with -1, zero bytes still reach the device and give 0.
    earprotect_testing_buffer_size(-5);
    ASSERT_EQ(-5, int32_t(ear->getBufferSize()));
    EXPECT_EQ(-1, read(1).result);
    Read empty = read(0);
    EXPECT_EQ(0, empty.result);
    EXPECT_TRUE(empty.data.empty());
    ASSERT_EQ(0, int32_t(ear->closeDev()));
}

TEST_P(EarProtectionTest, ModuleFailuresAnswerMinusOne) {
    LogCapture log(false);
    // Hiding the module leaves openDev's module pointer null, its first error branch; the failing
    // "open" below finds the module and takes the second.
    hw_testing_hide_module("earprotect", 1);
    EXPECT_EQ(-1, int32_t(ear->openDev()));
    EXPECT_TRUE(log.contains("openDev hw_module get failed!"));
    hw_testing_hide_module("earprotect", 0);
    earprotect_testing_fail("open", 1);
    EXPECT_EQ(-1, int32_t(ear->openDev()));
    EXPECT_TRUE(log.contains("openDev failed!"));
    earprotect_testing_fail("open", 0);

    ASSERT_EQ(0, int32_t(ear->openDev()));
    // The rows share one open device, so "close" comes last. A new row also needs its own branch
    // in the choice below, which sends every other name to closeDev.
    const struct {
        const char* op;
        const char* message;
    } failing[] = {{"start", "startStream failed!"},
                   {"stop", "stopStream failed!"},
                   {"close", "closeDev failed!"}};
    for (const auto& f : failing) {
        // Without this, a message from an earlier row could satisfy the check.
        log.clear();
        earprotect_testing_fail(f.op, 1);
        int32_t result = std::string(f.op) == "start"  ? int32_t(ear->startStream())
                         : std::string(f.op) == "stop" ? int32_t(ear->stopStream())
                                                       : int32_t(ear->closeDev());
        EXPECT_EQ(-1, result) << f.op;
        EXPECT_TRUE(log.contains(f.message)) << f.op;
        earprotect_testing_fail(f.op, 0);
    }
    // A failed close leaves the device as it was, still usable.
    EXPECT_EQ(0, int32_t(ear->startStream()));
    EXPECT_EQ(0, int32_t(ear->closeDev()));
}

// However often a client opens again, one device stays open: the one replaced is closed. An
// open that fails keeps the device there was.
TEST_P(EarProtectionTest, SecondOpenClosesTheDeviceItReplaces) {
    ASSERT_EQ(0, int32_t(ear->openDev()));
    ASSERT_EQ(0, int32_t(ear->startStream()));
    int failed = 0;
    for (int i = 0; i < 1000; ++i) failed += int32_t(ear->openDev()) != 0;
    EXPECT_EQ(0, failed);
    // One first open and 1000 more leave one device; without the close in openDev the count would
    // be 1001 above the baseline.
    EXPECT_EQ(devicesBefore + 1, earprotect_testing_open_devices());
    // The new device is not started yet.
    ASSERT_EQ(4096, int32_t(ear->getBufferSize()));
    // Being started belongs to the device, not the service. The size had to be asked first, or
    // readStream would refuse with its own -1 before the device could answer -22.
    EXPECT_EQ(-22, read(8).result);
    ASSERT_EQ(0, int32_t(ear->startStream()));

    earprotect_testing_fail("open", 1);
    EXPECT_EQ(-1, int32_t(ear->openDev()));
    earprotect_testing_fail("open", 0);
    // The device started before the failed open still answers, so openDev replaced neither it nor
    // the stored size.
    EXPECT_EQ(8, read(8).result);
    EXPECT_EQ(devicesBefore + 1, earprotect_testing_open_devices());
    EXPECT_EQ(0, int32_t(ear->closeDev()));
    EXPECT_EQ(devicesBefore, earprotect_testing_open_devices());
}

// Runs each TEST_P above twice, once for each side.
INSTANTIATE_TEST_SUITE_P(Sides, EarProtectionTest, ::testing::Bool(), service_testing::sideName);

}  // namespace
