// The post-processing controller against a post-processing service of this process, and the
// feature object with its message thread.

#include <cutils/properties.h>
#include <device/test_root.h>
#include <device/test_support.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <log/log_capture.h>

#include "FakePostproc.h"
#include "MMDisplayFeature.h"
#include "NMMDisplayQcomPostproc.h"

namespace {

using ::android::NMMDisplayQcomPostproc;
using ::android::sp;
using ::vendor::nuvex::hardware::mmdisplayfeature::V1_0::implementation::MMDisplayFeature;
using Mode = FakePostproc::Mode;
using Strings = std::vector<std::string>;

// A device root (for the property) and a post-processing service registered in this process.
struct Device {
    device::TestRoot root;
    sp<FakePostproc> postproc = new FakePostproc();
    // A null svi leaves the property unset instead of writing an empty value.
    explicit Device(const char* svi) {
        if (svi != nullptr) property_set("ro.vendor.display.svi", svi);
        EXPECT_EQ(::android::OK, postproc->registerAsService("default"));
    }
};

TEST(NMMDisplayQcomPostproc, EnableFlagsFollowThePropertyAndTheBuild) {
    const struct {
        const char* svi;
        bool on;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"12abc", true}, {"abc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.svi != nullptr ? c.svi : "unset");
        // The flag is read once, in the controller's constructor, so each case sets the property
        // before creating one.
        Device d(c.svi);
        NMMDisplayQcomPostproc p;
        EXPECT_EQ(c.on, p.mbSVIOn);
        EXPECT_TRUE(p.mbLTMOn);
        EXPECT_FALSE(p.mbADOn);
        EXPECT_FALSE(p.mbFossOn);
        EXPECT_FALSE(p.sendDppsCommand("svi:on"));  // before init: no service
        ASSERT_TRUE(p.init());
        EXPECT_TRUE(p.handleSVIAction(1));
        EXPECT_EQ(c.on ? Strings{"svi:on"} : Strings{}, d.postproc->sent());
        EXPECT_FALSE(p.sendDppsCommand(nullptr));
    }
}

// Traces the stored levels: SVI requests 1, 1, 0 give two commands because the second equals the
// stored 1, while LTM requests 7, 3, 0 give three. A failed command must leave the level as it
// was, which the loop checks for each way of failing.
TEST(NMMDisplayQcomPostproc, SendsOnlyChangesAndRemembersOnlySuccess) {
    Device d("1");
    NMMDisplayQcomPostproc p;
    ASSERT_TRUE(p.init());
    EXPECT_TRUE(p.handleFOSSAction(3));
    EXPECT_TRUE(p.handleADAAction(3));
    EXPECT_TRUE(p.handleSVIAction(1));
    EXPECT_TRUE(p.handleSVIAction(1));
    EXPECT_TRUE(p.handleSVIAction(0));
    EXPECT_TRUE(p.handleLTMAction(7));
    EXPECT_TRUE(p.handleLTMAction(3));  // only equality counts
    EXPECT_TRUE(p.handleLTMAction(0));
    EXPECT_EQ(d.postproc->sent(), (Strings{"svi:on", "svi:off", "Ltm:On:Primary:Auto",
                                           "Ltm:On:Primary:Auto", "Ltm:Off:Primary"}));
    // Neither handler stores its level, although both were called with 3.
    EXPECT_EQ(0u, p.mFossValue);
    EXPECT_EQ(0u, p.mADValue);

    // A failed command, however it fails, keeps the level: the same request sends again.
    for (Mode how : {Mode::kFail, Mode::kNoAnswer, Mode::kTransportError}) {
        d.postproc->clear();
        d.postproc->setMode(how);
        EXPECT_FALSE(p.handleLTMAction(5));
        EXPECT_EQ(0u, p.mLTMValue);
        EXPECT_FALSE(p.handleSVIAction(2));
        EXPECT_EQ(0u, p.mSVIValue);
        d.postproc->setMode(Mode::kOk);
        EXPECT_TRUE(p.handleLTMAction(5));
        EXPECT_EQ(5u, p.mLTMValue);
        // Brings LTM back to 0 for the next round; SVI is still at 0, as its one request here
        // failed.
        EXPECT_TRUE(p.handleLTMAction(0));
        EXPECT_EQ(d.postproc->sent(),
                  (Strings{"Ltm:On:Primary:Auto", "svi:on", "Ltm:On:Primary:Auto", "Ltm:Off:Primary"}));
    }
}

// The feature object with its running message thread.
struct Feature {
    // Has to come before feature: the MMDisplayFeature constructor waits in init() until a service
    // is registered, and this member registers it.
    Device device;
    nuvex::log::LogCapture log{false};
    sp<MMDisplayFeature> feature;
    explicit Feature(const char* svi = "1") : device(svi), feature(new MMDisplayFeature()) {}
    // The running thread holds a reference to its handler, so releasing the feature alone would
    // not end it. This body runs before any member is destroyed, while the service and log still
    // exist.
    ~Feature() { feature->handler()->stopForTest(); }
    bool on(uint32_t bits) { return static_cast<uint32_t>(feature->getFeatureOn(bits)) == 1; }
    size_t count(const std::string& text) {
        size_t n = 0;
        for (const auto& e : log.entries()) n += e.message.find(text) != std::string::npos;
        return n;
    }
    bool logged(const std::string& text) {
        // Polls because the lines come from the message thread, which may act some time after the
        // request returns.
        return device::eventually([&] { return log.contains(text); });
    }
};

// Checks each value on a fresh feature object by the thread's log line, the commands sent and the
// mask. The mask does not depend on the kind being supported: 0x30001 ends in the default case yet
// turns on both 0x10000 and 0x20000, and 0x5 has no upper bits, so nothing turns on.
TEST(MMDisplayFeature, MessageKindsAndTheMask) {
    const struct {
        uint32_t value;
        const char* line;
        Strings commands;
        uint32_t maskOn;   // bits getFeatureOn reports afterwards
        uint32_t maskOff;
    } cases[] = {
        {0x40001, "handleMessage MESSAGESVI", {"svi:on"}, 0x40000, 0},
        {0x40000, "handleMessage MESSAGESVI", {}, 0, 0x40000},
        {0x10002, "handleMessage MESSAGEFOSS", {}, 0x10000, 0},
        {0x20003, "handleMessage MESSAGEAD", {"Ltm:On:Primary:Auto"}, 0x20000, 0},
        {0x80001, "handleMessage MESSAGECABC", {}, 0x80000, 0},
        {0x100001, "handleMessage NMMDREMESSAGE", {}, 0x100000, 0},
        {0x200001, "handleMessage NMMBRIGHTMESSAGE", {}, 0x200000, 0},
        {0x30001, "handleMessage did not support this message", {}, 0x30000, 0},
        {0x400001, "handleMessage did not support this message", {}, 0x400000, 0},
        {0x0005, "handleMessage did not support this message", {}, 0, 0xffff0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Feature f;
        // Only the 0x40000 row gets here; without an earlier level 1 the controller would see 0
        // equal to 0 and send nothing.
        if (c.maskOff != 0 && c.maskOff != 0xffff0000) {
            f.feature->setFeatureValue(c.maskOff | 1, 1, true);  // on first, so off shows
            // Shows that the thread has taken the first request, which the next one would
            // otherwise drop from the queue.
            ASSERT_TRUE(f.logged("svi:on"));
            f.device.postproc->clear();
            f.log.clear();
        }
        EXPECT_TRUE(f.feature->setFeatureValue(c.value, 42, false).isOk());
        EXPECT_TRUE(f.logged(c.line));
        if (c.value == 0x40000) { EXPECT_TRUE(f.logged("svi:off")); }
        if (c.maskOn != 0) { EXPECT_TRUE(f.on(c.maskOn)); }
        if (c.maskOff != 0) { EXPECT_FALSE(f.on(c.maskOff)); }
        EXPECT_FALSE(f.on(0));
        // That row's off command is checked through the log above, so its empty list is not
        // compared.
        if (c.value != 0x40000) {
            EXPECT_TRUE(
                device::eventually([&] { return f.device.postproc->sent() == c.commands; }));
        }
    }
}

TEST(MMDisplayFeature, QueryIgnoresTheLevel) {
    Feature f;
    f.feature->setFeatureValue(0x40001, 1, true);
    EXPECT_TRUE(f.on(0x40000));
    EXPECT_TRUE(f.on(0x40005));
    EXPECT_FALSE(f.on(0x20000));
}

TEST(MMDisplayFeature, WaitingRequestIsDroppedByTheNextOfAnyKind) {
    Feature f;
    f.device.postproc->hold(true);
    f.feature->setFeatureValue(0x40001, 1, true);  // taken by the thread, held in the service
    // Without this wait the next request could remove the first one before the thread took it.
    f.device.postproc->waitEntered(1);
    f.feature->setFeatureValue(0x80001, 1, true);   // waits in the looper...
    f.feature->setFeatureValue(0x200001, 1, true);  // ...and is dropped by this one
    f.device.postproc->hold(false);
    EXPECT_TRUE(f.logged("handleMessage NMMBRIGHTMESSAGE"));
    EXPECT_FALSE(f.log.contains("handleMessage MESSAGECABC"));
    EXPECT_TRUE(f.on(0x40000));
    EXPECT_TRUE(f.on(0x80000));  // the mask keeps the dropped request's bit
    EXPECT_TRUE(f.on(0x200000));
}

TEST(MMDisplayFeature, FailedCommandIsSentAgainOnTheNextEqualRequest) {
    Feature f;
    f.device.postproc->setMode(Mode::kFail);
    f.feature->setFeatureValue(0x40001, 1, true);
    f.device.postproc->waitEntered(1);
    // The fake read its mode under the same lock that counted the command, so the first one still
    // fails.
    f.device.postproc->setMode(Mode::kOk);
    f.feature->setFeatureValue(0x40001, 1, true);
    f.device.postproc->waitEntered(2);
    f.feature->setFeatureValue(0x40001, 1, true);  // now applied: nothing more to send
    // The line is logged before the level comparison, so three entries mean all three requests
    // reached the handler, including the one that sent nothing.
    EXPECT_TRUE(device::eventually([&] { return f.count("mbSVIOn=1, setSVI value=1") == 3; }));
    EXPECT_EQ((Strings{"svi:on", "svi:on"}), f.device.postproc->sent());
}

}  // namespace
