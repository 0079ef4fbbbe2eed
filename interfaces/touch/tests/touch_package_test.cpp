// The touch package: its table, values crossing the wire, and the stub's refusals.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/touch/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::OK;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_string;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::touch::V1_0::INuvexTouch;

// Checks the touch interface with a fake that writes the arguments of its node methods into a list
// of text lines and returns fixed results. The typed test sends calls through a loopback proxy and
// compares that list as a whole at the end. The raw test sends one request that stops short and
// one that is complete, then takes the second reply apart buffer by buffer.
TEST(TouchPackage, Table) {
    expectInterface<INuvexTouch>(
        {{"vendor.nuvex.hardware.touch@1.0::INuvexTouch"},
         {"4c187897454299b04d5369428efb99d3ce3c6d73fa705b9ad3eac0fe653c848f"},
         {{1, "initialize"}, {2, "touchWriteNodeFile"}, {3, "touchReadNodeFile"},
          {4, "isTouchNodeSupport"}}});
}

struct Touch : Described<INuvexTouch>::Default {
    std::vector<std::string> seen;
    std::string text;

    // 0xfffffffe is 4294967294, which is above the int32_t range, so the result has to stay
    // unsigned on its way. This method leaves no line in seen.
    Return<uint32_t> initialize() override { return 0xfffffffeu; }
    Return<int32_t> touchWriteNodeFile(int32_t deviceId, int32_t nodeFlag,
                                       const hidl_string& data) override {
        // Device comes before flag in the line, so arguments swapped on the way would change it:
        // (-3, 40, "1 2 3") becomes "write -3 40 1 2 3".
        seen.push_back("write " + std::to_string(deviceId) + " " + std::to_string(nodeFlag) + " " +
                       std::string(data));
        return -1;
    }
    Return<void> touchReadNodeFile(int32_t deviceId, int32_t nodeFlag,
                                   touchReadNodeFile_cb cb) override {
        seen.push_back("read " + std::to_string(deviceId) + " " + std::to_string(nodeFlag));
        cb(text);
        return Void();
    }
    Return<int32_t> isTouchNodeSupport(int32_t deviceId, int32_t nodeFlag) override {
        seen.push_back("probe " + std::to_string(deviceId) + " " + std::to_string(nodeFlag));
        return 1;
    }
};

TEST(TouchPackage, ArgumentsAndResultsCrossTheWire) {
    sp<Touch> impl = new Touch();
    sp<INuvexTouch> proxy = loopbackProxy<INuvexTouch>(impl);
    EXPECT_EQ(0xfffffffeu, static_cast<uint32_t>(proxy->initialize()));
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->touchWriteNodeFile(-3, 40, "1 2 3")));
    EXPECT_EQ(1, static_cast<int32_t>(proxy->isTouchNodeSupport(2, 41)));
    // An empty text and one of 20480 characters. Because the first is empty, got starts as
    // "unset", which tells an empty answer from none at all.
    for (const std::string& text : {std::string(""), std::string(20480, 'r')}) {
        impl->text = text;
        int answers = 0;
        std::string got = "unset";
        ASSERT_TRUE(proxy
                        ->touchReadNodeFile(0, 14,
                                            [&](const hidl_string& t) {
                                                ++answers;
                                                got = t;
                                            })
                        .isOk());
        EXPECT_EQ(1, answers);
        EXPECT_EQ(text, got);
    }
    // The fake is shared by the whole test and its list is not cleared, so this also checks call
    // order. The two equal read lines come from the two rounds of the loop.
    EXPECT_EQ(impl->seen, (std::vector<std::string>{"write -3 40 1 2 3", "probe 2 41",
                                                    "read 0 14", "read 0 14"}));
}

TEST(TouchPackage, StubRefusesAnIncompleteRequestAndRepliesWithNothingExtra) {
    sp<Touch> impl = new Touch();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    // A write request whose string never came: the read error, the service untouched.
    EXPECT_NE(OK, transactRaw(stub, 2, INuvexTouch::descriptor, [](Parcel& data) {
                  data.writeInt32(0);
                  data.writeInt32(1);
              }));
    EXPECT_TRUE(impl->seen.empty());

    // A read reply carries the status and one string, and nothing more, even when empty.
    Parcel answer;
    // The fake's text is still at its default, so the reply carries an empty string. The values 0
    // and 99 are just a complete pair of arguments.
    ASSERT_EQ(OK, transactRaw(
                      stub, 3, INuvexTouch::descriptor,
                      [](Parcel& request) {
                          request.writeInt32(0);
                          request.writeInt32(99);
                      },
                      &answer));
    ASSERT_NO_FATAL_FAILURE(expectOkStatus(answer));
    size_t handle = 0;
    const void* header = nullptr;
    ASSERT_EQ(OK, answer.readBuffer(sizeof(hidl_string), &handle, &header));
    // The reference points into the reply's own memory, so answer has to outlive it.
    const hidl_string& text = *static_cast<const hidl_string*>(header);
    // Even an empty string has a child buffer for its terminating zero. It is found through the
    // handle of the header, so the header is read first.
    ASSERT_EQ(OK, ::android::hardware::readEmbeddedFromParcel(text, answer, handle, 0));
    EXPECT_EQ(0u, text.size());
    EXPECT_EQ(0u, answer.dataAvail());
}

using TouchPackageDeathTest = ::testing::Test;

TEST_F(TouchPackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<INuvexTouch>();
}

}  // namespace
