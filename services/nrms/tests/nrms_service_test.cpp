/*
 * Tests the service object through its HIDL interface, where the node tests call the functions
 * below it. The parameterized tests run once for each of two sides, in the process and through a
 * remote proxy, so argument passing and callbacks are covered along with the result. They
 * establish that a method reaches the right node, that writers answer ok even when the write
 * fails, and that readers call back exactly once. The remaining tests cover construction, the
 * package's identity and registration under a name.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <hidl_machinery/testing/PackageTesting.h>
#include <log/log_capture.h>
#include <service_common/testing/Sides.h>

#include <functional>
#include <string>
#include <vector>

#include "NrmsHalService.h"

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::INrmsHalService;
using ::vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation::NrmsHalService;

namespace {

using NrmsService = service_testing::InProcessAndRemote<INrmsHalService, NrmsHalService>;
// Bool() supplies the two sides, and sideName turns the flag into a readable test name.
INSTANTIATE_TEST_SUITE_P(, NrmsService, ::testing::Bool(), service_testing::sideName);

using Call = std::function<Return<void>(const sp<INrmsHalService>&, const hidl_string&)>;

// call hides the differing signatures: writers that take a cluster have it fixed inside the
// lambda, so the loop can pass a value alone.
struct WriteCase {
    const char* name;
    Call call;
    const char* node;
};

// Catches methods wired to the wrong node or row. The indices vary between the rows, so a method
// that ignored its cluster would fail in some of them. The hysteresis writer gets a single number,
// which belongs to the first of its six nodes.
TEST_P(NrmsService, EachWriterReachesItsNode) {
    const std::vector<WriteCase> cases = {
        {"slide boost", [](auto s, auto v) { return s->nrmsWriteSlideBoost(v); },
         "/proc/sys/kernel/slide_boost_enabled"},
        {"input boost", [](auto s, auto v) { return s->nrmsWriteInputBoostFreq(v); },
         "/sys/devices/system/cpu/cpu_boost/input_boost_freq"},
        {"prefer idle", [](auto s, auto v) { return s->nrmsWriteSchedtunePreferIdle(v); },
         "/dev/stune/foreground/schedtune.prefer_idle"},
        {"hysteresis", [](auto s, auto v) { return s->nrmsWriteHwmonHystOpt(v); },
         "/sys/class/devfreq/soc:qcom,cpu-cpu-llcc-bw/bw_hwmon/hist_memory"},
        {"fpsgo", [](auto s, auto v) { return s->nrmsWriteFpsgo(v); },
         "/sys/kernel/fpsgo/common/fpsgo_enable"},
        {"cpu llcc lat max 1", [](auto s, auto v) { return s->nrmsWriteCpuLlccLatMax(1, v); },
         "/sys/class/devfreq/soc:qcom,cpu6-cpu-llcc-lat/max_freq"},
        {"llcc ddr lat max 0", [](auto s, auto v) { return s->nrmsWriteLlccDdrLatMax(0, v); },
         "/sys/class/devfreq/soc:qcom,cpu0-llcc-ddr-lat/max_freq"},
        {"cpu l3 lat max 2", [](auto s, auto v) { return s->nrmsWriteCpuL3LatMax(2, v); },
         "/sys/class/devfreq/18321000.qcom,devfreq-l3:qcom,cpu7-cpu-l3-lat/max_freq"},
        {"latfloor min 1", [](auto s, auto v) { return s->nrmsWriteCpuDdrLatfloorMin(1, v); },
         "/sys/class/devfreq/soc:qcom,cpu6-cpu-ddr-latfloor/min_freq"},
        {"latfloor max 2", [](auto s, auto v) { return s->nrmsWriteCpuDdrLatfloorMax(2, v); },
         "/sys/class/devfreq/soc:qcom,cpu7-cpu-ddr-latfloor/max_freq"},
        {"low power", [](auto s, auto v) { return s->nrmsWriteLowPowerMode(v); },
         "/proc/mcdi/state"},
        {"colocate", [](auto s, auto v) { return s->nrmsWriteSchedtuneColocate(v); },
         "/dev/stune/top-app/schedtune.colocate"},
    };
    sp<INrmsHalService> s = service();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The full tree is there for all cases, but the node under test is emptied, so the
        // comparison sees just the written value and no rest of a longer default.
        device::TestRoot root(/*withTree=*/true);
        ASSERT_TRUE(root.write(c.node, ""));
        EXPECT_TRUE(c.call(s, "1804800").isOk());
        EXPECT_EQ(root.read(c.node), "1804800");
    }
}

// Goes through a missing node, a refused empty value, six missing hysteresis nodes and a cluster
// past a two-node row. None of these may turn into a failed call; the log lines checked at the end
// are the sole trace.
TEST_P(NrmsService, WritersAnswerOkWhateverHappensToTheNode) {
    sp<INrmsHalService> s = service();
    device::TestRoot root;  // no nodes at all
    nuvex::log::LogCapture cap(false);
    EXPECT_TRUE(s->nrmsWriteSlideBoost("1").isOk());
    EXPECT_TRUE(s->nrmsWriteFpsgo("").isOk());
    EXPECT_TRUE(s->nrmsWriteHwmonHystOpt("1 2 3 4 5 6").isOk());
    EXPECT_TRUE(s->nrmsWriteCpuLlccLatMax(2, "1").isOk());
    EXPECT_TRUE(cap.contains("open /proc/sys/kernel/slide_boost_enabled failed("));
    EXPECT_TRUE(cap.contains("stingValue is empty"));
    EXPECT_TRUE(cap.contains("invalid cluster 2 ."));
}

using Read = std::function<Return<void>(const sp<INrmsHalService>&,
                                        std::function<void(const hidl_string&)>)>;

// A HIDL method that returns data must run its callback exactly once, also when there is nothing
// to deliver. The cases take the successful path, the refused index and the failed open.
TEST_P(NrmsService, ReadersAnswerOnceOnEveryPath) {
    Read ddr = [](auto s, auto cb) { return s->nrmsReadDdrAvailFreq(1, cb); };
    Read gpu = [](auto s, auto cb) { return s->nrmsReadGpuFreq(3, cb); };
    Read badCluster = [](auto s, auto cb) { return s->nrmsReadDdrAvailFreq(2, cb); };
    Read badPos = [](auto s, auto cb) { return s->nrmsReadGpuFreq(-1, cb); };
    // The expected texts with a tree are the contents that TestRoot provides, line end included.
    // The last case drops the tree to make the open itself fail.
    struct Case {
        const char* name;
        Read read;
        bool withTree;
        std::string expected;
    } cases[] = {
        {"cpu4 available frequencies", ddr, true,
         "762 1144 1720 2086 2597 2929 3879 5161 5931 6881 \n"},
        {"gpu current frequency", gpu, true, "315000000\n"},
        {"cluster outside the row", badCluster, true, ""},
        {"pos outside the row", badPos, true, ""},
        {"missing node", gpu, false, ""},
    };
    sp<INrmsHalService> s = service();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device::TestRoot root(c.withTree);
        // Counted separately from the text, because a missing callback would also leave an empty
        // string and so look like a correct empty answer.
        int calls = 0;
        std::string got;
        Return<void> ret = c.read(s, [&](const hidl_string& text) {
            ++calls;
            got = text;
        });
        EXPECT_TRUE(ret.isOk());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(NrmsServiceObject, ConstructionIsLogged) {
    // The capture must start before the object is created, since the line is logged during
    // construction.
    nuvex::log::LogCapture cap(false);
    sp<INrmsHalService> s = new NrmsHalService();
    ASSERT_EQ(cap.entries().size(), 1u);
    EXPECT_EQ(cap.entries()[0].tag, "NRMS_HAL");
    EXPECT_EQ(cap.entries()[0].message, "new NrmsHalService.");
    // An object made directly with new is the implementation itself, not a proxy.
    EXPECT_FALSE(s->isRemote());
}

// Checks the interface's full name and its hash against fixed values, so a change to the interface
// definition shows up here.
TEST(NrmsPackage, IdentityThroughTheWire) {
    sp<INrmsHalService> impl = new NrmsHalService();
    hidl_package_testing::expectIdentityOnEverySide<INrmsHalService>(
        impl, "vendor.nuvex.hardware.nrms.nrmsHalService@1.0::INrmsHalService",
        "4a1f77203adf33ca5009098663c2b0a556a3538ca6ff1b91b83813b384f72010");
}

}  // namespace

namespace {

// Lookup within the registering process gives back the same object, as the comparison shows. The
// proxy is therefore made by hand, to send the call through the remote path.
TEST(NrmsRegistration, RegisteredServiceAnswersRemoteCalls) {
    sp<INrmsHalService> service = new NrmsHalService();
    ASSERT_EQ(service->registerAsService("default"), ::android::OK);
    sp<INrmsHalService> found = INrmsHalService::getService("default");
    ASSERT_EQ(found, service);
    sp<INrmsHalService> proxy = loopbackProxy<INrmsHalService>(found);
    ASSERT_NE(proxy, nullptr);
    // Created after the registration, which works because the service opens its nodes anew on each
    // call and keeps none open.
    device::TestRoot root(/*withTree=*/true);
    std::string text;
    EXPECT_TRUE(proxy->nrmsReadGpuFreq(2, [&](const hidl_string& t) { text = t; }).isOk());
    EXPECT_EQ(text, "840000000\n");
}

}  // namespace
