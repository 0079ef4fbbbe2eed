// The touch package on its own: identity, the wire path of every method, the stub's refusals.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <hidl_machinery/testing/PackageTesting.h>
#include <vendor/nuvex/hardware/touch/1.0/BnHwNuvexTouch.h>
#include <vendor/nuvex/hardware/touch/1.0/INuvexTouch.h>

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

struct FakeTouch : INuvexTouch {
    std::vector<std::string> calls;
    std::string text;
    Answer how = Answer::kOnce;

    Return<uint32_t> initialize() override {
        calls.push_back("initialize");
        return 0xfffffffeu;
    }
    Return<int32_t> touchWriteNodeFile(int32_t deviceId, int32_t nodeFlag,
                                       const hidl_string& data) override {
        calls.push_back("write " + std::to_string(deviceId) + " " + std::to_string(nodeFlag) + " " +
                        std::string(data));
        return -1;
    }
    Return<void> touchReadNodeFile(int32_t deviceId, int32_t nodeFlag,
                                   touchReadNodeFile_cb cb) override {
        calls.push_back("read " + std::to_string(deviceId) + " " + std::to_string(nodeFlag));
        answer(how, cb, text);
        return Void();
    }
    Return<int32_t> isTouchNodeSupport(int32_t deviceId, int32_t nodeFlag) override {
        calls.push_back("probe " + std::to_string(deviceId) + " " + std::to_string(nodeFlag));
        return 1;
    }
};

TEST(TouchPackage, IdentityIsTheSameOnEverySide) {
    sp<FakeTouch> impl = new FakeTouch();
    expectIdentityOnEverySide<INuvexTouch>(
        impl, "vendor.nuvex.hardware.touch@1.0::INuvexTouch",
        "4c187897454299b04d5369428efb99d3ce3c6d73fa705b9ad3eac0fe653c848f");
}

TEST(TouchPackage, ArgumentsAndResultsCrossTheWire) {
    sp<FakeTouch> impl = new FakeTouch();
    sp<INuvexTouch> proxy = loopbackProxy<INuvexTouch>(impl);
    EXPECT_EQ(0xfffffffeu, static_cast<uint32_t>(proxy->initialize()));
    EXPECT_EQ(-1, static_cast<int32_t>(proxy->touchWriteNodeFile(-3, 40, "1 2 3")));
    EXPECT_EQ(1, static_cast<int32_t>(proxy->isTouchNodeSupport(2, 41)));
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
    EXPECT_EQ(impl->calls, (std::vector<std::string>{"initialize", "write -3 40 1 2 3",
                                                     "probe 2 41", "read 0 14", "read 0 14"}));
}

TEST(TouchPackage, StubRefusesWhatItCannotServe) {
    sp<FakeTouch> impl = new FakeTouch();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    // Past the last method, and code 0: the base interface's handling.
    expectUnknownCodes(stub, INuvexTouch::descriptor, {5u, 0u});
    // A write request whose string never came: the read error, the service untouched.
    EXPECT_NE(OK, transactRaw(stub, 2, INuvexTouch::descriptor, [](Parcel& data) {
                  data.writeInt32(0);
                  data.writeInt32(1);
              }));
    EXPECT_TRUE(impl->calls.empty());

    // The direct results answer under codes 1 and 4.
    Parcel initialized;
    ASSERT_EQ(OK, transactRaw(
                      stub, 1, INuvexTouch::descriptor, [](Parcel&) {}, &initialized));
    ASSERT_NO_FATAL_FAILURE(expectOkStatus(initialized));
    uint32_t initResult = 0;
    ASSERT_EQ(OK, initialized.readUint32(&initResult));
    EXPECT_EQ(0xfffffffeu, initResult);
    Parcel probed;
    ASSERT_EQ(OK, transactRaw(
                      stub, 4, INuvexTouch::descriptor,
                      [](Parcel& request) {
                          request.writeInt32(7);
                          request.writeInt32(41);
                      },
                      &probed));
    ASSERT_NO_FATAL_FAILURE(expectOkStatus(probed));
    int32_t probeResult = 0;
    ASSERT_EQ(OK, probed.readInt32(&probeResult));
    EXPECT_EQ(1, probeResult);
    EXPECT_EQ(impl->calls, (std::vector<std::string>{"initialize", "probe 7 41"}));
    impl->calls.clear();

    // A read reply carries the status and one string, and nothing more, even when empty.
    Parcel answer;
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
    const hidl_string& text = *static_cast<const hidl_string*>(header);
    ASSERT_EQ(OK, ::android::hardware::readEmbeddedFromParcel(text, answer, handle, 0));
    EXPECT_EQ(0u, text.size());
    EXPECT_EQ(0u, answer.dataAvail());
}

using TouchPackageDeathTest = ::testing::Test;

TEST_F(TouchPackageDeathTest, ReadMustAnswerExactlyOnce) {
    auto serve = [](Answer how) {
        sp<FakeTouch> impl = new FakeTouch();
        impl->how = how;
        sp<INuvexTouch> proxy = loopbackProxy<INuvexTouch>(impl);
        proxy->touchReadNodeFile(0, 1, [](const hidl_string&) {}).isOk();
    };
    expectAnswersExactlyOnce(serve, "vendor.nuvex.hardware.touch@1.0::NuvexTouch",
                             "touchReadNodeFile");
}

}  // namespace
