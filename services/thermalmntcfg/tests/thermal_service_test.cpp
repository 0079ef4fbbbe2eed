/*
 * Tests the thermal interface as its callers see it. The parameterized tests run the same checks
 * on an in-process object and on a remote one, so both must give equal answers. Separate tests
 * check the interface's identity over the wire and that a registered service can be found by name
 * and called through a proxy. Tests that need the flash node write it under a test root, which the
 * service code reads in this same process.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <hidl_machinery/testing/PackageTesting.h>
#include <service_common/testing/Sides.h>

#include <string>
#include <vector>

#include "ThermalMntCfg.h"

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::IThermalMntCfg;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::ThermalMinitorConfig;
using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation::ThermalMntCfg;

namespace {

using ThermalService = service_testing::InProcessAndRemote<IThermalMntCfg, ThermalMntCfg>;
// The boolean picks the side, so each TEST_P in this suite runs twice.
INSTANTIATE_TEST_SUITE_P(, ThermalService, ::testing::Bool(), service_testing::sideName);

TEST_P(ThermalService, ZoneTableInOrderOnEveryCall) {
    sp<IThermalMntCfg> s = service();
    struct Row {
        std::string zone;
        int32_t high;
        int32_t low;
    };
    // These rows repeat kThermalZones by value and in order, so a change to that table must be
    // made here too.
    const std::vector<Row> expected = {{"ddr-usr", 55, 50},
                                       {"gpuss-0-usr", 550, 500},
                                       {"cpu-0-0-usr", 550, 500},
                                       {"cpu-1-0-usr", 550, 500}};
    // The second round shows that a call leaves nothing behind that alters the next answer.
    for (int round = 0; round < 2; ++round) {
        int calls = 0;
        EXPECT_TRUE(s->getThermalCfg([&](const hidl_vec<ThermalMinitorConfig>& cfg) {
                         ++calls;
                         // A failed ASSERT leaves only the lambda. That is enough to keep the loop
                         // from indexing past the end of expected.
                         ASSERT_EQ(cfg.size(), expected.size());
                         for (size_t i = 0; i < cfg.size(); ++i) {
                             EXPECT_EQ(cfg[i].zoneName, expected[i].zone);
                             EXPECT_EQ(cfg[i].highThreshold, expected[i].high);
                             EXPECT_EQ(cfg[i].lowThreshold, expected[i].low);
                         }
                     }).isOk());
        // The callback has run by the time the call returns. A count of 0 would mean that the
        // checks inside it were skipped.
        EXPECT_EQ(calls, 1);
    }
}

TEST_P(ThermalService, ZoneNames) {
    sp<IThermalMntCfg> s = service();
    int calls = 0;
    EXPECT_TRUE(s->getPmtCfg([&](const hidl_vec<hidl_string>& zones) {
                     ++calls;
                     ASSERT_EQ(zones.size(), 2u);
                     EXPECT_EQ(zones[0], "cpu-0-0-usr");
                     EXPECT_EQ(zones[1], "cpu-1-0-usr");
                 }).isOk());
    EXPECT_EQ(calls, 1);
}

TEST_P(ThermalService, CameraStatus) {
    sp<IThermalMntCfg> s = service();
    struct Case {
        const char* content;  // nullptr: no node
        int32_t expected;
    } cases[] = {{"5\n", 1}, {"0\n", 0}, {nullptr, 0}};
    // The service is older than each root, yet it sees the new content because the node is opened
    // on every call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "missing");
        device::TestRoot root;
        if (c.content) {
            ASSERT_TRUE(root.write("/proc/qcom_flash", c.content));
        }
        auto ret = s->getCameraStatus();
        // This comes before the conversion below, since taking the value of a Return that holds a
        // transport error aborts the process.
        ASSERT_TRUE(ret.isOk());
        EXPECT_EQ(static_cast<int32_t>(ret), c.expected);
    }
}

TEST(ThermalPackage, IdentityThroughTheWire) {
    sp<IThermalMntCfg> impl = new ThermalMntCfg();
    hidl_package_testing::expectIdentityOnEverySide<IThermalMntCfg>(
        impl, "vendor.nuvex.hardware.thermalmntcfg@1.0::IThermalMntCfg",
        "a8a8cdb8a1164dd21906e098d846970709ad24eb5f2a211c0990c23dba5dd78f");
    // The hidl_string takes 16 bytes and the two thresholds 4 each, which makes 24. Both sides of
    // a call rely on this layout.
    EXPECT_EQ(sizeof(ThermalMinitorConfig), 24u);
}

}  // namespace

namespace {

using ::vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation::registerThermalMntCfgService;

TEST(ThermalRegistration, RegisteredServiceAnswersRemoteCalls) {
    ASSERT_EQ(registerThermalMntCfgService(), ::android::OK);
    // The runtime holds the object: the registration function kept no reference of its own.
    sp<IThermalMntCfg> found = IThermalMntCfg::getService("default");
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->isRemote());
    // Within one process the lookup gives the object itself, so a proxy is put in front of it to
    // make the calls below pass through the wire format.
    sp<IThermalMntCfg> proxy = loopbackProxy<IThermalMntCfg>(found);
    ASSERT_NE(proxy, nullptr);
    size_t zones = 0;
    EXPECT_TRUE(proxy->getThermalCfg([&](const auto& cfg) { zones = cfg.size(); }).isOk());
    EXPECT_EQ(zones, 4u);
    device::TestRoot root;
    ASSERT_TRUE(root.write("/proc/qcom_flash", "5\n"));
    EXPECT_EQ(static_cast<int32_t>(proxy->getCameraStatus()), 1);
}

}  // namespace
