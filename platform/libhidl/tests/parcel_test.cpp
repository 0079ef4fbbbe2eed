// The parcel: typed values, buffers with parent links, handles and binders, its flat form, and
// the faults it must refuse when reading what another process sent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hwbinder/Parcel.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

using ::android::BAD_VALUE;
using ::android::NOT_ENOUGH_DATA;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::UNEXPECTED_NULL;
using ::android::hardware::FlatParcel;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Parcel;
using ::android::hardware::readEmbeddedFromParcel;
using ::android::hardware::writeEmbeddedToParcel;

// What another process would send: written, flattened, rebuilt.
status_t carry(const Parcel& from, Parcel* to, const std::function<void(FlatParcel&)>& tamper) {
    FlatParcel flat;
    status_t err = from.flatten(&flat);
    if (err != OK) return err;
    if (tamper) tamper(flat);
    // The flat form lists the sender's own descriptor numbers, not duplicates, so false is passed
    // here; the handle test passes true after putting a duplicate in place.
    return to->setFromFlat(std::move(flat), false);
}

// Writes parents before children: the vector's header, its element array linked at offset 0 of the
// header, then the characters of each string linked at that string's slot in the array. The handle
// returned for one level is the parent of the next, and the first error stops the loop.
status_t writeStringVec(Parcel* p, const hidl_vec<hidl_string>& v) {
    size_t handle = 0;
    size_t child = 0;
    status_t err = p->writeBuffer(&v, sizeof(v), &handle);
    if (err == OK) err = writeEmbeddedToParcel(v, p, handle, 0, &child);
    for (size_t i = 0; err == OK && i < v.size(); ++i) {
        err = writeEmbeddedToParcel(v[i], p, child, i * sizeof(hidl_string));
    }
    return err;
}

// Takes the buffers in the order writeStringVec wrote them. The elements may be touched only after
// the embedded read of the array has succeeded, since that read checks the count against the array
// and gives the header its pointer. On failure out is left as it was.
status_t readStringVec(const Parcel& p, std::vector<std::string>* out) {
    size_t handle = 0;
    size_t child = 0;
    const void* ptr = nullptr;
    status_t err = p.readBuffer(sizeof(hidl_vec<hidl_string>), &handle, &ptr);
    if (err != OK) return err;
    const auto& v = *static_cast<const hidl_vec<hidl_string>*>(ptr);
    err = readEmbeddedFromParcel(v, p, handle, 0, &child);
    for (size_t i = 0; err == OK && i < v.size(); ++i) {
        err = readEmbeddedFromParcel(v[i], p, child, i * sizeof(hidl_string));
    }
    if (err == OK) {
        // The strings are copied out only once every child has been accepted, because they point
        // into the parcel's memory.
        for (const auto& s : v) out->emplace_back(s);
    }
    return err;
}

status_t writeString(Parcel* p, const hidl_string& s) {
    size_t handle = 0;
    status_t err = p->writeBuffer(&s, sizeof(s), &handle);
    if (err == OK) err = writeEmbeddedToParcel(s, p, handle, 0);
    return err;
}

status_t readString(const Parcel& p, std::string* out) {
    size_t handle = 0;
    const void* ptr = nullptr;
    status_t err = p.readBuffer(sizeof(hidl_string), &handle, &ptr);
    if (err != OK) return err;
    const auto& s = *static_cast<const hidl_string*>(ptr);
    err = readEmbeddedFromParcel(s, p, handle, 0);
    // The copy waits for the embedded read, as before it the header's pointer and length have not
    // been checked.
    if (err == OK) *out = s;
    return err;
}

TEST(Parcel, ScalarsTokensAndStringsRoundTripThroughTheFlatForm) {
    Parcel p;
    p.keepWrittenCopies();  // written from temporaries
    ASSERT_EQ(p.writeInterfaceToken("a.b@1.0::IFoo"), OK);
    p.writeBool(true);
    // These values change if a width or a sign is lost: 200 does not fit a signed byte, -70000
    // needs more than 16 bits, and 1 << 40 lies wholly in the upper half of its 64 bits.
    p.writeUint8(200);
    p.writeInt16(-3);
    p.writeInt32(-70000);
    p.writeUint64(1ull << 40);
    p.writeFloat(1.5f);
    // The empty string stands between two others, so a reader that skipped its child would give
    // the last string the wrong characters.
    ASSERT_EQ(writeStringVec(&p, {"ab", "", "cde"}), OK);
    ASSERT_EQ(writeString(&p, "xyz"), OK);

    Parcel q;
    ASSERT_EQ(carry(p, &q, nullptr), OK);
    EXPECT_TRUE(q.enforceInterface("a.b@1.0::IFoo"));
    bool b = false;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    int32_t i32 = 0;
    uint64_t u64 = 0;
    float f = 0;
    EXPECT_EQ(q.readBool(&b), OK);
    EXPECT_EQ(q.readUint8(&u8), OK);
    EXPECT_EQ(q.readInt16(&i16), OK);
    EXPECT_EQ(q.readInt32(&i32), OK);
    EXPECT_EQ(q.readUint64(&u64), OK);
    EXPECT_EQ(q.readFloat(&f), OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(u8, 200);
    EXPECT_EQ(i16, -3);
    EXPECT_EQ(i32, -70000);
    EXPECT_EQ(u64, 1ull << 40);
    EXPECT_EQ(f, 1.5f);
    std::vector<std::string> v;
    ASSERT_EQ(readStringVec(q, &v), OK);
    EXPECT_EQ(v, (std::vector<std::string>{"ab", "", "cde"}));
    std::string s;
    ASSERT_EQ(readString(q, &s), OK);
    EXPECT_EQ(s, "xyz");
    // Nothing as long as an int32 may remain, which shows that the readers used up what the
    // writers wrote.
    EXPECT_EQ(q.readInt32(&i32), NOT_ENOUGH_DATA);
}

TEST(Parcel, WrittenValuesAreBorrowedAndNeverWrittenTo) {
    hidl_vec<hidl_string> v = {"ab", "cde"};
    std::vector<uint8_t> header(sizeof(v));
    std::vector<uint8_t> elements(v.size() * sizeof(hidl_string));
    // Raw bytes are compared later because equality of the vectors would not notice a changed
    // pointer or owns flag.
    memcpy(header.data(), &v, header.size());
    memcpy(elements.data(), v.data(), elements.size());

    Parcel p;
    size_t handle = 0;
    size_t child = 0;
    ASSERT_EQ(p.writeBuffer(&v, sizeof(v), &handle), OK);
    ASSERT_EQ(writeEmbeddedToParcel(v, &p, handle, 0, &child), OK);
    for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_EQ(writeEmbeddedToParcel(v[i], &p, child, i * sizeof(hidl_string)), OK);
    }
    // Read where it was written, the reader gets headers of its own; the caller's stay as they
    // were, owning their memory.
    const void* top = nullptr;
    ASSERT_EQ(p.readBuffer(sizeof(v), &handle, &top), OK);
    EXPECT_NE(top, static_cast<const void*>(&v));
    // The read above used up the reference to the header, so the position goes back to the start
    // before the whole vector is read.
    p.setDataPosition(0);
    std::vector<std::string> got;
    ASSERT_EQ(readStringVec(p, &got), OK);
    EXPECT_EQ(got, (std::vector<std::string>{"ab", "cde"}));
    EXPECT_EQ(memcmp(header.data(), &v, header.size()), 0);
    EXPECT_EQ(memcmp(elements.data(), v.data(), elements.size()), 0);

    // Nothing was copied when written: the flat form holds the bytes as they are at flatten.
    const_cast<char*>(v[1].c_str())[0] = 'x';
    Parcel q;
    ASSERT_EQ(carry(p, &q, nullptr), OK);
    got.clear();
    ASSERT_EQ(readStringVec(q, &got), OK);
    // The second string was changed after it was written and before carry, and "cde" arrives as
    // "xde". A writer must therefore keep its values alive and unchanged until flatten, or call
    // keepWrittenCopies beforehand.
    EXPECT_EQ(got, (std::vector<std::string>{"ab", "xde"}));
}

TEST(Parcel, ReceivedPointersComeFromTheLinksNotFromTheSendersBytes) {
    Parcel p;
    p.keepWrittenCopies();  // written from a temporary
    ASSERT_EQ(writeString(&p, "hello"), OK);
    Parcel q;
    ASSERT_EQ(carry(p, &q,
                    [](FlatParcel& flat) {
                        // A forged pointer and a forged owns flag in the header.
                        uint64_t forged = 0xdeadbeefcafe;
                        // The string's header was written first, so it starts bufferData, with its
                        // pointer in bytes 0 to 7.
                        memcpy(flat.bufferData.data(), &forged, sizeof(forged));
                        // Byte 12 follows the pointer and the four-byte length. If it were
                        // believed, the string would try to free memory that belongs to the
                        // parcel.
                        flat.bufferData[12] = 1;
                    }),
              OK);
    size_t handle = 0;
    const void* ptr = nullptr;
    ASSERT_EQ(q.readBuffer(sizeof(hidl_string), &handle, &ptr), OK);
    const auto& s = *static_cast<const hidl_string*>(ptr);
    ASSERT_EQ(readEmbeddedFromParcel(s, q, handle, 0), OK);
    EXPECT_STREQ(s.c_str(), "hello");
    // Bytes 8 to 11 were not forged, so the sender's length still stands; it is checked against
    // the child and not replaced.
    EXPECT_EQ(s.size(), 5u);
}

// Children of a later slot of a parent may follow the grandchildren of an earlier one: the
// receiver still tells the slots apart.
TEST(Parcel, NestedVectorsTravelWhateverTheOrderOfTheirSlots) {
    hidl_vec<hidl_vec<hidl_string>> outer = {{"a", "bc"}, {"def"}};
    Parcel p;
    size_t handle = 0;
    size_t data = 0;
    ASSERT_EQ(p.writeBuffer(&outer, sizeof(outer), &handle), OK);
    ASSERT_EQ(writeEmbeddedToParcel(outer, &p, handle, 0, &data), OK);
    // The buffers come out depth first: 0 is the outer header, 1 the two inner headers, 2 the
    // strings of the first inner vector, 3 "a", 4 "bc", 5 the strings of the second, 6 "def".
    // Buffer 5 hangs from buffer 1 at offset 16, although buffers 3 and 4 before it hang from
    // buffer 2.
    for (size_t i = 0; i < outer.size(); ++i) {
        size_t inner = 0;
        // A vector header takes 16 bytes, as a string header does, so element i has its pointer
        // slot at i * 16.
        ASSERT_EQ(writeEmbeddedToParcel(outer[i], &p, data, i * 16, &inner), OK);
        for (size_t k = 0; k < outer[i].size(); ++k) {
            ASSERT_EQ(writeEmbeddedToParcel(outer[i][k], &p, inner, k * 16), OK);
        }
    }
    Parcel q;
    ASSERT_EQ(carry(p, &q, nullptr), OK);
    const void* top = nullptr;
    ASSERT_EQ(q.readBuffer(sizeof(outer), &handle, &top), OK);
    const auto& got = *static_cast<const hidl_vec<hidl_vec<hidl_string>>*>(top);
    ASSERT_EQ(readEmbeddedFromParcel(got, q, handle, 0, &data), OK);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); ++i) {
        size_t inner = 0;
        ASSERT_EQ(readEmbeddedFromParcel(got[i], q, data, i * 16, &inner), OK);
        for (size_t k = 0; k < got[i].size(); ++k) {
            ASSERT_EQ(readEmbeddedFromParcel(got[i][k], q, inner, k * 16), OK);
        }
    }
    // The comparison follows pointers into memory of q, so q must still be alive here.
    EXPECT_EQ(got, outer);
}

TEST(Parcel, EmptyVectorTravelsWithOrWithoutData) {
    for (bool withNullChild : {true, false}) {
        Parcel p;
        hidl_vec<hidl_string> empty;
        size_t handle = 0;
        ASSERT_EQ(p.writeBuffer(&empty, sizeof(empty), &handle), OK);
        if (withNullChild) {
            // The reader asks for one child for each vector, whatever its count, so an empty
            // vector sends a null buffer of length 0 to keep writer and reader in step. The header
            // alone does not tell the reader to skip it.
            ASSERT_EQ(p.writeEmbeddedBuffer(nullptr, 0, nullptr, handle, 0), OK);
        }
        Parcel q;
        ASSERT_EQ(carry(p, &q, nullptr), OK);
        std::vector<std::string> v;
        if (withNullChild) {
            EXPECT_EQ(readStringVec(q, &v), OK);
            EXPECT_TRUE(v.empty());
        } else {
            // The child must be there, even if null.
            EXPECT_EQ(readStringVec(q, &v), NOT_ENOUGH_DATA);
        }
    }
}

TEST(Parcel, HandlesAndBindersTravelAsObjects) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // One descriptor and one integer: descriptors come first in data, so data[0] is the pipe's end
    // and data[1] the integer.
    native_handle_t* h = native_handle_create(1, 1);
    h->data[0] = fds[0];
    h->data[1] = 77;
    Parcel p;
    ASSERT_EQ(p.writeNativeHandleNoDup(h), OK);
    ASSERT_EQ(p.writeNativeHandleNoDup(nullptr), OK);
    ASSERT_EQ(p.writeStrongBinder(nullptr), OK);
    FlatParcel flat;
    ASSERT_EQ(p.flatten(&flat), OK);
    // Flattening passes on the same descriptor number and makes no duplicate.
    ASSERT_EQ(flat.fds, (std::vector<int>{fds[0]}));
    EXPECT_EQ(flat.handleInts, (std::vector<int32_t>{77}));
    // The receiving parcel is given a descriptor of its own. With fds[0] itself, the parcel and
    // the close at the end of the test would both act on one number.
    flat.fds[0] = dup(fds[0]);
    Parcel q;
    ASSERT_EQ(q.setFromFlat(std::move(flat), true), OK);
    const native_handle_t* got = nullptr;
    ASSERT_EQ(q.readNullableNativeHandleNoDup(&got), OK);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->numFds, 1);
    EXPECT_EQ(got->data[1], 77);
    EXPECT_NE(fcntl(got->data[0], F_GETFD), -1);  // a descriptor of the parcel's own
    // got still points to the first handle, so null afterwards shows that the reader overwrote it.
    EXPECT_EQ(q.readNullableNativeHandleNoDup(&got), OK);
    EXPECT_EQ(got, nullptr);
    sp<::android::hardware::IBinder> binder;
    EXPECT_EQ(q.readNullableStrongBinder(&binder), OK);
    EXPECT_EQ(binder, nullptr);
    // Delete frees only the block, and p did not duplicate the descriptor, so both ends of the
    // pipe are closed by hand.
    native_handle_delete(h);
    close(fds[0]);
    close(fds[1]);
}

// Each case writes something, optionally tampers with its flat form, and says what the
// receiver must answer: at setFromFlat, or when its readers run.
struct MalformedCase {
    const char* name;
    std::function<void(Parcel*)> write;
    // A null function sends the flat form as it was written.
    std::function<void(FlatParcel&)> tamper;
    status_t atUnflatten;
    // Runs only when setFromFlat accepted the input. Cases refused there leave it null, and their
    // atRead is not looked at.
    std::function<status_t(const Parcel&)> read;
    status_t atRead;
};

hidl_vec<hidl_string> claimingCount(uint32_t count) {
    // A header that says count elements; its data pointer stays null.
    hidl_vec<hidl_string> v;
    uint8_t* raw = reinterpret_cast<uint8_t*>(&v);
    // The count is the 32-bit field behind the eight-byte pointer slot. Writing it raw claims
    // elements without allocating them, and the owns flag behind it stays clear.
    memcpy(raw + 8, &count, sizeof(count));
    return v;
}

// A string header that says size characters, whatever follows it.
hidl_string claimingLength(uint32_t size) {
    hidl_string s;
    // The length has the same place as a vector's count, so a string can claim UINT32_MAX
    // characters without any memory behind it.
    memcpy(reinterpret_cast<uint8_t*>(&s) + 8, &size, sizeof(size));
    return s;
}

// A vector of T whose header says count elements over elementBytes of data.
template <typename T>
void writeClaimingVec(Parcel* p, uint32_t count, size_t elementBytes) {
    hidl_vec<T> v;
    memcpy(reinterpret_cast<uint8_t*>(&v) + 8, &count, sizeof(count));
    // The real size is chosen apart from the claimed count. 0x40000001 integers of 4 bytes need
    // 0x100000004 bytes, which 32 bits cut to 4; 0x10000001 strings of 16 bytes need 0x100000010,
    // cut to 16. Supplying just 4 or 16 bytes would satisfy a reader that multiplies in 32 bits.
    std::vector<uint8_t> data(elementBytes, 0);
    size_t h = 0;
    p->writeBuffer(&v, sizeof(v), &h);
    // Both v and data end with this function, so the parcel must have been told to keep copies
    // before it is called.
    p->writeEmbeddedBuffer(data.data(), data.size(), nullptr, h, 0);
}

// Integers hold no pointers, so the element array is the last child and no loop follows.
status_t readIntVec(const Parcel& p) {
    size_t handle = 0;
    size_t child = 0;
    const void* ptr = nullptr;
    status_t err = p.readBuffer(sizeof(hidl_vec<int32_t>), &handle, &ptr);
    if (err != OK) return err;
    const auto& v = *static_cast<const hidl_vec<int32_t>*>(ptr);
    return readEmbeddedFromParcel(v, p, handle, 0, &child);
}

// Drops the strings, leaving only the status that a case compares.
status_t readVec(const Parcel& p) {
    std::vector<std::string> v;
    return readStringVec(p, &v);
}

status_t readStr(const Parcel& p) {
    std::string s;
    return readString(p, &s);
}

TEST(Parcel, MalformedInputIsRefusedWithoutReadingPastABuffer) {
    // The tampering below relies on the order of these buffers: 0 is the vector's header of 16
    // bytes, 1 the array of two string headers (32 bytes, parent 0), 2 "ab" at offset 0 of the
    // array and 3 "cde" at offset 16.
    auto goodVec = [](Parcel* p) { writeStringVec(p, {"ab", "cde"}); };
    // Links are judged in setFromFlat, before any reader runs. For buffer 1, parent 2 comes later
    // than the child, and offset 16 is already the end of its 16-byte parent. For buffer 3, offset
    // 4 lies inside a pointer and offset 0 is taken by buffer 2. Sizes that depend on a type are
    // judged only by the readers, as the flat form does not know the types.
    const std::vector<MalformedCase> cases = {
        {"vector with elements but no data buffer",
         [](Parcel* p) {
             hidl_vec<hidl_string> v = claimingCount(2);
             size_t h = 0;
             p->writeBuffer(&v, sizeof(v), &h);
             // The link itself is well formed, so the flat form is accepted; the contradiction
             // between two elements and null data shows only in the reader.
             p->writeEmbeddedBuffer(nullptr, 0, nullptr, h, 0);
         },
         nullptr, OK, readVec, UNEXPECTED_NULL},
        {"element data not count times element size",
         [](Parcel* p) {
             hidl_vec<hidl_string> v = {"ab", "cde"};
             size_t h = 0;
             p->writeBuffer(&v, sizeof(v), &h);
             // Two strings need 2 * 16 = 32 bytes, and the child holds 16.
             p->writeEmbeddedBuffer(v.data(), sizeof(hidl_string), nullptr, h, 0);
         },
         nullptr, OK, readVec, BAD_VALUE},
        {"string child without its terminator",
         [](Parcel* p) {
             hidl_string s("abc");
             size_t h = 0;
             p->writeBuffer(&s, sizeof(s), &h);
             // Four bytes are the right size for three characters and a terminator, so only the
             // last byte, 'd' where zero belongs, gives the fault away.
             p->writeEmbeddedBuffer("abcd", 4, nullptr, h, 0);
         },
         nullptr, OK, readStr, BAD_VALUE},
        {"string length not matching its child",
         [](Parcel* p) {
             hidl_string s("abcde");
             size_t h = 0;
             p->writeBuffer(&s, sizeof(s), &h);
             // The child is a proper string of 3 bytes, but the header's five characters need 6.
             p->writeEmbeddedBuffer("ab", 3, nullptr, h, 0);
         },
         nullptr, OK, readStr, BAD_VALUE},
        {"record buffer smaller than the record",
         [](Parcel* p) {
             uint64_t small = 0;
             size_t h = 0;
             // The buffer has 8 bytes and the reader asks for a header of 16, so it is refused
             // before any field is looked at.
             p->writeBuffer(&small, sizeof(small), &h);
         },
         nullptr, OK, readStr, BAD_VALUE},
        {"parent that does not exist", goodVec, [](FlatParcel& f) { f.buffers[1].parent = 9; },
         BAD_VALUE, nullptr, OK},
        {"parent that comes after its child", goodVec,
         [](FlatParcel& f) { f.buffers[1].parent = 2; }, BAD_VALUE, nullptr, OK},
        {"offset that does not fit its parent", goodVec,
         [](FlatParcel& f) { f.buffers[1].parentOffset = 16; }, BAD_VALUE, nullptr, OK},
        {"offset that is no pointer slot", goodVec,
         [](FlatParcel& f) { f.buffers[3].parentOffset = 4; }, BAD_VALUE, nullptr, OK},
        {"two children in one pointer slot", goodVec,
         [](FlatParcel& f) { f.buffers[3].parentOffset = 0; }, BAD_VALUE, nullptr, OK},
        {"buffer bytes shorter than the table", goodVec,
         [](FlatParcel& f) { f.bufferData.resize(f.bufferData.size() - 8); }, BAD_VALUE, nullptr,
         OK},
        {"null buffer with a length", goodVec,
         [](FlatParcel& f) { f.buffers[2].flags |= FlatParcel::kNull; }, BAD_VALUE, nullptr, OK},
        {"handle whose descriptors are missing",
         [](Parcel* p) {
             native_handle_t* h = native_handle_create(1, 0);
             h->data[0] = 0;
             p->writeNativeHandleNoDup(h);
             // Delete does not close, so descriptor 0, used here merely as a number, stays open
             // for the process.
             native_handle_delete(h);
         },
         [](FlatParcel& f) { f.fds.clear(); }, BAD_VALUE, nullptr, OK},
        {"object reference past the table", goodVec, [](FlatParcel& f) { f.data[4] = 0x7f; }, OK,
         readVec, BAD_VALUE},
        {"one buffer referenced twice", [](Parcel* p) { writeString(p, "once"); },
         [](FlatParcel& f) {
             // Append a second reference to the header (kind, index 0).
             std::vector<uint8_t> first(f.data.begin(), f.data.begin() + 8);
             f.data.insert(f.data.end(), first.begin(), first.end());
         },
         OK,
         [](const Parcel& p) {
             // The string must read well the first time, so that the refusal comes from the
             // repeated reference.
             status_t err = readStr(p);
             if (err != OK) return err;
             size_t h = 0;
             const void* ptr = nullptr;
             // The index is valid and the size is right; the buffer is refused because it has
             // already been read.
             return p.readBuffer(sizeof(hidl_string), &h, &ptr);
         },
         BAD_VALUE},
        {"stream cut short", goodVec, [](FlatParcel& f) { f.data.resize(6); }, OK, readVec,
         NOT_ENOUGH_DATA},
        // Sizes whose arithmetic wraps where size_t has 32 bits; a 64-bit reader refuses them
        // because the child never matches, and every reader must answer as it does.
        {"string length at the top of the range over an empty child",
         [](Parcel* p) {
             hidl_string s = claimingLength(UINT32_MAX);
             size_t h = 0;
             p->writeBuffer(&s, sizeof(s), &h);
             // With its terminator this length needs 2^32 bytes. In 32 bits that sum is 0, which
             // would match the empty child.
             p->writeEmbeddedBuffer("", 0, nullptr, h, 0);
         },
         nullptr, OK, readStr, BAD_VALUE},
        {"vector of integers whose count times four wraps to four",
         [](Parcel* p) { writeClaimingVec<int32_t>(p, 0x40000001, 4); }, nullptr, OK, readIntVec,
         BAD_VALUE},
        {"vector of strings whose count times sixteen wraps to sixteen",
         [](Parcel* p) { writeClaimingVec<hidl_string>(p, 0x10000001, 16); }, nullptr, OK, readVec,
         BAD_VALUE},
        {"child offset beyond four gigabytes", goodVec,
         [](FlatParcel& f) { f.buffers[3].parentOffset += uint64_t(1) << 32; }, BAD_VALUE, nullptr,
         OK},
        {"handle offset beyond four gigabytes",
         [](Parcel* p) {
             hidl_vec<uint64_t> v = {0, 0};
             size_t h = 0;
             size_t child = 0;
             p->writeBuffer(&v, sizeof(v), &h);
             writeEmbeddedToParcel(v, p, h, 0, &child);
             // The array of two 8-byte elements has slots at 0 and 8, so this link is good until
             // the tampering. Adding 2^32 leaves the low 32 bits at 8, so an offset cut to 32 bits
             // would pass; the buffer case before it does the same with 16.
             p->writeEmbeddedNativeHandle(nullptr, child, 8);
         },
         [](FlatParcel& f) { f.handles[0].parentOffset += uint64_t(1) << 32; }, BAD_VALUE, nullptr,
         OK},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        p.keepWrittenCopies();  // the writers' values are gone when it is carried
        c.write(&p);
        Parcel q;
        status_t err = carry(p, &q, c.tamper);
        EXPECT_EQ(err, c.atUnflatten);
        if (err == OK && c.read) {
            EXPECT_EQ(c.read(q), c.atRead);
        }
        if (err != OK) {
            // A refused flat form leaves the parcel empty, so no part of it can be read by a
            // caller that goes on.
            EXPECT_EQ(q.dataSize(), 0u);
        }
    }
}

// A C string's length is checked against what is left without adding to it first: near the top of
// the range the sum wraps where size_t has 32 bits.
TEST(Parcel, CStringLengthsRunningPastTheEndAreRefusedAtEveryWidth) {
    // Eight characters and a terminator take 9 bytes, so a claim of 12 needs 13 and is too long
    // even if the stream is padded to 12. Near the top, 0xffffffff plus the terminator is 0 in 32
    // bits, and 0xfffffffc gets there once the sum is rounded up to a multiple of four.
    const struct {
        uint32_t length;
        status_t expected;
    } cases[] = {
        {8, OK},  // the characters written
        {12, NOT_ENOUGH_DATA},
        {0x7fffffff, NOT_ENOUGH_DATA},
        {0xfffffffc, NOT_ENOUGH_DATA},
        {0xfffffffd, NOT_ENOUGH_DATA},
        {0xfffffffe, NOT_ENOUGH_DATA},
        {0xffffffff, NOT_ENOUGH_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Parcel p;
        ASSERT_EQ(p.writeCString("abcdefgh"), OK);
        Parcel q;
        // The length is the first word of the stream; only it is replaced, and the characters stay
        // as written.
        ASSERT_EQ(carry(p, &q,
                        [&](FlatParcel& f) { memcpy(f.data.data(), &c.length, sizeof(c.length)); }),
                  OK);
        const char* s = nullptr;
        EXPECT_EQ(q.readCString(&s), c.expected);
        if (c.expected == OK) {
            EXPECT_STREQ(s, "abcdefgh");
        } else {
            EXPECT_EQ(s, nullptr);
            // A failed read does not use up the length word either, so the position is where it
            // was before the call.
            EXPECT_EQ(q.dataPosition(), 0u);
        }
    }
}

}  // namespace
