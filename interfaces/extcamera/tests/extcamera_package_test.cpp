// The extended camera package: flat records, enums passed through unchanged, and the oneway
// callback interface behind the passthrough wrapper's queue.

#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/extcamera/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::android::hardware::details::wrapPassthrough;
namespace ext = ::vendor::nuvex::hardware::extcamera::V1_0;
using ext::ClientRole;
using ext::IExtCamera;
using ext::IExtCameraCallback;
using ext::RequestedBufferInfo;
using ext::ServiceStatus;
using ext::StreamInfo;

// Pins both camera interfaces and their record layouts, then follows records, enums and callbacks
// to the implementation. Camera reduces a stream record to a sum and keeps the role and callback
// it was given, while Callback notes its calls as text. The loopback proxy carries the stream
// record, a direct proxy shows the callback's own pointer arriving, and the passthrough wrapper
// substitutes a callback that queues calls. Because those calls run later, the last test goes
// through the call log before it looks at what the callback saw.
TEST(ExtCameraPackage, Table) {
    expectInterface<IExtCamera>(
        {{"vendor.nuvex.hardware.extcamera@1.0::IExtCamera"},
         {"23697a1530688c82107e8880f7b3afa6e89b1d9a5840136c66d79add50af69a9"},
         {{1, "init"},
          {2, "setRequestedBufferInfo"},
          {3, "setRequestedAudioInfo"},
          {4, "setStreamInfo"},
          {5, "stop"},
          {6, "setCallback"}}});
    expectInterface<IExtCameraCallback>(
        {{"vendor.nuvex.hardware.extcamera@1.0::IExtCameraCallback"},
         {"a2cdab60c408deb280d2dead2ff3cb5623c175228eb2f232c90eadb9e4e8547b"},
         {{1, "onRequestedBufferInfo"},
          {2, "onRequestedAudioInfo"},
          {3, "onServiceStatusChanged"}}});
    // The entries give name, size, alignment and field offsets. StreamInfo is one array of 23
    // four-byte values, hence 23 * 4 = 92 bytes.
    expectRecordLayouts(ext::hidl_testing::recordLayouts(),
                        {{"RequestedBufferInfo",
                          16,
                          4,
                          {{"width", 0}, {"height", 4}, {"format", 8}, {"count", 12}}},
                         {"RequestedAudioInfo",
                          16,
                          4,
                          {{"sampleRate", 0}, {"channels", 4}, {"format", 8}, {"frameSize", 12}}},
                         {"StreamInfo", 92, 4, {{"values", 0}}}});
}

struct Camera : Described<IExtCamera>::Default {
    uint32_t role = 0;
    sp<IExtCameraCallback> callback;
    // Folds the array into one number, so a single return value shows that the elements arrived.
    Return<uint32_t> setStreamInfo(const StreamInfo& info) override {
        uint32_t sum = 0;
        for (size_t i = 0; i < 23; ++i) sum += info.values[i];
        return sum;
    }
    // Stores and returns the role as a plain number, so a value without a name in the enum can be
    // checked too. A null callback releases the one held before.
    Return<uint32_t> setCallback(ClientRole r, const sp<IExtCameraCallback>& cb) override {
        role = static_cast<uint32_t>(r);
        callback = cb;
        return role;
    }
};

struct Callback : Described<IExtCameraCallback>::Default {
    std::vector<std::string> seen;
    Return<void> onRequestedBufferInfo(const RequestedBufferInfo& info) override {
        // The text is added before the call is recorded. A test that has seen the log entry can
        // then rely on the text being there; reversing the two steps would break that.
        seen.push_back(std::to_string(info.width) + "x" + std::to_string(info.height));
        _hidl_log.record("onRequestedBufferInfo");
        return Void();
    }
    Return<void> onServiceStatusChanged(ServiceStatus status) override {
        // Printed as a number so that a status without a name, such as 77, still shows.
        seen.push_back("status " + std::to_string(static_cast<uint32_t>(status)));
        _hidl_log.record("onServiceStatusChanged");
        return Void();
    }
};

TEST(ExtCameraPackage, RecordsAndEnumsCrossUnchanged) {
    sp<Camera> impl = new Camera();
    sp<IExtCamera> proxy = loopbackProxy<IExtCamera>(impl);
    StreamInfo info{};
    for (uint32_t i = 0; i < 23; ++i) info.values[i] = i + 1;
    // The values are 1 to 23, and 23 * 24 / 2 = 276.
    EXPECT_EQ(276u, static_cast<uint32_t>(proxy->setStreamInfo(info)));
    sp<Callback> callback = new Callback();
    // Switches to the direct proxy, which passes the callback pointer as it is; the equality check
    // below depends on that.
    proxy = directProxy<IExtCamera>(impl);
    // Has all 32 bits set, so a narrower or range-checked enum on the way would change it.
    EXPECT_EQ(0xFFFFFFFFu, static_cast<uint32_t>(
                               proxy->setCallback(static_cast<ClientRole>(0xFFFFFFFFu), callback)));
    EXPECT_EQ(callback.get(), impl->callback.get());
    EXPECT_EQ(0u, static_cast<uint32_t>(proxy->setCallback(ClientRole::PREVIEW, nullptr)));
    EXPECT_EQ(nullptr, impl->callback.get());
}

TEST(ExtCameraPackage, WrappedCallbackCopiesAndKeepsOrder) {
    sp<Callback> callback = new Callback();
    sp<Camera> impl = new Camera();
    sp<IExtCamera> wrapper = IExtCamera::castFrom(wrapPassthrough<IExtCamera>(impl));
    ASSERT_NE(nullptr, wrapper.get());
    EXPECT_EQ(1u, static_cast<uint32_t>(wrapper->setCallback(ClientRole::RECORDER, callback)));
    ASSERT_NE(nullptr, impl->callback.get());
    // The implementation must hold the wrapper's object and not the client's, since the queue sits
    // in that object.
    EXPECT_NE(callback.get(), impl->callback.get());
    {
        // The block ends this record's life straight after the call, so a queued call that kept a
        // reference would be left with a dead object.
        RequestedBufferInfo info{640, 480, 1, 2};
        EXPECT_TRUE(impl->callback->onRequestedBufferInfo(info).isOk());
        info.width = 1;  // the queued call holds its own copy
    }
    EXPECT_TRUE(impl->callback->onServiceStatusChanged(static_cast<ServiceStatus>(77)).isOk());
    EXPECT_TRUE(impl->callback->onRequestedBufferInfo({1920, 1080, 0, 0}).isOk());
    // Has to come before seen is read, because the three calls above return without waiting for
    // the client's callback to run.
    callback->_hidl_log.calls(3);
    // The order must match the calls although two different methods were used, and the first entry
    // must show 640 and not the later width of 1.
    EXPECT_EQ(callback->seen, (std::vector<std::string>{"640x480", "status 77", "1920x1080"}));
}

}  // namespace
