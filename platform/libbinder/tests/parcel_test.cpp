// The vendor parcel's items round-trip, and reads past the end or of malformed items fail
// without reading outside the parcel.

#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

namespace {

using namespace android;

TEST(VndParcel, ItemsRoundTripAt4ByteSteps) {
    Parcel p;
    p.writeInt32(-7);
    p.writeInt64(0x123456789abcdefLL);
    p.writeString16(String16("h\xc3\xa9llo"));
    p.writeCString("abc");
    p.writeStrongBinder(nullptr);
    sp<IBinder> b = new BBinder();
    p.writeStrongBinder(b);
    // The string has 5 UTF-16 units, as the two UTF-8 bytes of the accented letter make one; with
    // its terminator that is 12 bytes after the length word. The sum is 40.
    EXPECT_EQ(4u + 8 + (4 + 12) + 4 + 4 + 4, p.dataSize());

    p.setDataPosition(0);
    EXPECT_EQ(-7, p.readInt32());
    EXPECT_EQ(0x123456789abcdefLL, p.readInt64());
    EXPECT_EQ(String8(p.readString16()), String8("h\xc3\xa9llo"));
    EXPECT_STREQ("abc", p.readCString());
    // Starts out non-null to show that reading a null binder overwrites it.
    sp<IBinder> got = b;
    EXPECT_EQ(UNEXPECTED_NULL, p.readStrongBinder(&got));
    EXPECT_TRUE(got == nullptr);
    EXPECT_EQ(b, p.readStrongBinder());
    EXPECT_EQ(0u, p.dataAvail());
    int32_t v = 0;
    EXPECT_EQ(NOT_ENOUGH_DATA, p.readInt32(&v));
    EXPECT_EQ(nullptr, p.readCString());
}

TEST(VndParcel, MalformedItemsFailInPlace) {
    struct Case {
        const char* name;
        std::vector<int32_t> words;
    };
    // In the third case length 2 calls for three units, and the third is 0x0063 where a zero
    // should be.
    const Case cases[] = {
        {"string longer than the parcel", {100, 0x00610061}},
        {"huge string length", {0x7fffffff}},
        {"string without terminator", {2, 0x00620061, 0x00630063}},
        {"binder index out of range", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        for (int32_t w : c.words) p.writeInt32(w);
        p.setDataPosition(0);
        String16 s;
        sp<IBinder> b;
        if (std::string(c.name).find("binder") != std::string::npos) {
            EXPECT_EQ(BAD_VALUE, p.readStrongBinder(&b));
        } else {
            EXPECT_NE(OK, p.readString16(&s));
        }
        // A failed read puts the position back at the item's first word.
        EXPECT_EQ(0u, p.dataPosition());
    }
    Parcel unterminated;
    // Four bytes and no zero among them, so the search runs into the end.
    unterminated.writeInt32(0x61616161);
    unterminated.setDataPosition(0);
    EXPECT_EQ(nullptr, unterminated.readCString());
}

TEST(VndParcel, AppendFromCopiesTheRestOfAnotherParcel) {
    Parcel a;
    a.writeInt32(1);
    a.writeInt32(2);
    a.writeInt32(3);
    // Leaves the words 2 and 3 to copy, 8 bytes that land behind the 9 already in b.
    a.setDataPosition(4);
    Parcel b;
    b.writeInt32(9);
    ASSERT_EQ(OK, b.appendFrom(&a, a.dataPosition(), a.dataAvail()));
    b.setDataPosition(0);
    EXPECT_EQ(9, b.readInt32());
    EXPECT_EQ(2, b.readInt32());
    EXPECT_EQ(3, b.readInt32());
    // Offset 8 is inside the 12 bytes, but only 4 follow it.
    EXPECT_EQ(BAD_VALUE, b.appendFrom(&a, 8, 8));
}

}  // namespace
