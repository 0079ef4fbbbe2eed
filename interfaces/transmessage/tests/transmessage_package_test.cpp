// The transmessage package: its table, argument order on the wire, a raw reply and a short
// request refused.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/transmessage/1.0/Testing.h>

#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::OK;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::transmessage::V1_0::ITransmessge;

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The table is compared whole: the descriptor chain, one hash per chain entry, and the transaction
// codes 1 to 8 with their method names. The codes used raw further down, 3 for saveVoskFile and 5
// for getFileSize, are the ones listed here.
TEST(TransmessagePackage, Table) {
    expectInterface<ITransmessge>(
        {{"vendor.nuvex.hardware.transmessage@1.0::ITransmessge"},
         {"0a68ec9107f3df868fad520f05c3981ffb31f59276a7ccacbecfcc8075cc327b"},
         {{1, "saveVoskUsageRecords"},
          {2, "readVoskUsageRecords"},
          {3, "saveVoskFile"},
          {4, "readVoskFile"},
          {5, "getFileSize"},
          {6, "deleteFile"},
          {7, "makeDir"},
          {8, "achieveFileListName"}}});
}

// Each override appends one line to seen, made of a short verb and its arguments in declaration
// order, so two swapped arguments change the text. The fixed results differ between methods (-7,
// 2147483647, false, true), which lets a test tell a carried result from a default one.
struct FakeTransmessge : Described<ITransmessge>::Default {
    std::vector<std::string> seen;
    // The three read methods hand these bytes to their callbacks. The test sets them on the
    // implementation directly, not through the proxy.
    Bytes answerBytes;

    Return<bool> saveVoskUsageRecords(uint32_t type, const hidl_string& name,
                                      const hidl_string& data, bool append) override {
        seen.push_back("saveRecord " + std::to_string(type) + " " + std::string(name) + " " +
                        std::string(data) + " " + std::to_string(append));
        return true;
    }
    Return<void> readVoskUsageRecords(uint32_t type, const hidl_string& name,
                                      readVoskUsageRecords_cb cb) override {
        seen.push_back("readRecord " + std::to_string(type) + " " + std::string(name));
        cb(hidl_vec<uint8_t>(answerBytes));
        return Void();
    }
    Return<int32_t> saveVoskFile(int32_t fileMax, const hidl_string& path, int32_t offset,
                                 bool append, int32_t length,
                                 const hidl_vec<uint8_t>& data) override {
        // Booleans print as 1 or 0 and the data as plain text. Empty data still leaves the
        // separator, so that line ends in a space: "saveFile 1 /q 0 0 0 ".
        seen.push_back("saveFile " + std::to_string(fileMax) + " " + std::string(path) + " " +
                        std::to_string(offset) + " " + std::to_string(append) + " " +
                        std::to_string(length) + " " + std::string(data.begin(), data.end()));
        return -7;
    }
    Return<void> readVoskFile(const hidl_string& path, int32_t offset, int32_t length,
                              readVoskFile_cb cb) override {
        seen.push_back("readFile " + std::string(path) + " " + std::to_string(offset) + " " +
                        std::to_string(length));
        cb(hidl_vec<uint8_t>(answerBytes));
        return Void();
    }
    Return<int32_t> getFileSize(const hidl_string& path) override {
        seen.push_back("size " + std::string(path));
        // The largest int32 value, which would not survive a narrower or a floating type on the
        // way back.
        return 2147483647;
    }
    Return<bool> deleteFile(const hidl_string& path) override {
        seen.push_back("delete " + std::string(path));
        return false;
    }
    Return<bool> makeDir(const hidl_string& path) override {
        seen.push_back("mkdir " + std::string(path));
        return true;
    }
    Return<void> achieveFileListName(const hidl_string& dir, achieveFileListName_cb cb) override {
        seen.push_back("list " + std::string(dir));
        cb(hidl_vec<uint8_t>(answerBytes));
        return Void();
    }
};

TEST(TransmessagePackage, ArgumentsKeepTheirOrderAndResultsCrossUnchanged) {
    sp<FakeTransmessge> impl = new FakeTransmessge();
    sp<ITransmessge> proxy = loopbackProxy<ITransmessge>(impl);
    EXPECT_TRUE(proxy->saveVoskUsageRecords(1008, "a.txt", "x", true));
    // The three numbers differ and one is negative, so a swap or a lost sign shows up. The length
    // 9 does not match the three bytes of "dat": length and data travel as separate arguments, and
    // neither is derived from the other.
    EXPECT_EQ(-7, static_cast<int32_t>(proxy->saveVoskFile(3, "/p", -5, true, 9, bytesOf("dat"))));
    EXPECT_EQ(-7, static_cast<int32_t>(proxy->saveVoskFile(1, "/q", 0, false, 0, Bytes{})));
    EXPECT_EQ(2147483647, static_cast<int32_t>(proxy->getFileSize("/s")));
    EXPECT_FALSE(proxy->deleteFile("/d"));
    EXPECT_TRUE(proxy->makeDir("/m"));
    // Two rounds, an empty answer and a filled one. Both go through the same three reads, which is
    // why the read lines appear twice in the final list.
    for (const Bytes& bytes : {Bytes{}, bytesOf("/x#/s/y#")}) {
        impl->answerBytes = bytes;
        std::vector<Bytes> got;
        // The bytes are copied out inside the callback, because the vector it receives need not
        // outlive the call.
        auto cb = [&](const hidl_vec<uint8_t>& b) { got.emplace_back(b.begin(), b.end()); };
        ASSERT_TRUE(proxy->readVoskUsageRecords(1008, "r", cb).isOk());
        ASSERT_TRUE(proxy->readVoskFile("/f", 8, 10, cb).isOk());
        ASSERT_TRUE(proxy->achieveFileListName("/l", cb).isOk());
        // Three equal entries, one per read. A callback that ran twice or not at all would change
        // the count as well as the contents.
        EXPECT_EQ(got, std::vector<Bytes>(3, bytes));
    }
    EXPECT_EQ(impl->seen,
              (std::vector<std::string>{"saveRecord 1008 a.txt x 1", "saveFile 3 /p -5 1 9 dat",
                                        "saveFile 1 /q 0 0 0 ", "size /s", "delete /d", "mkdir /m",
                                        "readRecord 1008 r", "readFile /f 8 10", "list /l",
                                        "readRecord 1008 r", "readFile /f 8 10", "list /l"}));
}

TEST(TransmessagePackage, StubRefusesAShortRequestAndRepliesWithTheNumberAlone) {
    sp<FakeTransmessge> impl = new FakeTransmessge();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    // A save request that stops after its first number: the read error, the service untouched.
    EXPECT_NE(OK, transactRaw(stub, 3, ITransmessge::descriptor,
                              [](Parcel& data) { data.writeInt32(1); }));
    // Besides proving the refusal, this leaves seen empty, so the last check can expect the single
    // "size /s" line.
    EXPECT_TRUE(impl->seen.empty());
    Parcel reply;
    ASSERT_EQ(OK, transactRaw(
                      stub, 5, ITransmessge::descriptor,
                      [](Parcel& data) {
                          // A string goes out in two steps: the hidl_string object as a buffer,
                          // then its characters as a child of that buffer. The handle from the
                          // first write names the parent in the second, so the order is fixed.
                          hidl_string path("/s");
                          size_t handle = 0;
                          data.writeBuffer(&path, sizeof(path), &handle);
                          ::android::hardware::writeEmbeddedToParcel(path, &data, handle, 0);
                      },
                      &reply));
    // The status comes first in the reply and has to be consumed before the number can be read
    // from the position behind it. The macro ends this test if the helper fails fatally.
    ASSERT_NO_FATAL_FAILURE(expectOkStatus(reply));
    int32_t size = 0;
    ASSERT_EQ(OK, reply.readInt32(&size));
    EXPECT_EQ(2147483647, size);
    EXPECT_EQ(impl->seen, std::vector<std::string>{"size /s"});
}

using TransmessagePackageDeathTest = ::testing::Test;

// gtest runs suites whose names end in DeathTest ahead of the others, before those have had a
// chance to start threads in the process.
TEST_F(TransmessagePackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<ITransmessge>();
}

}  // namespace
