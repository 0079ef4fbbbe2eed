// The NFC extension package: its table and its scalars at the edges of their ranges.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/nfc/1.0/Testing.h>

#include <string>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::nfc::V1_0::INuvexNfc;

// Checks the NFC interface's table, then calls its three methods through a loopback proxy to see
// that results at the top of their unsigned ranges and an empty string argument arrive unchanged.
// Nfc returns fixed values and keeps the name it was asked about.
TEST(NfcPackage, Table) {
    expectInterface<INuvexNfc>(
        {{"vendor.nuvex.hardware.nfc@1.0::INuvexNfc"},
         {"6c11e0c804890c5a0e42da8735c704f4af132c9c0439b30db24984c5bd61cdf9"},
         {{1, "initialize"}, {2, "getChipVersion"}, {3, "isNfcPackageSupported"}}});
}

struct Nfc : Described<INuvexNfc>::Default {
    // Starts with a text that the test doesn't send, so an empty name that arrived can be told
    // from a call that never did.
    std::string asked = "unset";
    // The highest uint32_t, which a signed 32-bit reading would turn into -1.
    Return<uint32_t> initialize() override { return 4294967295u; }
    Return<uint8_t> getChipVersion() override { return 255; }
    Return<bool> isNfcPackageSupported(const hidl_string& name) override {
        asked = name;
        return true;
    }
};

TEST(NfcPackage, ScalarsCrossTheWire) {
    sp<Nfc> impl = new Nfc();
    sp<INuvexNfc> proxy = loopbackProxy<INuvexNfc>(impl);
    EXPECT_EQ(4294967295u, static_cast<uint32_t>(proxy->initialize()));
    // A signed 8-bit reading of 255 would give -1 and fail here.
    EXPECT_EQ(255, static_cast<uint8_t>(proxy->getChipVersion()));
    EXPECT_TRUE(static_cast<bool>(proxy->isNfcPackageSupported("")));
    EXPECT_EQ("", impl->asked);
}

}  // namespace
