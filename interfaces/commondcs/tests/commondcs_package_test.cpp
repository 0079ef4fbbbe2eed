// The common data-collection package: its table (a zero hash), the pairs and strings across the
// wire, and a short request refused.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/commondcs/1.0/Testing.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Return;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::commondcs::V1_0::ICommonDcsHalService;
using ::vendor::nuvex::hardware::commondcs::V1_0::StringPair;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The code in this table is the number the raw request in StubRefusesAShortRequest sends, so the
// two must change together.
TEST(CommonDcsPackage, Table) {
    expectInterface<ICommonDcsHalService>(
        {{"vendor.nuvex.hardware.commondcs@1.0::ICommonDcsHalService"},
         {std::string(64, '0')},
         {{1, "notifyMsgToCommonDcs"}}});
    // The layout is pinned as well as the names, since a vector's records are read in place from a
    // copied buffer: two 16-byte strings put value at offset 16 and make 32 bytes.
    expectRecordLayouts(::vendor::nuvex::hardware::commondcs::V1_0::hidl_testing::recordLayouts(),
                        {{"StringPair", 32, 8, {{"key", 0}, {"value", 16}}}});
}

// Keeps copies of the last call's arguments, as the vector and strings it is handed are good only
// during the call. Clearing pairs first makes each call replace the one before.
struct FakeDcs : Described<ICommonDcsHalService>::Default {
    Pairs pairs;
    std::string first, second;
    Return<uint32_t> notifyMsgToCommonDcs(const hidl_vec<StringPair>& p, const hidl_string& a,
                                          const hidl_string& b) override {
        pairs.clear();
        for (const auto& e : p) pairs.emplace_back(e.key, e.value);
        first = a;
        second = b;
        // The count sits on a base with the top bit set, so the answer shows both that all 32 bits
        // return and how many pairs came: three pairs give 0xfffffff3. Sixteen or more would wrap
        // it.
        return static_cast<uint32_t>(0xfffffff0u + p.size());
    }
};

TEST(CommonDcsPackage, PairsAndStringsCrossTheWireInOrder) {
    sp<FakeDcs> impl = new FakeDcs();
    sp<ICommonDcsHalService> proxy = loopbackProxy<ICommonDcsHalService>(impl);
    // No pairs, one pair, then three with an empty pair in the middle, which must keep its place,
    // and a 300-character value.
    for (const Pairs& pairs : {Pairs{}, Pairs{{"cryptoeng_id_ret", "12:0"}},
                               Pairs{{"a", "1"}, {"", ""}, {"key", std::string(300, 'v')}}}) {
        SCOPED_TRACE(pairs.size());
        hidl_vec<StringPair> vec;
        vec.resize(pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
            vec[i].key = pairs[i].first;
            vec[i].value = pairs[i].second;
        }
        Return<uint32_t> answer = proxy->notifyMsgToCommonDcs(vec, "20120", "cryptoeng_event");
        ASSERT_TRUE(answer.isOk());
        EXPECT_EQ(0xfffffff0u + pairs.size(), static_cast<uint32_t>(answer));
        EXPECT_EQ(pairs, impl->pairs);
        EXPECT_EQ("20120", impl->first);
        EXPECT_EQ("cryptoeng_event", impl->second);
    }
}

TEST(CommonDcsPackage, StubRefusesAShortRequest) {
    sp<FakeDcs> impl = new FakeDcs();
    sp<IBinder> stub = getOrCreateCachedBinder(impl.get());
    ASSERT_NE(nullptr, stub.get());
    // A request holding only the token lacks the vector: the implementation is not called.
    impl->first = "untouched";
    EXPECT_NE(::android::OK, transactRaw(stub, 1, ICommonDcsHalService::descriptor));
    // Any call that got through would have overwritten the marker, even one with empty strings.
    EXPECT_EQ("untouched", impl->first);
}

}  // namespace
