// The FeliCa package: its table, values crossing the wire, a raw reply and a short request
// refused.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/felica/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::OK;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::felica::V1_0::FelicaStatus;
using ::vendor::nuvex::hardware::felica::V1_0::IFelicaDevice;

using Bytes = std::vector<uint8_t>;

// Pins the FeliCa interface, then checks it from two sides. Through a loopback proxy, values are
// set and read back from FakeFelica, which keeps one byte store shared by its key setter and its
// three vector getters and logs its calls in seen. Through the bare binder stub, hand-made
// transactions show how a request lacking its argument is handled and what a reply holds. In both
// cases the log tells which calls really reached the implementation, and in what order.
TEST(FelicaPackage, Table) {
    expectInterface<IFelicaDevice>(
        {{"vendor.nuvex.hardware.felica@1.0::IFelicaDevice"},
         {"eccd48d45335a1b11b1ad6a71e654d0a8896c0289501a6ef5c0aabc09c47ac86"},
         {{1, "getFelicaLockStatus"},
          {2, "setFelicaLockStatus"},
          {3, "getFelicaLockKey"},
          {4, "setFelicaLockKey"},
          {5, "eraseFelicaLockData"},
          {6, "voskEngineer_NxpPnscrSpc"},
          {7, "voskEngineer_NxpPnscrEse_3"}}});
}

struct FakeFelica : Described<IFelicaDevice>::Default {
    std::vector<std::string> seen;
    // Written by setFelicaLockKey and returned by the three vector getters, so a key has to be set
    // before a getter can give it back.
    Bytes bytes;
    // Differs from FAILED, which travels as 1, so the fixed answer of eraseFelicaLockData cannot
    // be mistaken for this field.
    FelicaStatus status = static_cast<FelicaStatus>(2);

    Return<void> getFelicaLockStatus(getFelicaLockStatus_cb cb) override {
        seen.push_back("getStatus");
        cb(true, status);
        return Void();
    }
    Return<FelicaStatus> setFelicaLockStatus(bool locked) override {
        seen.push_back(std::string("setStatus ") + (locked ? "1" : "0"));
        return status;
    }
    Return<void> getFelicaLockKey(getFelicaLockKey_cb cb) override {
        seen.push_back("getKey");
        cb(hidl_vec<uint8_t>(bytes), status);
        return Void();
    }
    // Replaces the stored bytes completely, so an empty key clears an earlier one.
    Return<FelicaStatus> setFelicaLockKey(const hidl_vec<uint8_t>& key) override {
        seen.push_back("setKey " + std::to_string(key.size()));
        bytes.assign(key.begin(), key.end());
        return status;
    }
    // Answers FAILED whatever the status field holds, and leaves the stored bytes alone.
    Return<FelicaStatus> eraseFelicaLockData() override {
        seen.push_back("erase");
        return FelicaStatus::FAILED;
    }
    Return<void> voskEngineer_NxpPnscrSpc(voskEngineer_NxpPnscrSpc_cb cb) override {
        seen.push_back("spc");
        cb(hidl_vec<uint8_t>(bytes), status);
        return Void();
    }
    Return<void> voskEngineer_NxpPnscrEse_3(voskEngineer_NxpPnscrEse_3_cb cb) override {
        seen.push_back("ese3");
        cb(hidl_vec<uint8_t>(bytes), FelicaStatus::SUCCESS);
        return Void();
    }
};

TEST(FelicaPackage, ArgumentsAndResultsCrossTheWireUnchanged) {
    sp<FakeFelica> impl = new FakeFelica();
    sp<IFelicaDevice> proxy = loopbackProxy<IFelicaDevice>(impl);
    EXPECT_EQ(2, static_cast<int>(FelicaStatus(proxy->setFelicaLockStatus(true))));
    EXPECT_EQ(2, static_cast<int>(FelicaStatus(proxy->setFelicaLockStatus(false))));
    EXPECT_EQ(FelicaStatus::FAILED, FelicaStatus(proxy->eraseFelicaLockData()));
    bool locked = false;
    // Starts at a value other than the expected 2, so the check below fails if the callback never
    // assigns it.
    FelicaStatus got = FelicaStatus::SUCCESS;
    ASSERT_TRUE(proxy
                    ->getFelicaLockStatus([&](bool l, FelicaStatus s) {
                        locked = l;
                        got = s;
                    })
                    .isOk());
    EXPECT_TRUE(locked);
    EXPECT_EQ(2, static_cast<int>(got));

    // Empty and full-size byte vectors, both ways, through every vector method.
    for (const Bytes& key : {Bytes{}, Bytes(256, 0xA5)}) {
        SCOPED_TRACE(key.size());
        EXPECT_EQ(2, static_cast<int>(FelicaStatus(proxy->setFelicaLockKey(key))));
        EXPECT_EQ(impl->bytes, key);
        for (int method = 0; method < 3; ++method) {
            int answers = 0;
            // Starts with one byte, so a callback that never ran cannot pass for the empty key.
            Bytes back{1};
            // Leaves the status unchecked, because the getters do not all answer with the same
            // one.
            auto cb = [&](const hidl_vec<uint8_t>& b, FelicaStatus) {
                ++answers;
                back.assign(b.begin(), b.end());
            };
            // One lambda fits all three getters, since their callbacks take the same arguments; 0,
            // 1 and 2 pick them in the order in which the log expects them.
            Return<void> r = method == 0   ? proxy->getFelicaLockKey(cb)
                             : method == 1 ? proxy->voskEngineer_NxpPnscrSpc(cb)
                                           : proxy->voskEngineer_NxpPnscrEse_3(cb);
            ASSERT_TRUE(r.isOk());
            EXPECT_EQ(1, answers);
            EXPECT_EQ(key, back);
        }
    }
    // Four single calls, then four for each of the two keys: 4 + 2 * 4 = 12 entries.
    EXPECT_EQ(impl->seen, (std::vector<std::string>{
                               "setStatus 1", "setStatus 0", "erase", "getStatus", "setKey 0",
                               "getKey", "spc", "ese3", "setKey 256", "getKey", "spc", "ese3"}));
}

TEST(FelicaPackage, StubRefusesAShortRequestAndRepliesWithTheStatusByte) {
    sp<FakeFelica> impl = new FakeFelica();
    // Going to the stub directly allows a request that the proxy's typed methods could not
    // produce.
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    // A key request without its vector: the read error, the service untouched.
    EXPECT_NE(OK, transactRaw(stub, 4, IFelicaDevice::descriptor));
    // An empty log shows that the request was turned down before any method of the implementation
    // ran.
    EXPECT_TRUE(impl->seen.empty());
    // The status byte of code 5 follows the reply status.
    Parcel reply;
    // Code 5 is eraseFelicaLockData, which takes no arguments, so the empty request body is
    // complete.
    ASSERT_EQ(OK, transactRaw(stub, 5, IFelicaDevice::descriptor, {}, &reply));
    // Parcel reads advance in order, so the reply status must be consumed before the method's own
    // byte. The macro is needed because a fatal failure inside a helper ends only that helper, not
    // the test.
    ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
    uint8_t status = 0;
    ASSERT_EQ(OK, reply.readUint8(&status));
    // 1 is the value of FAILED as it travels, sent as a single byte.
    EXPECT_EQ(1, status);
    // Only the second transaction appears, which confirms again that the refused one left no
    // trace.
    EXPECT_EQ(impl->seen, std::vector<std::string>{"erase"});
}

using FelicaPackageDeathTest = ::testing::Test;

// The alias gives this suite a name ending in DeathTest, so googletest runs it before the tests
// above.
TEST_F(FelicaPackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<IFelicaDevice>();
}

}  // namespace
