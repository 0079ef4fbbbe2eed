// The electronic-identity package: its table, and every method's values over the whole wire path.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <string.h>
#include <vendor/nuvex/hardware/eid/1.0/Testing.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::vendor::nuvex::hardware::eid::V1_0::EidStatus;
using ::vendor::nuvex::hardware::eid::V1_0::IEidDevice;

using Bytes = std::vector<uint8_t>;

// Pins the interface's name, hash and transaction codes, then drives its methods through a
// loopback proxy into an echoing implementation. EchoEid builds a byte reply from the method's own
// code followed by the raw bytes of its arguments, so the reply alone shows which method ran and
// what reached it. The call helper gathers the callback's bytes, status and count into a Got,
// while cat builds the expected bytes in the same layout. The test keeps a pointer to the
// implementation as well as the proxy, and uses it to change the answered status between rounds
// and to read back the last handle.
TEST(EidPackage, Table) {
    expectInterface<IEidDevice>(
        {{"vendor.nuvex.hardware.eid@1.0::IEidDevice"},
         {"7f586a5796653c6975749641d56be0f806761e090df3dca187ac6c20fd614250"},
         {{1, "haseIDCertificate"},
          {2, "snap"},
          {3, "encrypt"},
          {4, "csr"},
          {5, "write"},
          {6, "geteIDState"},
          {7, "geteIDInfo"},
          {8, "begin"},
          {9, "finish"},
          {10, "abort"},
          {11, "geteIDIDCard"},
          {12, "sign_by_tui"}}});
}

// Answers every byte method with a tag byte (the method's code), then what it was given.
struct EchoEid : Described<IEidDevice>::Default {
    // Read at the moment of each answer, so a value the test sets on the implementation applies
    // from the next call through the proxy.
    EidStatus status = EidStatus::SUCCESS;
    // abort returns only a bool, so the full 64 bits of its argument have to be checked here and
    // not in the reply.
    int64_t lastHandle = 0;

    // A template so that one body serves the callback types of all the byte methods. The callback
    // runs once, before the method returns; write with {0, 1, 2, 0xff} answers {5, 0, 1, 2, 0xff}.
    template <typename Cb>
    Return<void> answerWith(const Cb& cb, uint8_t code, const Bytes& tail) {
        // The braces matter: out{code} is one byte holding the code, while out(code) would be that
        // many zero bytes.
        Bytes out{code};
        out.insert(out.end(), tail.begin(), tail.end());
        cb(hidl_vec<uint8_t>(out), status);
        return Void();
    }
    static Bytes of(const hidl_vec<uint8_t>& v) { return Bytes(v.begin(), v.end()); }
    // Copies the value's memory as it stands, in the machine's byte order. The test builds its
    // expected bytes with the same function, so the two sides agree on any machine. T must be
    // trivially copyable for the memcpy to be valid.
    template <typename T>
    static Bytes raw(T v) {
        Bytes b(sizeof(v));
        memcpy(b.data(), &v, sizeof(v));
        return b;
    }

    Return<EidStatus> haseIDCertificate() override { return status; }
    Return<void> snap(snap_cb cb) override { return answerWith(cb, 2, {}); }
    // The input comes first and the four bytes of mode follow with no length between them, so four
    // input bytes give a reply of 1 + 4 + 4 = 9 bytes. The expected value must keep this order.
    Return<void> encrypt(const hidl_vec<uint8_t>& in, int32_t mode, encrypt_cb cb) override {
        Bytes tail = of(in);
        Bytes m = raw(mode);
        tail.insert(tail.end(), m.begin(), m.end());
        return answerWith(cb, 3, tail);
    }
    Return<void> csr(csr_cb cb) override { return answerWith(cb, 4, {}); }
    Return<void> write(const hidl_vec<uint8_t>& in, write_cb cb) override {
        return answerWith(cb, 5, of(in));
    }
    Return<int32_t> geteIDState() override { return -47; }
    Return<void> geteIDInfo(geteIDInfo_cb cb) override { return answerWith(cb, 7, {}); }
    Return<void> begin(const hidl_vec<uint8_t>& in, begin_cb cb) override {
        return answerWith(cb, 8, of(in));
    }
    // Handle before value: the reply is 1 + 8 + 4 = 13 bytes.
    Return<void> finish(int64_t handle, int32_t value, finish_cb cb) override {
        Bytes tail = raw(handle);
        Bytes v = raw(value);
        tail.insert(tail.end(), v.begin(), v.end());
        return answerWith(cb, 9, tail);
    }
    // The result follows the sign, so the top bit must survive the trip: the smallest int64_t cut
    // to its low 32 bits would be 0 and give false.
    Return<bool> abort(int64_t handle) override {
        lastHandle = handle;
        return handle < 0;
    }
    Return<void> geteIDIDCard(int32_t index, geteIDIDCard_cb cb) override {
        return answerWith(cb, 11, raw(index));
    }
    Return<void> sign_by_tui(const hidl_vec<uint8_t>& in, sign_by_tui_cb cb) override {
        return answerWith(cb, 12, of(in));
    }
};

// What a byte method's callback got, and how often.
struct Got {
    // Counted because a callback that never ran would otherwise show only as default values in the
    // other fields.
    int calls = 0;
    Bytes bytes;
    EidStatus status = EidStatus::FAILURE;
    bool ok = false;
};

// Runs one method with a recording callback. Capturing got by reference works because the callback
// has finished by the time c returns. The bytes are copied out, since HIDL callback arguments are
// valid only while the callback runs.
template <typename Call>
Got call(const Call& c) {
    Got got;
    Return<void> ret = c([&](const hidl_vec<uint8_t>& b, EidStatus s) {
        ++got.calls;
        got.bytes.assign(b.begin(), b.end());
        got.status = s;
    });
    // Reading isOk also marks the Return as checked; libhidl aborts the process when a failed
    // transport result is destroyed unread.
    got.ok = ret.isOk();
    return got;
}

// Mirrors answerWith on the expecting side, joining the parts without separators: cat(5, {data})
// is the byte 5 and then data.
Bytes cat(uint8_t code, std::initializer_list<Bytes> parts) {
    Bytes out{code};
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(EidPackage, EveryMethodCarriesItsArgumentsAndAnswersThroughTheLoopback) {
    sp<EchoEid> impl = new EchoEid();
    sp<IEidDevice> proxy = loopbackProxy<IEidDevice>(impl);
    ASSERT_NE(proxy, nullptr);
    // Includes 0 and 0xff, so treating the bytes as a terminated string or as signed values would
    // show up.
    const Bytes data{0, 1, 2, 0xff};
    const hidl_vec<uint8_t> in(data);
    // Only the top bit is set in this value and in small below, so losing the upper part of either
    // leaves plain zero.
    const int64_t big = std::numeric_limits<int64_t>::min();
    const int32_t small = std::numeric_limits<int32_t>::min();
    using Cb = std::function<void(const hidl_vec<uint8_t>&, EidStatus)>;
    // Hides each method's differing arguments behind a call that takes just the callback, so one
    // loop can check them all. The lambdas hold references to the locals above and must not
    // outlive this test.
    struct Case {
        const char* name;
        std::function<Return<void>(const Cb&)> call;
        Bytes expected;
    } cases[] = {
        {"snap", [&](const Cb& cb) { return proxy->snap(cb); }, {2}},
        {"encrypt", [&](const Cb& cb) { return proxy->encrypt(in, -3, cb); },
         cat(3, {data, EchoEid::raw(int32_t{-3})})},
        {"csr", [&](const Cb& cb) { return proxy->csr(cb); }, {4}},
        {"write", [&](const Cb& cb) { return proxy->write(in, cb); }, cat(5, {data})},
        {"geteIDInfo", [&](const Cb& cb) { return proxy->geteIDInfo(cb); }, {7}},
        {"begin", [&](const Cb& cb) { return proxy->begin(in, cb); }, cat(8, {data})},
        {"finish", [&](const Cb& cb) { return proxy->finish(big, small, cb); },
         cat(9, {EchoEid::raw(big), EchoEid::raw(small)})},
        {"geteIDIDCard", [&](const Cb& cb) { return proxy->geteIDIDCard(small, cb); },
         cat(11, {EchoEid::raw(small)})},
        {"sign_by_tui", [&](const Cb& cb) { return proxy->sign_by_tui(in, cb); },
         cat(12, {data})},
    };
    // A status the implementation never makes still crosses unchanged.
    for (EidStatus status : {EidStatus::SUCCESS, EidStatus::FAILURE, static_cast<EidStatus>(0xfe)}) {
        // Set on the implementation before the inner loop, so all the cases of a round expect the
        // same status.
        impl->status = status;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Got got = call(c.call);
            EXPECT_TRUE(got.ok);
            EXPECT_EQ(got.calls, 1);
            EXPECT_EQ(got.bytes, c.expected);
            EXPECT_EQ(got.status, status);
        }
        // This method returns its status directly and has no callback, so it stays outside the
        // table.
        EXPECT_EQ(static_cast<EidStatus>(proxy->haseIDCertificate()), status);
    }
    EXPECT_EQ(static_cast<int32_t>(proxy->geteIDState()), -47);
    // The values sit on both sides of the sign boundary: the first two must give true, 0 and the
    // maximum false.
    for (int64_t handle : {big, int64_t{-1}, int64_t{0}, std::numeric_limits<int64_t>::max()}) {
        EXPECT_EQ(static_cast<bool>(proxy->abort(handle)), handle < 0);
        EXPECT_EQ(impl->lastHandle, handle);
    }
}

TEST(EidPackage, EmptyVectorsCrossBothWays) {
    sp<EchoEid> impl = new EchoEid();
    sp<IEidDevice> proxy = loopbackProxy<IEidDevice>(impl);
    Got got = call([&](auto cb) { return proxy->write(hidl_vec<uint8_t>(), cb); });
    EXPECT_EQ(got.calls, 1);
    // An empty argument adds no tail, which leaves the tag byte of write alone.
    EXPECT_EQ(got.bytes, Bytes{5});

    // An implementation answering nothing: the client's callback still runs once, with no bytes.
    struct Empty : EchoEid {
        Return<void> snap(snap_cb cb) override {
            cb(hidl_vec<uint8_t>(), EidStatus::FAILURE);
            return Void();
        }
    };
    sp<IEidDevice> empty = loopbackProxy<IEidDevice>(sp<IEidDevice>(new Empty()));
    got = call([&](auto cb) { return empty->snap(cb); });
    EXPECT_TRUE(got.ok);
    // The count is what proves the callback ran, because empty bytes and FAILURE are also the
    // defaults of a fresh Got.
    EXPECT_EQ(got.calls, 1);
    EXPECT_TRUE(got.bytes.empty());
    EXPECT_EQ(got.status, EidStatus::FAILURE);
}

using EidPackageDeathTest = ::testing::Test;

// Uses the alias above so that the suite name ends in DeathTest. Googletest runs such suites ahead
// of the others, before ordinary tests have had a chance to start threads.
TEST_F(EidPackageDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<IEidDevice>();
}

}  // namespace
