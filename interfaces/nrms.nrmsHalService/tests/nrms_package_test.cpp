// The resource-manager package on its own: identity, the wire path of every method, the stub's
// refusals and its once-only rule for the two readers.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <hidl_machinery/testing/PackageTesting.h>
#include <vendor/nuvex/hardware/nrms/nrmsHalService/1.0/INrmsHalService.h>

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
using ::vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::INrmsHalService;

// Exercises the resource-manager interface through a loopback proxy, the passthrough wrapper and
// raw requests to its stub. FakeNrms turns the calls it gets into short text lines, so one
// comparison of its list checks which method ran, with what arguments and in what order. The two
// readers also answer through a callback, with the text and the number of answers that the test
// has set. Unlike the writers of a oneway interface, these methods reply, so the list can be read
// as soon as a call returns.
constexpr const char* kDescriptor =
    "vendor.nuvex.hardware.nrms.nrmsHalService@1.0::INrmsHalService";

struct FakeNrms : INrmsHalService {
    std::vector<std::string> calls;
    std::string text;
    // How often a reader calls its callback. The death test changes it; the other tests need the
    // default of one answer.
    Answer how = Answer::kOnce;

    // Shared by both readers. The call is noted before the callback runs, and the answer is the
    // current text, so a test sets text before it calls.
    template <typename Cb>
    Return<void> reply(const std::string& call, const Cb& cb) {
        calls.push_back(call);
        answer(how, cb, text);
        return Void();
    }
    Return<void> record(const std::string& call) {
        calls.push_back(call);
        return Void();
    }
    // Joins an index and a string with a space, so -1 and "a" give "-1 a".
    static std::string arg(int32_t i, const hidl_string& v) {
        return std::to_string(i) + " " + std::string(v);
    }

    Return<void> nrmsReadDdrAvailFreq(int32_t c, nrmsReadDdrAvailFreq_cb cb) override {
        return reply("readDdr " + std::to_string(c), cb);
    }
    Return<void> nrmsReadGpuFreq(int32_t p, nrmsReadGpuFreq_cb cb) override {
        return reply("readGpu " + std::to_string(p), cb);
    }
    Return<void> nrmsWriteSlideBoost(const hidl_string& v) override {
        return record("slide " + std::string(v));
    }
    Return<void> nrmsWriteInputBoostFreq(const hidl_string& v) override {
        return record("input " + std::string(v));
    }
    Return<void> nrmsWriteSchedtunePreferIdle(const hidl_string& v) override {
        return record("idle " + std::string(v));
    }
    Return<void> nrmsWriteHwmonHystOpt(const hidl_string& v) override {
        return record("hyst " + std::string(v));
    }
    Return<void> nrmsWriteFpsgo(const hidl_string& v) override {
        return record("fpsgo " + std::string(v));
    }
    Return<void> nrmsWriteCpuLlccLatMax(int32_t c, const hidl_string& v) override {
        return record("llcc " + arg(c, v));
    }
    Return<void> nrmsWriteLlccDdrLatMax(int32_t c, const hidl_string& v) override {
        return record("ddr " + arg(c, v));
    }
    Return<void> nrmsWriteCpuL3LatMax(int32_t c, const hidl_string& v) override {
        return record("l3 " + arg(c, v));
    }
    Return<void> nrmsWriteCpuDdrLatfloorMin(int32_t c, const hidl_string& v) override {
        return record("floormin " + arg(c, v));
    }
    Return<void> nrmsWriteCpuDdrLatfloorMax(int32_t c, const hidl_string& v) override {
        return record("floormax " + arg(c, v));
    }
    Return<void> nrmsWriteLowPowerMode(const hidl_string& v) override {
        return record("lpm " + std::string(v));
    }
    Return<void> nrmsWriteSchedtuneColocate(const hidl_string& v) override {
        return record("colocate " + std::string(v));
    }
};

// The descriptor has to agree whichever way the object is reached, since the stub compares it with
// the token at the head of a request.
TEST(NrmsPackage, IdentityIsTheSameOnEverySide) {
    sp<FakeNrms> impl = new FakeNrms();
    expectIdentityOnEverySide<INrmsHalService>(
        impl, kDescriptor, "4a1f77203adf33ca5009098663c2b0a556a3538ca6ff1b91b83813b384f72010");
}

TEST(NrmsPackage, ArgumentsAndResultsCrossTheWire) {
    sp<FakeNrms> impl = new FakeNrms();
    sp<INrmsHalService> proxy = loopbackProxy<INrmsHalService>(impl);
    sp<INrmsHalService> wrapper = INrmsHalService::castFrom(
        ::android::hardware::details::wrapPassthrough<INrmsHalService>(impl));
    // The same calls run on both sides against one implementation, so both must leave the same
    // list.
    for (const sp<INrmsHalService>& side : {proxy, wrapper}) {
        // Drops what the previous side left; otherwise the second comparison would see both runs.
        impl->calls.clear();
        EXPECT_TRUE(side->nrmsWriteSlideBoost("1").isOk());
        EXPECT_TRUE(side->nrmsWriteInputBoostFreq("0:1267200").isOk());
        // An empty string is a valid value and must still produce a call, noted as "idle " with
        // its trailing space.
        EXPECT_TRUE(side->nrmsWriteSchedtunePreferIdle("").isOk());
        EXPECT_TRUE(side->nrmsWriteHwmonHystOpt("10 -1 3").isOk());
        EXPECT_TRUE(side->nrmsWriteFpsgo("0").isOk());
        EXPECT_TRUE(side->nrmsWriteCpuLlccLatMax(-1, "a").isOk());
        EXPECT_TRUE(side->nrmsWriteLlccDdrLatMax(1, "b").isOk());
        EXPECT_TRUE(side->nrmsWriteCpuL3LatMax(2, "c").isOk());
        // The ends of the int32_t range, expected below as -2147483648 and 2147483647.
        EXPECT_TRUE(side->nrmsWriteCpuDdrLatfloorMin(INT32_MIN, "d").isOk());
        EXPECT_TRUE(side->nrmsWriteCpuDdrLatfloorMax(INT32_MAX, "e").isOk());
        EXPECT_TRUE(side->nrmsWriteLowPowerMode("2").isOk());
        // A long value shows that the string's characters travel whole, not just its header.
        EXPECT_TRUE(side->nrmsWriteSchedtuneColocate(std::string(4096, 'v')).isOk());
        // The readers answer once with an empty text and once with a longer one. Two texts times
        // two readers give the four read lines at the end of the expected list.
        for (const std::string& text : {std::string(""), std::string(200, 'r')}) {
            impl->text = text;
            for (int which = 0; which < 2; ++which) {
                int answers = 0;
                // Not a text that the implementation sends, so an empty answer can be told from no
                // answer.
                std::string got = "unset";
                auto cb = [&](const hidl_string& t) {
                    ++answers;
                    // Copied inside the callback, because the string handed to it need not outlive
                    // the call.
                    got = t;
                };
                ASSERT_TRUE(
                    (which == 0 ? side->nrmsReadDdrAvailFreq(-7, cb) : side->nrmsReadGpuFreq(3, cb))
                        .isOk());
                // Checked apart from the text: a second answer with the same text would leave got
                // unchanged.
                EXPECT_EQ(1, answers);
                EXPECT_EQ(text, got);
            }
        }
        EXPECT_EQ(impl->calls,
                  (std::vector<std::string>{"slide 1", "input 0:1267200", "idle ", "hyst 10 -1 3",
                                            "fpsgo 0", "llcc -1 a", "ddr 1 b", "l3 2 c",
                                            "floormin -2147483648 d", "floormax 2147483647 e",
                                            "lpm 2", "colocate " + std::string(4096, 'v'),
                                            "readDdr -7", "readGpu 3", "readDdr -7", "readGpu 3"}));
    }
}

// Raw requests laid out as the wire table has them, one per code, reach the methods in this order.
TEST(NrmsPackage, EachTransactionCodeReachesItsMethod) {
    // Tells which arguments a method takes, and so what the request must hold after its token:
    // code 1 has an index alone, code 3 a string alone, and code 8 the index followed by the
    // string. A new method needs its row here and its line in the expected list.
    struct Code {
        uint32_t code;
        bool index;
        bool value;
    } codes[] = {{1, true, false},  {2, true, false}, {3, false, true}, {4, false, true},
                 {5, false, true},  {6, false, true}, {7, false, true}, {8, true, true},
                 {9, true, true},   {10, true, true}, {11, true, true}, {12, true, true},
                 {13, false, true}, {14, false, true}};
    sp<FakeNrms> impl = new FakeNrms();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    hidl_string value("v");
    for (const auto& c : codes) {
        // Adds the code to a failure message, since the same assertions run for 14 requests.
        SCOPED_TRACE(c.code);
        Parcel reply;
        ASSERT_EQ(OK, transactRaw(
                          stub, c.code, kDescriptor,
                          [&](Parcel& data) {
                              if (c.index) {
                                  // A fatal assertion in this lambda leaves the lambda alone, not
                                  // the test. A request cut short that way then shows up in the
                                  // assertions around it.
                                  ASSERT_EQ(OK, data.writeInt32(5));
                              }
                              if (!c.value) return;
                              size_t handle = 0;
                              // A string goes as two buffers. This one holds the hidl_string
                              // object itself, and handle remembers it so that the next call can
                              // attach the characters to it.
                              ASSERT_EQ(OK, data.writeBuffer(&value, sizeof(value), &handle));
                              // Writes the characters as a child of the buffer above. The offset
                              // is 0 because the string is the whole parent buffer and not a field
                              // inside a larger record.
                              ASSERT_EQ(OK, ::android::hardware::writeEmbeddedToParcel(value, &data,
                                                                                       handle, 0));
                          },
                          &reply));
        // The helper's fatal failures return from the helper alone; this macro stops the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
    }
    // The names stand in code order, so two methods with swapped codes would swap their lines,
    // even where both take the same arguments.
    EXPECT_EQ(impl->calls,
              (std::vector<std::string>{"readDdr 5", "readGpu 5", "slide v", "input v", "idle v",
                                        "hyst v", "fpsgo v", "llcc 5 v", "ddr 5 v", "l3 5 v",
                                        "floormin 5 v", "floormax 5 v", "lpm v", "colocate v"}));
}

TEST(NrmsPackage, StubRefusesWhatItCannotServe) {
    sp<FakeNrms> impl = new FakeNrms();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    // Codes run from 1 to 14, so 15 lies just above the range and 0 just below it.
    expectUnknownCodes(stub, kDescriptor, {15u, 0u});
    // Code 1 exists and one int32 is a full request for it, so the foreign descriptor is the
    // reason for the refusal. The token is checked before the method is chosen.
    EXPECT_EQ(::android::BAD_TYPE,
              transactRaw(stub, 1, "vendor.nuvex.hardware.nrms@1.0::INrmsHalProxy",
                          [](Parcel& data) { data.writeInt32(0); }));
    // nrmsWriteCpuLlccLatMax with its index but no string header.
    EXPECT_NE(OK, transactRaw(stub, 8, kDescriptor, [](Parcel& data) { data.writeInt32(0); }));
    // Refused requests must have no effect: an error sent after the method had run would leave a
    // line here.
    EXPECT_TRUE(impl->calls.empty());

    // A writer's reply is the OK status alone.
    hidl_string value("1");
    // A served request follows the refused ones on the same stub, which shows that they left it
    // usable.
    Parcel reply;
    ASSERT_EQ(OK, transactRaw(
                      stub, 3, kDescriptor,
                      [&](Parcel& data) {
                          size_t handle = 0;
                          ASSERT_EQ(OK, data.writeBuffer(&value, sizeof(value), &handle));
                          ASSERT_EQ(OK, ::android::hardware::writeEmbeddedToParcel(value, &data,
                                                                                   handle, 0));
                      },
                      &reply));
    ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
    // Reading the status has used up the reply; bytes left over would mean that a writer sends a
    // result its callers don't expect.
    EXPECT_EQ(0u, reply.dataAvail());
    EXPECT_EQ(impl->calls, std::vector<std::string>{"slide 1"});
}

using NrmsPackageDeathTest = ::testing::Test;

TEST_F(NrmsPackageDeathTest, ReadersMustAnswerExactlyOnce) {
    // Builds a fresh implementation and proxy for a run, so one way of answering can't affect the
    // next. The request value is 0 and the callback ignores its text, since the number of answers
    // is what matters.
    auto serve = [](Answer how, bool gpu) {
        sp<FakeNrms> impl = new FakeNrms();
        impl->how = how;
        sp<INrmsHalService> proxy = loopbackProxy<INrmsHalService>(impl);
        auto cb = [](const hidl_string&) {};
        (gpu ? proxy->nrmsReadGpuFreq(0, cb) : proxy->nrmsReadDdrAvailFreq(0, cb)).isOk();
    };
    // The log tag ends in the interface name without its leading I, so kDescriptor can't be used
    // here.
    const std::string tag = "vendor.nuvex.hardware.nrms.nrmsHalService@1.0::NrmsHalService";
    // Both readers are checked, since the rule is kept for a method and not for the interface as a
    // whole.
    expectAnswersExactlyOnce([&](Answer how) { serve(how, false); }, tag, "nrmsReadDdrAvailFreq");
    expectAnswersExactlyOnce([&](Answer how) { serve(how, true); }, tag, "nrmsReadGpuFreq");
}

}  // namespace
