#include <device/test_root.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <log/log.h>
#include <log/log_capture.h>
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

constexpr int32_t kOpenFailed = static_cast<int32_t>(0x80000000u);

class RpmhService : public ::testing::TestWithParam<bool> {
  protected:
    sp<IRpmh> service() {
        sp<IRpmh> impl = new Rpmh();
        if (!GetParam()) return impl;
        sp<IRpmh> proxy = loopbackProxy<IRpmh>(impl);
        EXPECT_NE(proxy, nullptr);
        EXPECT_TRUE(proxy->isRemote());
        return proxy;
    }
};

INSTANTIATE_TEST_SUITE_P(, RpmhService, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Remote" : "InProcess"; });

using Result = std::function<void(int32_t, const hidl_string&)>;
using Call = std::function<Return<void>(const sp<IRpmh>&, Result)>;

struct Answer {
    int calls = 0;
    int32_t count = 0;
    std::string text;
};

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
        device::TestRoot root;
        std::string content = std::string(c.name) + "\n1\n";
        ASSERT_TRUE(root.write(c.node, content));
        Answer a = ask(s, c.call);
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.count, static_cast<int32_t>(content.size()));
        EXPECT_EQ(a.text, std::string(c.name) + ",1,");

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
    struct Case {
        const char* name;
        std::string path;
        int32_t count;
        std::string text;
    } cases[] = {
        {"regular file", root.host("/data/report"), 3, "x,y"},
        {"directory", root.dir(), static_cast<int32_t>(0x80000002u), ""},
        {"empty path", "", kOpenFailed, ""},
        {"fifo without writer", fifo, 0, ""},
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
        sp<IRpmh> s = new Rpmh();
        EXPECT_FALSE(s->isRemote());
    }
    auto entries = cap.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Rpmh test");
    EXPECT_EQ(entries[1].message, "exit Rpmh here");
    for (const auto& e : entries) {
        EXPECT_EQ(e.priority, ANDROID_LOG_DEBUG);
        EXPECT_EQ(e.tag, "");
    }
}

TEST(RpmhPackage, IdentityThroughTheWire) {
    sp<IRpmh> proxy = loopbackProxy<IRpmh>(new Rpmh());
    ASSERT_NE(proxy, nullptr);
    const std::string descriptor = "vendor.nuvex.hardware.rpmh@1.0::IRpmh";
    EXPECT_EQ(std::string(IRpmh::descriptor), descriptor);
    int calls = 0;
    proxy->interfaceChain([&](const auto& chain) {
        ++calls;
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], descriptor);
        EXPECT_EQ(chain[1], "android.hidl.base@1.0::IBase");
    });
    proxy->getHashChain([&](const auto& hashes) {
        ++calls;
        ASSERT_EQ(hashes.size(), 2u);
        const uint8_t* own = hashes[0].data();
        EXPECT_EQ(std::vector<uint8_t>(own, own + 4),
                  (std::vector<uint8_t>{0x4c, 0x59, 0xb4, 0x90}));
        EXPECT_EQ(own[31], 0x10);
    });
    EXPECT_EQ(calls, 2);
}

}  // namespace

namespace {

TEST(RpmhRegistration, RegisteredServiceAnswersRemoteCalls) {
    sp<IRpmh> service = new Rpmh();
    ASSERT_EQ(service->registerAsService("default"), ::android::OK);
    sp<IRpmh> found = IRpmh::getService("default");
    ASSERT_EQ(found, service);
    sp<IRpmh> proxy = loopbackProxy<IRpmh>(found);
    ASSERT_NE(proxy, nullptr);
    device::TestRoot root(/*withTree=*/true);
    Answer a = ask(proxy, [](auto s, auto cb) { return s->getWcnInfo(cb); });
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.text, "WLAN_RX 42,WLAN_TIMER 11,");
}

}  // namespace
