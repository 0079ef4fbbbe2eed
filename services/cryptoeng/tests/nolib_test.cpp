// A process where "liboemcrypto.so" and "libDxHdcp.so" cannot be opened.

#include <log/log_capture.h>

#include "cryptoeng_fixture.h"

namespace {

using namespace cryptoeng_testing;

// With neither library loadable, both Widevine commands have to answer failure, and both HDCP
// commands have to answer nothing at all.
TEST_F(CryptoengTest, WithoutTheVendorLibrariesProvisioningFails) {
    nuvex::log::LogCapture log(false);
    // A known value is planted first, so reading it back shows that neither command 9 nor command
    // 10 set the property.
    ASSERT_EQ(0, property_set("sys.vosk.bsp.drm.widevine.info", "untouched"));
    // The five bytes are the flag 1 in little-endian order, then an empty message and its closing
    // zero.
    EXPECT_EQ(Bytes({1, 0, 0, 0, 0}), invoke(cat({le(9), text(std::string(300, 'a'))})));
    EXPECT_EQ(Bytes({1, 0, 0, 0, 0}), invoke(le(10)));
    char v[PROPERTY_VALUE_MAX];
    property_get("sys.vosk.bsp.drm.widevine.info", v, "");
    EXPECT_STREQ("untouched", v);
    EXPECT_TRUE(log.contains("cryptoeng_hidl, Fail to load liboemcrypto.so file --["));

    // The marker already reads as provisioned and a key file exists, so the empty answers below
    // come from the failed load and not from missing data.
    ASSERT_TRUE(root.write("/mnt/vendor/persist/data/hdcp_status", std::string("10\0\0\0\0\0\0", 8)));
    ASSERT_TRUE(root.write("/data/vendor_de/rpmb_status/.lii/hdcpkey", "sealed"));
    EXPECT_EQ(Bytes{}, invoke(le(51)));
    EXPECT_EQ(Bytes{}, invoke(le(52)));
    EXPECT_TRUE(log.contains("HdcpKeyboxCmds Fail to load libDxHdcp.so ["));
}

}  // namespace
