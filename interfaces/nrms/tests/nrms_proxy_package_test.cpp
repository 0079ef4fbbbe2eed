// The resource manager's proxy package: its table, record layouts, and records with strings
// crossing the wire, also through the passthrough wrapper's queue.

#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/nrms/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::android::hardware::details::wrapPassthrough;
namespace nrms = ::vendor::nuvex::hardware::nrms::V1_0;
using nrms::INrmsHalProxy;
using nrms::NrmsHalNotifyParam;
using nrms::NrmsHalSaParam;

// Checks the table and record layouts of the proxy package, then sends strings, records and a
// 64-bit id to a Proxy through the loopback and through the passthrough wrapper. Proxy notes what
// it received as text in seen and adds a record to _hidl_log. The wrapper may still hold queued
// calls when the caller goes on, so the test waits for the log's count before it reads seen. Both
// routes must give the same text.
TEST(NrmsProxyPackage, Table) {
    expectInterface<INrmsHalProxy>(
        {{"vendor.nuvex.hardware.nrms@1.0::INrmsHalProxy"},
         {"aa859a84f80aa37707d6043aae6e8cfbda2a5233ae586179259708aa5499eb62"},
         {{1, "checkAccessPermission"},
          {2, "nrmsSetSceneAction"},
          {3, "nrmsClrSceneAction"},
          {4, "nrmsSetNotification"}}});
    // Sizes follow from 16-byte strings and 8-byte alignment. In NrmsHalSaParam two strings fill 0
    // to 32, the int64 ends at 40 and two int32 fields reach 48. In NrmsHalNotifyParam five 4-byte
    // fields end at 20, so extra is moved up to 24 and ends at 40.
    expectRecordLayouts(
        nrms::hidl_testing::recordLayouts(),
        {{"NrmsHalSaParam",
          48,
          8,
          {{"scene", 0}, {"action", 16}, {"timeoutMs", 32}, {"uid", 40}, {"pid", 44}}},
         {"NrmsHalNotifyParam",
          40,
          8,
          {{"type", 0}, {"uid", 4}, {"pid", 8}, {"state", 12}, {"value", 16}, {"extra", 24}}}});
}

struct Proxy : Described<INrmsHalProxy>::Default {
    std::vector<std::string> seen;
    Return<int32_t> checkAccessPermission(const hidl_string& caller) override {
        // The result depends on the argument, so -1 shows that an empty caller arrived empty.
        return caller == "" ? -1 : 1;
    }
    Return<void> nrmsSetSceneAction(const hidl_string& caller, const NrmsHalSaParam& p) override {
        // The text is added before the log record. A test that has waited for the record can then
        // read seen without missing this line.
        seen.push_back(std::string(caller) + " [" + std::string(p.scene) + "][" +
                       std::string(p.action) + "] " + std::to_string(p.timeoutMs) + " " +
                       std::to_string(p.uid) + " " + std::to_string(p.pid));
        _hidl_log.record("nrmsSetSceneAction");
        return Void();
    }
    Return<void> nrmsClrSceneAction(const hidl_string& caller, int64_t id) override {
        seen.push_back(std::string(caller) + " clear " + std::to_string(id));
        _hidl_log.record("nrmsClrSceneAction");
        return Void();
    }
    Return<void> nrmsSetNotification(const hidl_string& caller,
                                     const NrmsHalNotifyParam& p) override {
        // Shows type, value and extra. The uid, pid and state fields are left out of the text, so
        // the comparison below doesn't cover them.
        seen.push_back(std::string(caller) + " notify " + std::to_string(p.type) + " " +
                       std::to_string(p.value) + " [" + std::string(p.extra) + "]");
        _hidl_log.record("nrmsSetNotification");
        return Void();
    }
};

TEST(NrmsProxyPackage, RecordsWithStringsCrossTheWireAndTheQueue) {
    for (bool passthrough : {false, true}) {
        SCOPED_TRACE(passthrough ? "wrapper" : "proxy");
        // A new implementation for each route, so both seen and the log's count start from
        // nothing.
        sp<Proxy> impl = new Proxy();
        sp<INrmsHalProxy> side = loopbackProxy<INrmsHalProxy>(impl);
        // Replaces the loopback proxy, so from here on the calls go through the wrapper to the
        // same implementation.
        if (passthrough) side = INrmsHalProxy::castFrom(wrapPassthrough<INrmsHalProxy>(impl));
        ASSERT_NE(nullptr, side.get());
        // This call returns its value directly and adds no log record, which is why the wait below
        // is for 3 calls and not 4.
        EXPECT_EQ(-1, static_cast<int32_t>(side->checkAccessPermission("")));
        {
            // The wrapper copies its arguments: the caller's records may go at once.
            NrmsHalSaParam scene{"game", "", -9000000000LL, -1, 7};
            // The timeout lies beyond the 32-bit range, so a narrowed field would print another
            // number. The empty action must show up as "[]".
            EXPECT_TRUE(side->nrmsSetSceneAction("app", scene).isOk());
            NrmsHalNotifyParam note{3, 1, 2, 4, -5, "extra text"};
            EXPECT_TRUE(side->nrmsSetNotification("", note).isOk());
        }
        // The lowest int64_t checks that the id keeps its sign and full width.
        EXPECT_TRUE(side->nrmsClrSceneAction("app", INT64_MIN).isOk());
        impl->_hidl_log.calls(3);
        // The second line starts with a space because its caller is empty.
        EXPECT_EQ(impl->seen, (std::vector<std::string>{"app [game][] -9000000000 -1 7",
                                                        " notify 3 -5 [extra text]",
                                                        "app clear " + std::to_string(INT64_MIN)}));
    }
}

}  // namespace
