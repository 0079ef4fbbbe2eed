/*
 * Checks the parameter code lookups and the list parser by calling them directly, with no effect
 * loaded. Two tests look codes and DSP identifiers up in both directions, one of them from two
 * threads at once. The other two give EffectParamParser and ParserBuffer sizes that fit and sizes
 * that don't.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ZorpParameterIds.h"

namespace {

using namespace murel;

TEST(ZorpParameterIds, MapBothWays) {
    // Letters fill the code from the lowest byte up: 'p' is 0x70, the last byte of 0x67657270. The
    // three letters of "ver" leave the top byte zero.
    EXPECT_EQ(zorpParam("preg"), 0x67657270);
    EXPECT_EQ(zorpParam("ver"), 0x00726576);
    EXPECT_EQ(qdspParamIdForParam(zorpParam("preg")), 0x10728);
    EXPECT_EQ(qdspParamIdForParam(zorpParam("vcbs")), 0x108FE);
    EXPECT_EQ(paramIdForQdspId(static_cast<QdspParameterId>(0x108DE)), 0x006D6F64);
    for (ZorpParameterId none : {zorpParam("ver"), zorpParam("vnbs"), zorpParam("abcd")}) {
        EXPECT_EQ(qdspParamIdForParam(none), QDSP_PARAM_NONE) << codeText(none).text;
    }
    EXPECT_EQ(paramIdForQdspId(static_cast<QdspParameterId>(0x10742)), ZORP_PARAM_NONE);

    // Every DSP identifier of the module's range maps back to a code that maps to it again.
    std::set<int32_t> codes;
    for (int32_t id = 0x10700; id <= 0x10910; ++id) {
        ZorpParameterId code = paramIdForQdspId(static_cast<QdspParameterId>(id));
        if (code == ZORP_PARAM_NONE) continue;
        EXPECT_EQ(qdspParamIdForParam(code), id);
        codes.insert(code);
    }
    // The loop skips identifiers without a code, so an entry lost from the table shows only in
    // this count.
    EXPECT_EQ(codes.size(), 69u);
}

TEST(ZorpParameterIds, FirstLookupsOnTwoThreadsSeeAFullTable) {
    // Each test runs in a process of its own, so these are the first lookups.
    std::vector<int32_t> seen(2);
    std::thread a([&] { seen[0] = paramIdForQdspId(static_cast<QdspParameterId>(0x108FE)); });
    std::thread b([&] { seen[1] = qdspParamIdForParam(zorpParam("vcbs")); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], zorpParam("vcbs"));
    EXPECT_EQ(seen[1], 0x108FE);
}

TEST(ZorpParamStorage, ParserWalksWellFormedListsOnly) {
    // One leading word, the commit device, then records of device, code, count and values: 1 + (3
    // + 1) + (3 + 3) = 11 words, 44 bytes.
    std::vector<int32_t> list = {8, 2, zorpParam("geon"), 1, 1, 0x40000000, zorpParam("dom"), 3,
                                 1, 0, 1};
    EffectParamParser parser(list.data(), static_cast<int>(list.size() * 4));
    ASSERT_TRUE(parser.validate());
    parser.begin();
    EXPECT_EQ(parser.commitDevice, 8u);
    EffectParamParser::Record r;
    ASSERT_TRUE(parser.next(&r));
    EXPECT_EQ(r.device, 2u);
    EXPECT_EQ(r.id, zorpParam("geon"));
    EXPECT_EQ(r.count, 1);
    ASSERT_TRUE(parser.next(&r));
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.values[2], 1);
    EXPECT_FALSE(parser.next(&r));

    struct Bad {
        const char* what;
        std::vector<int32_t> words;
        int bytes;
    } bad[] = {
        {"truncated values", {0, 2, zorpParam("geon"), 2, 1}, 20},
        {"negative count", {0, 2, zorpParam("geon"), -1}, 16},
        {"half a header", {0, 2}, 8},
        {"ragged end", {0, 2, zorpParam("geon"), 0, 0}, 18},
        {"empty", {}, 0},
    };
    // The byte length is given apart from the words so that it can end inside one: 18 bytes hold
    // the commit device, a record without values and 2 bytes over.
    for (Bad& b : bad) {
        EffectParamParser p(b.words.data(), b.bytes);
        EXPECT_FALSE(p.validate()) << b.what;
    }
}

TEST(ZorpParamStorage, ParserBufferClaimsOnlyWhatRemains) {
    uint8_t bytes[8];
    ParserBuffer b(bytes, 8);
    EXPECT_FALSE(b.skip(-1));
    EXPECT_TRUE(b.skip(6));
    // Only 2 of the 8 bytes remain; a refused skip leaves the position at 6.
    EXPECT_FALSE(b.skip(3));
    EXPECT_EQ(b.position, 6);
    ParserBuffer none(nullptr, 100);
    EXPECT_FALSE(none.skip(1));
    EXPECT_TRUE(none.skip(0));
    // A size of 2^31 or more arrives negative: nothing remains.
    ParserBuffer negative(bytes, INT32_MIN);
    EXPECT_FALSE(negative.skip(1));
    EXPECT_EQ(negative.position, 0);
}

}  // namespace
