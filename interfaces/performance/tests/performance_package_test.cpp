// The performance package: its table, values of every shape over the whole wire path, and the
// buffers of a health-information reply.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/Loopback.h>
#include <string.h>
#include <vendor/nuvex/hardware/performance/1.0/Testing.h>

#include <string>

namespace {

using namespace hidl_package_testing;
using ::android::OK;
using ::android::sp;
using ::android::hardware::FlatParcel;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::performance::V1_0::IPerformance;
using ::vendor::nuvex::hardware::performance::V1_0::ProcReqHal;
using ::vendor::nuvex::hardware::performance::V1_0::ProcReqItemHal;

// Sends results of several shapes from a small IPerformance implementation through the loopback,
// then takes one raw reply apart buffer by buffer. makeHal builds both the record that the
// implementation sends and the one that a test expects, so the two agree for the same node and
// item count. Items get keys "key_0", "key_1" and so on, a ":" separator and a flag that runs
// through 0, 1 and 2. TestPerformance picks a different item count for each of three methods: 40,
// 0 and 5.
ProcReqHal makeHal(const std::string& node, size_t items) {
    ProcReqHal hal;
    hal.node = node;
    hal.items.resize(items);
    for (size_t i = 0; i < items; ++i) {
        hal.items[i].key = "key_" + std::to_string(i);
        hal.items[i].separator = ":";
        hal.items[i].flag = static_cast<int32_t>(i % 3);
    }
    return hal;
}

TEST(PerformancePackage, Table) {
    expectInterface<IPerformance>(
        {{"vendor.nuvex.hardware.performance@1.0::IPerformance"},
         {"a8b780e45e56a42f596bf51ed4a76c0c48e2d8941750289df7073c841368f5e3"},
         {{1, "enableMultiThreadOptimize"}, {2, "disableMultiThreadOptimize"},
          {3, "enableTaskCpustats"}, {4, "disableTaskCpustats"}, {5, "readCpuTaskstats"},
          {6, "readSgeInfo"}, {7, "readIomonitorInfo"}, {8, "getHICpuLoading"},
          {9, "getHIEmcdrvIowait"}, {10, "getHIIowaitHung"}, {11, "getHISchedLatency"},
          {12, "getHIFsyncWait"}, {13, "getHIIowait"}, {14, "getHIUfsFeature"},
          {15, "getHIIonWait"}, {16, "getHIAllocWait"}, {17, "getHIDState"},
          {18, "getHIKswapdLoading"}, {19, "getHIScmCall"}, {20, "getHICpuInfo"}}});
    // An item has two 16-byte strings and an int32 that ends at 36, padded to 40 for 8-byte
    // alignment. ProcReqHal is a string and a vector of 16 bytes each, so items starts at 16. The
    // reply test below relies on these numbers.
    expectRecordLayouts(::vendor::nuvex::hardware::performance::V1_0::hidl_testing::recordLayouts(),
                        {{"ProcReqItemHal", 40, 8, {{"key", 0}, {"separator", 16}, {"flag", 32}}},
                         {"ProcReqHal", 32, 8, {{"node", 0}, {"items", 16}}}});
}

// A small stand-in implementation; the real service lives elsewhere.
struct TestPerformance : Described<IPerformance>::Default {
    // Returned by enableMultiThreadOptimize, so a test can choose the direct result.
    int32_t switchValue = 0;

    Return<int32_t> enableMultiThreadOptimize() override { return switchValue; }
    Return<int32_t> disableMultiThreadOptimize() override { return -1; }
    Return<void> readSgeInfo(readSgeInfo_cb cb) override {
        cb("");
        return Void();
    }
    Return<void> readIomonitorInfo(const hidl_string& type, readIomonitorInfo_cb cb) override {
        cb("report of " + std::string(type));
        return Void();
    }
    // The forty items here give the reply test its 83 buffers; changing the count breaks the sizes
    // checked there.
    Return<void> getHIEmcdrvIowait(getHIEmcdrvIowait_cb cb) override { return hal(cb, 40); }
    Return<void> getHIIowaitHung(getHIIowaitHung_cb cb) override { return hal(cb, 0); }
    Return<void> getHIIowait(getHIIowait_cb cb) override { return hal(cb, 5); }

    // Sends makeHal's record to any of the three callbacks. The record is a temporary that lives
    // until the callback returns, so a receiver that wants it later has to copy it.
    template <typename Cb>
    Return<void> hal(const Cb& cb, size_t items) {
        cb(makeHal("/proc/vosk_healthinfo/node", items));
        return Void();
    }
};

TEST(PerformancePackage, CallsOfEveryShapeTravelThroughTheLoopback) {
    sp<TestPerformance> impl = new TestPerformance();
    impl->switchValue = 7;
    sp<IPerformance> proxy = loopbackProxy<IPerformance>(impl);
    ASSERT_NE(proxy, nullptr);
    // Makes sure that the calls below go through a proxy and not straight to impl.
    EXPECT_TRUE(proxy->isRemote());

    Return<int32_t> direct = proxy->enableMultiThreadOptimize();
    // The status is checked before the value is taken out, since a failed call has no value to
    // read.
    ASSERT_TRUE(direct.isOk());
    EXPECT_EQ(static_cast<int32_t>(direct), 7);
    EXPECT_EQ(static_cast<int32_t>(proxy->disableMultiThreadOptimize()), -1);

    std::string report;
    ASSERT_TRUE(proxy->readIomonitorInfo("flow", [&](const hidl_string& s) { report = s; }).isOk());
    EXPECT_EQ(report, "report of flow");

    int calls = 0;
    ProcReqHal got;
    ASSERT_TRUE(proxy
                    ->getHIIowait([&](const ProcReqHal& hal) {
                        ++calls;
                        // Copies the strings and items while the sender's record is still valid.
                        got = hal;
                    })
                    .isOk());
    EXPECT_EQ(calls, 1);
    // Compares whole records, so node, keys, separators and flags of the five items all count.
    EXPECT_EQ(got, makeHal("/proc/vosk_healthinfo/node", 5));

    // got still holds five items from the call before, so a size of 0 shows that the empty vector
    // really came across.
    ASSERT_TRUE(proxy->getHIIowaitHung([&](const ProcReqHal& hal) { got = hal; }).isOk());
    EXPECT_EQ(got.items.size(), 0u);
    // Starts non-empty, so that the empty answer has something to replace.
    std::string empty = "x";
    ASSERT_TRUE(proxy->readSgeInfo([&](const hidl_string& s) { empty = s; }).isOk());
    EXPECT_EQ(empty, "");
}

TEST(PerformancePackage, HealthInformationReplyLayout) {
    sp<IPerformance> impl = new TestPerformance();
    sp<::android::hardware::IBinder> stub =
        ::android::hardware::getOrCreateCachedBinder(impl.get());
    ASSERT_NE(stub, nullptr);
    Parcel data;
    // The token comes first in the request, and as the method takes no arguments it is the whole
    // of it.
    data.writeInterfaceToken(IPerformance::descriptor);
    Parcel reply;
    FlatParcel flat;
    int sent = 0;
    ASSERT_EQ(stub->transact(9 /* getHIEmcdrvIowait */, data, &reply, 0,
                             [&](Parcel& r) {
                                 // Counted so that a reply sent twice, or not at all, is caught
                                 // after the transaction.
                                 ++sent;
                                 // The reply is flattened inside the callback, and the checks
                                 // below then work on flat.
                                 ASSERT_EQ(r.flatten(&flat), OK);
                             }),
              OK);
    ASSERT_EQ(sent, 1);

    // The status, then one reference to the record's buffer.
    ASSERT_GE(flat.data.size(), 4u);
    // Starts at -1 because success is 0; a status that was not read can't pass for a good one.
    int32_t exception = -1;
    memcpy(&exception, flat.data.data(), sizeof(exception));
    EXPECT_EQ(exception, 0);

    // The record, the node path, the item array, then key and separator of each item.
    ASSERT_EQ(flat.buffers.size(), 3u + 80u);
    // The root buffer is the ProcReqHal record itself, 32 bytes as in its layout. It has no parent
    // because nothing else points to it.
    EXPECT_EQ(flat.buffers[0].length, 32u);
    EXPECT_FALSE(flat.buffers[0].flags & FlatParcel::kHasParent);
    EXPECT_EQ(flat.buffers[1].parent, 0u);
    // The node string sits at offset 0 of the record, which is where its characters are attached.
    EXPECT_EQ(flat.buffers[1].parentOffset, 0u);
    // The extra byte is the terminating NUL, which travels with the characters.
    EXPECT_EQ(flat.buffers[1].length, strlen("/proc/vosk_healthinfo/node") + 1);
    // Forty items of 40 bytes each make 1600. The array hangs on the record at offset 16, where
    // items lies.
    EXPECT_EQ(flat.buffers[2].length, 1600u);
    EXPECT_EQ(flat.buffers[2].parent, 0u);
    EXPECT_EQ(flat.buffers[2].parentOffset, 16u);
    std::vector<size_t> offsets;
    size_t total = 0;
    // Works out where each buffer begins in bufferData. It must succeed before offsets is used as
    // an index below.
    ASSERT_TRUE(FlatParcel::bufferOffsets(flat.buffers, &offsets, &total));
    for (size_t i = 0; i < 40; ++i) {
        // Three buffers come before the items and each item adds two, so item 0 has buffers 3 and
        // 4 and item 39 has 81 and 82.
        const FlatParcel::Buffer& key = flat.buffers[3 + 2 * i];
        const FlatParcel::Buffer& sep = flat.buffers[4 + 2 * i];
        EXPECT_EQ(key.parent, 2u);
        // Children point into the item array, buffer 2, at the place of their string. For item 2
        // the key is at 80 and the separator, 16 bytes further, at 96.
        EXPECT_EQ(key.parentOffset, i * 40);
        EXPECT_EQ(sep.parent, 2u);
        EXPECT_EQ(sep.parentOffset, i * 40 + 16);
        // Built from a plain pointer, so the text ends at the first NUL; the terminator in the
        // buffer is needed for this.
        std::string keyText(reinterpret_cast<const char*>(&flat.bufferData[offsets[3 + 2 * i]]));
        EXPECT_EQ(keyText, "key_" + std::to_string(i));
        // The separator's one character and its NUL.
        EXPECT_EQ(sep.length, 2u);
    }
}

using PerformancePackageDeathTest = ::testing::Test;

TEST_F(PerformancePackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    // Checks the callback rule from the interface type alone, so methods that TestPerformance
    // doesn't override need no code here.
    expectCallbacksAnswerOnce<IPerformance>();
}

}  // namespace
