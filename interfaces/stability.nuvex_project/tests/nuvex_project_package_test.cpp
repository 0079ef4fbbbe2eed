// The project-information package: its table, values crossing the wire, the raw replies.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/stability/nuvex_project/1.0/Testing.h>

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
using ::vendor::nuvex::hardware::stability::nuvex_project::V1_0::INuvexProject;

// Checks INuvexProject against a fake whose number methods return fixed values and whose serial a
// test can replace. One test reads the results through a loopback proxy. Another sends raw
// requests to the stub and reads each reply in wire order, status first and then the number. Those
// raw requests use the codes listed in this table.
TEST(NuvexProjectPackage, Table) {
    expectInterface<INuvexProject>(
        {{"vendor.nuvex.hardware.stability.nuvex_project@1.0::INuvexProject"},
         {"9d81a5b26c0d8a975610f054b6280b685baa302b1915372b0621ef016a663cb6"},
         {{1, "get_project"},
          {2, "get_pcb_version"},
          {3, "get_serial_ID"},
          {4, "get_operator_name"},
          {5, "get_rf_type"},
          {6, "get_eng_version"}}});
}

// The numbers 2, 4, 5 and 6 equal the transaction codes of their methods, so a request dispatched
// to the wrong one returns a visibly wrong value. get_project returns the largest uint32_t
// instead, and counts its calls.
struct FakeProject : Described<INuvexProject>::Default {
    std::string serial = " ";
    int projectCalls = 0;

    Return<uint32_t> get_project() override {
        ++projectCalls;
        return 4294967295u;
    }
    Return<uint32_t> get_pcb_version() override { return 2; }
    Return<void> get_serial_ID(get_serial_ID_cb cb) override {
        cb(serial);
        return Void();
    }
    Return<uint32_t> get_operator_name() override { return 4; }
    Return<uint32_t> get_rf_type() override { return 5; }
    Return<uint32_t> get_eng_version() override { return 6; }
};

TEST(NuvexProjectPackage, ResultsCrossTheWire) {
    sp<FakeProject> impl = new FakeProject();
    sp<INuvexProject> proxy = loopbackProxy<INuvexProject>(impl);
    EXPECT_EQ(4294967295u, static_cast<uint32_t>(proxy->get_project()));
    EXPECT_EQ(2u, static_cast<uint32_t>(proxy->get_pcb_version()));
    EXPECT_EQ(4u, static_cast<uint32_t>(proxy->get_operator_name()));
    EXPECT_EQ(5u, static_cast<uint32_t>(proxy->get_rf_type()));
    EXPECT_EQ(6u, static_cast<uint32_t>(proxy->get_eng_version()));
    // The lone space must arrive untrimmed. Neither serial is empty, so got, which starts empty,
    // cannot match unless the callback ran.
    for (const std::string& serial : {std::string(" "), std::string("8c1f2d7a")}) {
        impl->serial = serial;
        int answers = 0;
        std::string got;
        ASSERT_TRUE(proxy
                        ->get_serial_ID([&](const hidl_string& s) {
                            ++answers;
                            got = s;
                        })
                        .isOk());
        EXPECT_EQ(1, answers);
        EXPECT_EQ(serial, got);
    }
}

TEST(NuvexProjectPackage, StubRepliesWithTheNumberAlone) {
    sp<FakeProject> impl = new FakeProject();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    // Extra bytes after the token change nothing; the number travels as 32 unsigned bits.
    Parcel reply;
    // The method takes no arguments, so the stub has no reason to read the 12345 and must still
    // run it exactly once.
    ASSERT_EQ(OK, transactRaw(
                      stub, 1, INuvexProject::descriptor,
                      [](Parcel& data) { data.writeInt32(12345); }, &reply));
    EXPECT_EQ(1, impl->projectCalls);
    ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
    uint32_t value = 0;
    // The status has to be consumed first, since the number follows it in the reply. 4294967295 is
    // 0xffffffff, with all 32 bits set, so a narrowed value would differ.
    ASSERT_EQ(OK, reply.readUint32(&value));
    EXPECT_EQ(0xffffffffu, value);

    // Each number method answers under its own code.
    const struct {
        // Code 1 was checked above and code 3 answers with a string through a callback, so neither
        // belongs in this list.
        uint32_t code;
        uint32_t value;
    } numbers[] = {{2, 2}, {4, 4}, {5, 5}, {6, 6}};
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.code);
        Parcel answer;
        ASSERT_EQ(OK, transactRaw(
                          stub, n.code, INuvexProject::descriptor, [](Parcel&) {}, &answer));
        ASSERT_NO_FATAL_FAILURE(expectOkStatus(answer));
        uint32_t got = 0;
        ASSERT_EQ(OK, answer.readUint32(&got));
        EXPECT_EQ(n.value, got);
    }
}

using NuvexProjectPackageDeathTest = ::testing::Test;

TEST_F(NuvexProjectPackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<INuvexProject>();
}

}  // namespace
