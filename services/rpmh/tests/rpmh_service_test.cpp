/*
 * Checks the Rpmh object through its interface: which node each operation reads, what getProcInfo
 * answers for awkward paths, what the object logs over its lifetime, its identity, and a
 * registered service called through a proxy. The RpmhService tests run once for each value of a
 * bool parameter and get the object to call from service(). Most checks go through ask, which
 * turns one callback-style call into an Answer that can be compared. The node contents come from a
 * TestRoot made before the call.
 */
#include <device/test_root.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <hidl_machinery/testing/PackageTesting.h>
#include <log/log.h>
#include <log/log_capture.h>
#include <service_common/testing/Sides.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Rpmh.h"

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::rpmh::V1_0::IRpmh;
using ::vendor::nuvex::hardware::rpmh::V1_0::implementation::Rpmh;

namespace {

// Written out as the number a client receives instead of taken from the node reader's header, so a
// changed constant there makes these tests fail.
constexpr int32_t kOpenFailed = static_cast<int32_t>(0x80000000u);

using RpmhService = service_testing::InProcessAndRemote<IRpmh, Rpmh>;
INSTANTIATE_TEST_SUITE_P(, RpmhService, ::testing::Bool(), service_testing::sideName);

using Result = std::function<void(int32_t, const hidl_string&)>;
using Call = std::function<Return<void>(const sp<IRpmh>&, Result)>;

// What one call delivered; calls tells a callback that never ran from one that ran with a count of
// 0.
struct Answer {
    int calls = 0;
    int32_t count = 0;
    std::string text;
};

// The callback writes into a local through a reference, which works because the operation runs it
// before returning. The status must be ok even when the node could not be read, since that failure
// is carried in the count.
Answer ask(const sp<IRpmh>& s, const Call& call) {
    Answer a;
    Return<void> ret = call(s, [&](int32_t count, const hidl_string& text) {
        ++a.calls;
        a.count = count;
        a.text = text;
    });
    EXPECT_TRUE(ret.isOk());
    return a;
}

// Each node is filled with the operation's own name, so an answer shows which file was read. For
// getRpmStats the content is 11 + 3 = 14 bytes and the text "getRpmStats,1,". The first two
// operations share one node.
TEST_P(RpmhService, EachOperationReadsItsNode) {
    struct Case {
        const char* name;
        Call call;
        const char* node;
    } cases[] = {
        {"getRpmStats", [](auto s, auto cb) { return s->getRpmStats(cb); },
         "/sys/power/rpmh_stats/vosk_rpmh_master_stats"},
        {"getRpmMasterStats", [](auto s, auto cb) { return s->getRpmMasterStats(cb); },
         "/sys/power/rpmh_stats/vosk_rpmh_master_stats"},
        {"getMpssStastics", [](auto s, auto cb) { return s->getMpssStastics(cb); },
         "/proc/rpmh_modem/sleepinfo"},
        {"getKernelWakelockTime", [](auto s, auto cb) { return s->getKernelWakelockTime(cb); },
         "/sys/kernel/wakelock_profiler/kernel_time"},
        {"getKernelWakelockSource", [](auto s, auto cb) { return s->getKernelWakelockSource(cb); },
         "/sys/kernel/wakelock_profiler/active_max"},
        {"getAPWakelockSource", [](auto s, auto cb) { return s->getAPWakelockSource(cb); },
         "/sys/kernel/wakelock_profiler/ap_resume_reason_stastics"},
        {"getWakeStasticsReset", [](auto s, auto cb) { return s->getWakeStasticsReset(cb); },
         "/sys/kernel/wakelock_profiler/wakeup_stastisc_reset"},
        {"getModemInfo", [](auto s, auto cb) { return s->getModemInfo(cb); },
         "/sys/kernel/wakelock_profiler/modem_resume_reason_stastics"},
        {"getWcnInfo", [](auto s, auto cb) { return s->getWcnInfo(cb); },
         "/sys/kernel/wakelock_profiler/wcn_resume_reason_stastics"},
    };
    sp<IRpmh> s = service();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case holds only that case's node, so an operation that reads another
        // node fails to open it. The service object stays the same throughout.
        device::TestRoot root;
        std::string content = std::string(c.name) + "\n1\n";
        ASSERT_TRUE(root.write(c.node, content));
        Answer a = ask(s, c.call);
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.count, static_cast<int32_t>(content.size()));
        EXPECT_EQ(a.text, std::string(c.name) + ",1,");

        // The same object must now report the failed open, which shows that it kept nothing from
        // the first answer.
        ASSERT_TRUE(root.remove(c.node));
        a = ask(s, c.call);
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.count, kOpenFailed);
        EXPECT_EQ(a.text, "");
    }
}

TEST_P(RpmhService, ProcInfoReadsTheCallersPath) {
    sp<IRpmh> s = service();
    device::TestRoot root;
    ASSERT_TRUE(root.write("/data/report", "x\ny"));
    std::string fifo = root.host("/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The rows tell the outcomes apart: a directory opens but does not read, an empty path does
    // not open, and a FIFO without a writer reads as 0 bytes, which is no failure. The host path
    // fails because it is looked up again beneath the device root, where it does not exist.
    struct Case {
        const char* name;
        std::string path;
        int32_t count;
        std::string text;
    } cases[] = {
        {"regular file", "/data/report", 3, "x,y"},
        {"directory", "/data", static_cast<int32_t>(0x80000002u), ""},
        {"empty path", "", kOpenFailed, ""},
        {"fifo without writer", "/fifo", 0, ""},
        {"host path", root.host("/data/report"), kOpenFailed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = ask(s, [&](auto svc, auto cb) { return svc->getProcInfo(c.path, cb); });
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.count, c.count);
        EXPECT_EQ(a.text, c.text);
    }
}

TEST(RpmhObject, LifetimeIsLoggedWithoutTag) {
    nuvex::log::LogCapture cap(false);
    {
        // The inner block holds the only reference, so its end destroys the object and the
        // destructor's line is captured before the entries are read.
        sp<IRpmh> s = new Rpmh();
        EXPECT_FALSE(s->isRemote());
    }
    auto entries = cap.entries();
    // Exactly two lines, one from the constructor and one from the destructor, in that order.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Rpmh test");
    EXPECT_EQ(entries[1].message, "exit Rpmh here");
    for (const auto& e : entries) {
        EXPECT_EQ(e.priority, ANDROID_LOG_DEBUG);
        EXPECT_EQ(e.tag, "");
    }
}

TEST(RpmhPackage, IdentityThroughTheWire) {
    sp<IRpmh> impl = new Rpmh();
    // The expected identity is spelled out here and not taken from IRpmh, so a change to the
    // interface's identity shows up as a failure.
    hidl_package_testing::expectIdentityOnEverySide<IRpmh>(
        impl, "vendor.nuvex.hardware.rpmh@1.0::IRpmh",
        "4c59b490669ba90227f9bb90d78a5410334d7db098a9ab885a7c201de11b0010");
}

}  // namespace

namespace {

TEST(RpmhRegistration, RegisteredServiceAnswersRemoteCalls) {
    sp<IRpmh> service = new Rpmh();
    ASSERT_EQ(service->registerAsService("default"), ::android::OK);
    sp<IRpmh> found = IRpmh::getService("default");
    // The lookup gives back the very object that was registered, so a call on it would be a plain
    // local one; the proxy below is what makes the call take the remote path.
    ASSERT_EQ(found, service);
    sp<IRpmh> proxy = loopbackProxy<IRpmh>(found);
    ASSERT_NE(proxy, nullptr);
    // The tree may come after the registration, because the node is opened only when the call
    // arrives.
    device::TestRoot root(/*withTree=*/true);
    Answer a = ask(proxy, [](auto s, auto cb) { return s->getWcnInfo(cb); });
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.text, "WLAN_RX 42,WLAN_TIMER 11,");
}

}  // namespace
