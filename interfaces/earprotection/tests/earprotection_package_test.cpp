// The ear-protection package: its table, values crossing the wire, the raw replies and a short
// request refused.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/earprotection/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::OK;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::earprotection::V1_0::IEarProtection;

using Bytes = std::vector<uint8_t>;

TEST(EarProtectionPackage, Table) {
    // The raw test below uses these numbers directly: 1 to 5 take no arguments, while 6 needs a
    // length.
    expectInterface<IEarProtection>(
        {{"vendor.nuvex.hardware.earprotection@1.0::IEarProtection"},
         {"abd62a0e964a99f7cd431274b5786aa740b97050486e47b8d83f39e608a82889"},
         {{1, "openDev"},
          {2, "closeDev"},
          {3, "startStream"},
          {4, "stopStream"},
          {5, "getBufferSize"},
          {6, "readStream"}}});
}

// Every method adds an entry to seen before it answers, so a test can check which calls arrived,
// in what order and how often.
struct FakeEarProtection : Described<IEarProtection>::Default {
    std::vector<std::string> seen;
    Bytes data;

    Return<int32_t> openDev() override { return log("open", 0); }
    Return<int32_t> closeDev() override { return log("close", -1); }
    Return<int32_t> startStream() override { return log("start", -1); }
    Return<int32_t> stopStream() override { return log("stop", -1); }
    Return<int32_t> getBufferSize() override { return log("size", 4096); }
    Return<void> readStream(int32_t length, readStream_cb cb) override {
        seen.push_back("read " + std::to_string(length));
        // The length is echoed as the result and does not size the data, so the two can be set
        // apart: 2048 comes back beside 4096 bytes.
        cb(length, hidl_vec<uint8_t>(data));
        return Void();
    }
    // Notes the call and passes the given result through, which lets each plain method be one
    // line.
    int32_t log(const char* what, int32_t result) {
        seen.push_back(what);
        return result;
    }
};

TEST(EarProtectionPackage, ResultsCrossTheWireUnchanged) {
    sp<FakeEarProtection> impl = new FakeEarProtection();
    sp<IEarProtection> proxy = loopbackProxy<IEarProtection>(impl);
    // Three of these methods answer -1, so their results alone could not show a mixed-up code. The
    // list of calls checked at the end does.
    EXPECT_EQ(0, static_cast<int32_t>(proxy->openDev()));
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->closeDev()));
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->startStream()));
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->stopStream()));
    EXPECT_EQ(4096, static_cast<int32_t>(proxy->getBufferSize()));
    // A negative length crosses unchanged; an empty buffer arrives empty.
    for (const auto& [length, data] : {std::pair<int32_t, Bytes>{-3, Bytes{}},
                                       std::pair<int32_t, Bytes>{2048, Bytes(4096, 7)}}) {
        impl->data = data;
        int answers = 0;
        int32_t result = 0;
        // The stale byte must be gone after the first case, whose data is empty.
        Bytes got{1};
        ASSERT_TRUE(proxy
                        ->readStream(length,
                                     [&](int32_t r, const hidl_vec<uint8_t>& b) {
                                         ++answers;
                                         result = r;
                                         got.assign(b.begin(), b.end());
                                     })
                        .isOk());
        EXPECT_EQ(1, answers);
        EXPECT_EQ(length, result);
        EXPECT_EQ(data, got);
    }
    // The list is never cleared in this test, so it holds all seven calls in order, the reads with
    // the lengths the implementation saw.
    EXPECT_EQ(impl->seen, (std::vector<std::string>{"open", "close", "start", "stop", "size",
                                                     "read -3", "read 2048"}));
}

TEST(EarProtectionPackage, StubRefusesAShortReadAndRepliesWithTheNumberAlone) {
    sp<FakeEarProtection> impl = new FakeEarProtection();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    EXPECT_NE(OK, transactRaw(stub, 6, IEarProtection::descriptor));
    // Checked before the loop below, which clears the list and makes calls that do reach the fake.
    EXPECT_TRUE(impl->seen.empty());
    // Each row pairs a code with the number its reply must hold and the entry the fake logs: code
    // 5 answers 4096 and logs "size".
    const struct {
        uint32_t code;
        int32_t value;
        const char* call;
    } direct[] = {
        {1, 0, "open"}, {2, -1, "close"}, {3, -1, "start"}, {4, -1, "stop"}, {5, 4096, "size"}};
    for (const auto& d : direct) {
        SCOPED_TRACE(d.code);
        // Without this the entries of earlier rows would remain and the one-entry comparison below
        // would fail.
        impl->seen.clear();
        Parcel reply;
        // The token alone is a complete request for these codes, so here it must succeed where
        // code 6 was refused.
        ASSERT_EQ(OK, transactRaw(stub, d.code, IEarProtection::descriptor, {}, &reply));
        // The status comes before the number in the reply, so it has to be read first. The wrapper
        // is needed because a fatal failure inside a helper ends only the helper, not this test.
        ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
        int32_t value = 0;
        // The read's own status matters: openDev's expected 0 equals the initial value, so a
        // failed read could look like a right answer.
        ASSERT_EQ(OK, reply.readInt32(&value));
        EXPECT_EQ(d.value, value);
        EXPECT_EQ(impl->seen, std::vector<std::string>{d.call});
    }
}

using EarProtectionPackageDeathTest = ::testing::Test;

// Of the six methods only readStream answers through a callback; the others return their number
// directly.
TEST_F(EarProtectionPackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<IEarProtection>();
}

}  // namespace
