// The power-statistics package: its table, values crossing the wire, the wire layout of each
// request, and the stub's refusals.

#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/rpmh/1.0/Testing.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::OK;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_string;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::rpmh::V1_0::IRpmh;

// Exercises the IRpmh package with a fake service that records its calls and answers with a preset
// count and text. The typed test goes through a loopback proxy and a passthrough wrapper, while
// the raw tests build request parcels by hand and send them straight to the stub. The raw tests
// rely on the codes in this table, where 10 is getProcInfo. A test sets the fake's fields before a
// call and inspects its call list afterwards.
TEST(RpmhPackage, Table) {
    expectInterface<IRpmh>({{"vendor.nuvex.hardware.rpmh@1.0::IRpmh"},
                            {"4c59b490669ba90227f9bb90d78a5410334d7db098a9ab885a7c201de11b0010"},
                            {{1, "getRpmStats"},
                             {2, "getRpmMasterStats"},
                             {3, "getMpssStastics"},
                             {4, "getKernelWakelockTime"},
                             {5, "getKernelWakelockSource"},
                             {6, "getAPWakelockSource"},
                             {7, "getWakeStasticsReset"},
                             {8, "getModemInfo"},
                             {9, "getWcnInfo"},
                             {10, "getProcInfo"}}});
}

// Answers every method with (count, text).
struct FakeRpmh : Described<IRpmh>::Default {
    // Calls in arrival order. Comparing the whole list catches a missing, doubled or misrouted
    // call, so it must be empty before the calls being checked.
    std::vector<std::string> seen;
    int32_t count = 0;
    std::string text;

    template <typename Cb>
    Return<void> reply(const std::string& call, const Cb& cb) {
        seen.push_back(call);
        answer(_hidl_how, cb, count, text);
        return Void();
    }
    Return<void> getRpmStats(getRpmStats_cb cb) override { return reply("getRpmStats", cb); }
    Return<void> getRpmMasterStats(getRpmMasterStats_cb cb) override {
        return reply("getRpmMasterStats", cb);
    }
    Return<void> getMpssStastics(getMpssStastics_cb cb) override {
        return reply("getMpssStastics", cb);
    }
    Return<void> getKernelWakelockTime(getKernelWakelockTime_cb cb) override {
        return reply("getKernelWakelockTime", cb);
    }
    Return<void> getKernelWakelockSource(getKernelWakelockSource_cb cb) override {
        return reply("getKernelWakelockSource", cb);
    }
    Return<void> getAPWakelockSource(getAPWakelockSource_cb cb) override {
        return reply("getAPWakelockSource", cb);
    }
    Return<void> getWakeStasticsReset(getWakeStasticsReset_cb cb) override {
        return reply("getWakeStasticsReset", cb);
    }
    Return<void> getModemInfo(getModemInfo_cb cb) override { return reply("getModemInfo", cb); }
    Return<void> getWcnInfo(getWcnInfo_cb cb) override { return reply("getWcnInfo", cb); }
    // The path becomes part of the recorded call: "/proc/x" gives "getProcInfo /proc/x", so a lost
    // or altered argument shows up in seen.
    Return<void> getProcInfo(const hidl_string& path, getProcInfo_cb cb) override {
        return reply("getProcInfo " + std::string(path), cb);
    }
};

using Result = std::function<void(int32_t, const hidl_string&)>;
using Call = std::function<Return<void>(const sp<IRpmh>&, Result)>;

// name must equal the string the fake records for the call, argument included, because the typed
// test compares the two.
struct Method {
    const char* name;
    Call call;
};

std::vector<Method> methods() {
    return {
        {"getRpmStats", [](auto s, auto cb) { return s->getRpmStats(cb); }},
        {"getRpmMasterStats", [](auto s, auto cb) { return s->getRpmMasterStats(cb); }},
        {"getMpssStastics", [](auto s, auto cb) { return s->getMpssStastics(cb); }},
        {"getKernelWakelockTime", [](auto s, auto cb) { return s->getKernelWakelockTime(cb); }},
        {"getKernelWakelockSource", [](auto s, auto cb) { return s->getKernelWakelockSource(cb); }},
        {"getAPWakelockSource", [](auto s, auto cb) { return s->getAPWakelockSource(cb); }},
        {"getWakeStasticsReset", [](auto s, auto cb) { return s->getWakeStasticsReset(cb); }},
        {"getModemInfo", [](auto s, auto cb) { return s->getModemInfo(cb); }},
        {"getWcnInfo", [](auto s, auto cb) { return s->getWcnInfo(cb); }},
        {"getProcInfo /proc/x", [](auto s, auto cb) { return s->getProcInfo("/proc/x", cb); }},
    };
}

// Ten methods, four values and two sides make 80 calls. The proxy sends parcels while the wrapper
// calls the implementation in-process, so a failure on the proxy alone points at the marshalling.
TEST(RpmhPackage, EveryMethodCarriesCountAndTextBothWays) {
    // As int32_t, 0x80000000 is -2147483648 and 0x80000002 is -2147483646, so a lost sign or top
    // bit would show. The last row's count equals the length of its text.
    struct Value {
        int32_t count;
        std::string text;
    } values[] = {{4, "a,b,"},
                  {static_cast<int32_t>(0x80000000u), ""},
                  {static_cast<int32_t>(0x80000002u), ""},
                  {1024, std::string(1024, 'x')}};
    sp<FakeRpmh> impl = new FakeRpmh();
    sp<IRpmh> proxy = loopbackProxy<IRpmh>(impl);
    sp<IRpmh> wrapper = IRpmh::castFrom(::android::hardware::details::wrapPassthrough<IRpmh>(impl));
    for (const sp<IRpmh>& side : {proxy, wrapper}) {
        for (const auto& m : methods()) {
            for (const auto& v : values) {
                SCOPED_TRACE(m.name);
                impl->seen.clear();
                impl->count = v.count;
                impl->text = v.text;
                int answers = 0;
                int32_t count = 0;
                // Two of the values have an empty text, so a callback that did not run must not
                // leave an empty string behind.
                std::string text = "unset";
                ASSERT_TRUE(m.call(side, [&](int32_t c, const hidl_string& t) {
                                 ++answers;
                                 count = c;
                                 // Copied, because the hidl_string may point into the reply, which
                                 // does not outlive the call.
                                 text = t;
                             }).isOk());
                EXPECT_EQ(1, answers);
                EXPECT_EQ(v.count, count);
                EXPECT_EQ(v.text, text);
                EXPECT_EQ(impl->seen, std::vector<std::string>{m.name});
            }
        }
    }
}

// Raw requests, one per code, reach the methods in this order; only code 10 carries a string.
TEST(RpmhPackage, EachTransactionCodeReachesItsMethod) {
    sp<FakeRpmh> impl = new FakeRpmh();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    hidl_string path("/proc/y");
    // seen is not cleared between codes, so the single comparison after the loop checks the
    // mapping and the order together.
    for (uint32_t code = 1; code <= 10; ++code) {
        SCOPED_TRACE(code);
        Parcel reply;
        ASSERT_EQ(OK, transactRaw(
                          stub, code, IRpmh::descriptor,
                          [&](Parcel& data) {
                              if (code != 10) return;
                              size_t handle = 0;
                              // A hidl_string travels as two buffers, the object and then its
                              // characters as a child. The child refers to its parent by handle
                              // and offset, here 0, so the object has to be written first. A
                              // failed ASSERT here leaves only the lambda.
                              ASSERT_EQ(OK, data.writeBuffer(&path, sizeof(path), &handle));
                              ASSERT_EQ(OK, ::android::hardware::writeEmbeddedToParcel(path, &data,
                                                                                       handle, 0));
                          },
                          &reply));
        ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
    }
    EXPECT_EQ(impl->seen,
              (std::vector<std::string>{"getRpmStats", "getRpmMasterStats", "getMpssStastics",
                                        "getKernelWakelockTime", "getKernelWakelockSource",
                                        "getAPWakelockSource", "getWakeStasticsReset",
                                        "getModemInfo", "getWcnInfo", "getProcInfo /proc/y"}));
}

// Both requests use a valid code and descriptor, so the refusal comes from reading the arguments.
// The stub must finish reading them before it calls the method, which the empty seen confirms.
TEST(RpmhPackage, StubRefusesWhatItCannotServe) {
    sp<FakeRpmh> impl = new FakeRpmh();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    // getProcInfo without its path string.
    EXPECT_NE(OK, transactRaw(stub, 10, IRpmh::descriptor));
    // A path header whose characters never came.
    hidl_string path("/proc/x");
    EXPECT_NE(OK, transactRaw(stub, 10, IRpmh::descriptor, [&](Parcel& data) {
                  size_t handle = 0;
                  ASSERT_EQ(OK, data.writeBuffer(&path, sizeof(path), &handle));
              }));
    EXPECT_TRUE(impl->seen.empty());
}

using RpmhPackageDeathTest = ::testing::Test;

// TEST_F needs a fixture class, and the alias supplies a plain one. GoogleTest runs suites whose
// names end in DeathTest ahead of the others.
TEST_F(RpmhPackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<IRpmh>();
}

}  // namespace
