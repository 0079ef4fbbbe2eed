// The supplicant extension package in one process: its tables over the published stand-ins, the
// wire form of its own methods, casts from every ancestor, and what its passthrough wrappers do
// beyond forwarding (callback and network wrapping, the oneway queue, trace sections).

#include <android/hardware/wifi/supplicant/1.0/Testing.h>
#include <android/hardware/wifi/supplicant/1.1/Testing.h>
#include <android/hardware/wifi/supplicant/1.2/Testing.h>
#include <android/hardware/wifi/supplicant/1.3/Testing.h>
#include <cutils/trace.h>
#include <cutils/trace_recorder.h>
#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <vendor/nuvex/hardware/wifi/supplicant/1.0/BpHwVoskSupplicantP2pIface.h>
#include <vendor/nuvex/hardware/wifi/supplicant/1.0/BpHwVoskSupplicantStaIface.h>
#include <vendor/nuvex/hardware/wifi/supplicant/1.0/BpHwVoskSupplicantStaNetwork.h>
#include <vendor/nuvex/hardware/wifi/supplicant/1.0/Testing.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SupplicantTables.h"

namespace {

using namespace hidl_package_testing;
using namespace supplicant_testing;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::android::hardware::details::wrapPassthrough;
using ::android::hidl::base::V1_0::IBase;
using namespace ::vendor::nuvex::hardware::wifi::supplicant::V1_0;
namespace S10 = ::android::hardware::wifi::supplicant::V1_0;
namespace S11 = ::android::hardware::wifi::supplicant::V1_1;
namespace S12 = ::android::hardware::wifi::supplicant::V1_2;
namespace S13 = ::android::hardware::wifi::supplicant::V1_3;
using S10::SupplicantStatus;
using S10::SupplicantStatusCode;
using WpsProvisionMethod = S10::ISupplicantP2pIface::WpsProvisionMethod;

using DefaultSta = Described<IVoskSupplicantStaIface>::Default;
using DefaultP2p = Described<IVoskSupplicantP2pIface>::Default;
using DefaultNetwork = Described<IVoskSupplicantStaNetwork>::Default;

// Puts an implementation behind its passthrough wrapper, so that calls stay in the process but run
// through the wrapper's code. The cast brings the result of wrapPassthrough back to the interface
// type; callers check it for null where they depend on it.
template <typename I>
sp<I> wrapperOf(const sp<I>& impl) {
    return I::castFrom(wrapPassthrough<I>(impl));
}

TEST(SupplicantPackage, Tables) {
    expectInterface<IVoskSupplicantStaIface>(staIfaceTable());
    expectInterface<IVoskSupplicantP2pIface>(p2pIfaceTable());
    expectInterface<IVoskSupplicantStaNetwork>(staNetworkTable());
    // The code takes 4 bytes, 4 bytes of padding follow, and the 16-byte hidl_string starts at
    // offset 8, which makes 24 in all. ReplyReader reads this record as one raw buffer, so its
    // layout is part of the wire form.
    expectRecordLayouts(S10::hidl_testing::recordLayouts(),
                        {{"SupplicantStatus", 24, 8, {{"code", 0}, {"debugMessage", 8}}}});
    expectRecordLayouts(S13::hidl_testing::recordLayouts(),
                        {{"ConnectionCapabilities", 4, 4, {{"flags", 0}}}});
}

// The token after which a raw request's values follow, read back from a reply.
struct ReplyReader {
    // Held by reference: the parcel must outlive the reader. Each read moves the parcel's
    // position, so the methods have to be called in the order in which the values were written.
    const Parcel& reply;
    // Once set it stays set, so a test can do several reads and check for failure once at the end.
    // After a failure the record and string readers return empty values instead of touching a
    // buffer they may not have got.
    bool failed = false;

    Status status() {
        Status s;
        failed |= ::android::hardware::readFromParcel(&s, reply) != OK;
        return s;
    }
    SupplicantStatus supplicantStatus() {
        size_t handle = 0;
        const void* data = nullptr;
        failed |= reply.readBuffer(sizeof(SupplicantStatus), &handle, &data) != OK;
        // Without this return a failed read would leave data null and the next lines would
        // dereference it. A failure left by an earlier read ends the call here too.
        if (failed) return {};
        const auto* s = static_cast<const SupplicantStatus*>(data);
        // The record's message characters sit in a child buffer of their own. They have to be read
        // and checked against the parent before the message may be used, and the copy is returned
        // only when that has succeeded.
        failed |= S10::readEmbeddedFromParcel(*s, reply, handle, 0) != OK;
        return failed ? SupplicantStatus{} : *s;
    }
    std::string string() {
        size_t handle = 0;
        const void* data = nullptr;
        failed |= reply.readBuffer(sizeof(hidl_string), &handle, &data) != OK;
        if (failed) return {};
        const auto* s = static_cast<const hidl_string*>(data);
        failed |= ::android::hardware::readEmbeddedFromParcel(*s, reply, handle, 0) != OK;
        return failed ? std::string() : std::string(*s);
    }
};

// The writing counterpart of ReplyReader::string: first the hidl_string object, then its
// characters attached to it at offset 0.
status_t writeString(Parcel& p, const std::string& text) {
    hidl_string s(text);
    size_t handle = 0;
    status_t err = p.writeBuffer(&s, sizeof(s), &handle);
    // If the first write fails there is no valid parent handle, so the child is not attempted and
    // the first error is returned.
    return err != OK ? err : ::android::hardware::writeEmbeddedToParcel(s, &p, handle, 0);
}

// Answers with a FAILURE record on purpose. The call itself still succeeds, which keeps two levels
// apart in the tests: the transport status says the call went through, the record says what the
// service thinks of it.
struct EchoSta : DefaultSta {
    Return<void> getIniVersion(const hidl_string& text, getIniVersion_cb cb) override {
        _hidl_log.record("getIniVersion");
        cb(SupplicantStatus{SupplicantStatusCode::FAILURE, "no ini"}, "v:" + std::string(text));
        return Void();
    }
};

// The overrides taking arguments replace seen instead of appending to it, so it holds the latest
// such call. They do not write to _hidl_log, so a refused p2pConnect has to be checked through
// seen.
struct EchoP2p : DefaultP2p {
    std::vector<std::string> seen;
    Return<void> p2pConnect(const hidl_array<uint8_t, 6>& address, WpsProvisionMethod method,
                            const hidl_string& pin, bool flag0, bool flag1, uint32_t value0,
                            uint32_t value1, p2pConnect_cb cb) override {
        // The first and last address bytes are enough to reveal a shifted or reversed array. The
        // remaining values are stored as text in argument order, with booleans as 1 or 0.
        seen = {std::to_string(address[0]) + ":" + std::to_string(address[5]),
                std::to_string(static_cast<uint32_t>(method)), pin, std::to_string(flag0),
                std::to_string(flag1), std::to_string(value0), std::to_string(value1)};
        cb(SupplicantStatus{SupplicantStatusCode::SUCCESS, ""}, "pin");
        return Void();
    }
    Return<void> setNetworkVariable(uint32_t id, const hidl_string& name, const hidl_string& value,
                                    setNetworkVariable_cb cb) override {
        seen = {std::to_string(id), name, value};
        cb(SupplicantStatus{SupplicantStatusCode::SUCCESS, ""});
        return Void();
    }
    Return<void> addP2pNetwork(addP2pNetwork_cb cb) override {
        cb(SupplicantStatus{SupplicantStatusCode::SUCCESS, "added"}, 0xfeedu);
        return Void();
    }
};

// Keeps a copy of each ssid in call order, so the bytes can be compared after the calls have
// returned.
struct EchoNetwork : DefaultNetwork {
    std::vector<hidl_vec<uint8_t>> ssids;
    Return<void> setGbkSsid(const hidl_vec<uint8_t>& ssid, setGbkSsid_cb cb) override {
        ssids.push_back(ssid);
        cb(SupplicantStatus{SupplicantStatusCode::FAILURE, "gbk"});
        return Void();
    }
};

TEST(SupplicantPackage, OwnRequestsAndRepliesHoldExactlyTheirValues) {
    // getIniVersion: the token and one string; the reply the status, the record and one string.
    sp<EchoSta> sta = new EchoSta();
    Parcel reply;
    // Code 59 is getIniVersion in the station table. The request is built by hand, so the stub is
    // tested against the expected wire form and not against whatever the proxy writes.
    ASSERT_EQ(OK, transactRaw(getOrCreateCachedBinder(sta.get()), 59, kStaIface,
                              [](Parcel& p) { ASSERT_EQ(OK, writeString(p, "wlan")); }, &reply));
    // Reading starts at the front of the reply, where the transport status is, followed by the
    // record and the string.
    reply.setDataPosition(0);
    ReplyReader r{reply};
    EXPECT_TRUE(r.status().isOk());
    SupplicantStatus got = r.supplicantStatus();
    EXPECT_EQ(SupplicantStatusCode::FAILURE, got.code);
    EXPECT_EQ("no ini", std::string(got.debugMessage));
    EXPECT_EQ("v:wlan", r.string());
    EXPECT_FALSE(r.failed);
    // Nothing may be left once the three values are read. A stub that appended something extra
    // would pass the earlier checks and fail here.
    EXPECT_EQ(0u, reply.dataAvail());

    // addP2pNetwork: the token alone; the reply the status, the record and a uint32.
    sp<EchoP2p> p2p = new EchoP2p();
    sp<IBinder> p2pStub = getOrCreateCachedBinder(p2p.get());
    Parcel added;
    // The empty writer adds nothing behind the token, since the method takes no arguments.
    ASSERT_EQ(OK, transactRaw(p2pStub, 58, kP2pIface, {}, &added));
    added.setDataPosition(0);
    ReplyReader a{added};
    EXPECT_TRUE(a.status().isOk());
    EXPECT_EQ("added", std::string(a.supplicantStatus().debugMessage));
    uint32_t id = 0;
    EXPECT_EQ(OK, added.readUint32(&id));
    EXPECT_EQ(0xfeedu, id);
    EXPECT_FALSE(a.failed);
    EXPECT_EQ(0u, added.dataAvail());

    // p2pConnect: address, method, string, two booleans, two uint32 values, in that order.
    ASSERT_EQ(OK, transactRaw(p2pStub, 54, kP2pIface, [](Parcel& p) {
                  hidl_array<uint8_t, 6> address;
                  for (size_t i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(0xa0 + i);
                  size_t handle = 0;
                  // A fixed array goes out as one plain buffer of its 6 bytes. It has no child
                  // buffer, unlike a string or a vector.
                  ASSERT_EQ(OK, p.writeBuffer(address.data(), 6, &handle));
                  ASSERT_EQ(OK, p.writeUint32(2));
                  ASSERT_EQ(OK, writeString(p, "12345670"));
                  ASSERT_EQ(OK, p.writeBool(true));
                  ASSERT_EQ(OK, p.writeBool(false));
                  ASSERT_EQ(OK, p.writeUint32(15));
                  ASSERT_EQ(OK, p.writeUint32(2412));
              }));
    // The address bytes run from 0xa0 to 0xa5, so the first and last print as 160 and 165. The two
    // booleans differ, as do the two integers, 15 and 2412, so an exchange within either pair is
    // noticed.
    EXPECT_EQ(p2p->seen, (std::vector<std::string>{"160:165", "2", "12345670", "1", "0", "15",
                                                   "2412"}));
    // setNetworkVariable keeps its two strings apart.
    sp<IVoskSupplicantP2pIface> p2pProxy = loopbackProxy<IVoskSupplicantP2pIface>(p2p);
    // The quotes are part of the value and have to arrive unchanged.
    EXPECT_TRUE(p2pProxy->setNetworkVariable(3, "ssid", "\"home\"", [](const auto&) {}).isOk());
    EXPECT_EQ(p2p->seen, (std::vector<std::string>{"3", "ssid", "\"home\""}));

    // setGbkSsid carries any bytes, none included, unchanged.
    sp<EchoNetwork> network = new EchoNetwork();
    sp<IVoskSupplicantStaNetwork> networkProxy = loopbackProxy<IVoskSupplicantStaNetwork>(network);
    // Holds a zero byte in the middle and bytes above 0x7f, so handling the ssid as a C string or
    // as 7-bit text would cut or change it.
    const std::vector<uint8_t> gbk = {0xc4, 0xe3, 0x00, 0xba, 0xc3, 0x7f, 0x80, 0xff};
    int answers = 0;
    for (const auto& bytes : {std::vector<uint8_t>{}, gbk}) {
        EXPECT_TRUE(networkProxy
                        ->setGbkSsid(bytes,
                                     [&](const SupplicantStatus& s) {
                                         // Counting matters because the checks in this callback
                                         // would pass unnoticed if it never ran. Two rounds must
                                         // give exactly two answers.
                                         ++answers;
                                         EXPECT_EQ(SupplicantStatusCode::FAILURE, s.code);
                                         EXPECT_EQ("gbk", std::string(s.debugMessage));
                                     })
                        .isOk());
    }
    EXPECT_EQ(2, answers);
    ASSERT_EQ(2u, network->ssids.size());
    EXPECT_EQ(0u, network->ssids[0].size());
    EXPECT_EQ(gbk, std::vector<uint8_t>(network->ssids[1]));
}

// A stub compares the token with the interface that declares the method. The extension's own codes
// therefore demand the extension's descriptor, while an inherited code still demands the
// descriptor of the parent that introduced it.
TEST(SupplicantPackage, OwnCodesRefuseEveryOtherTokenWhileInheritedOnesTakeTheirParents) {
    sp<EchoP2p> p2p = new EchoP2p();
    sp<IBinder> stub = getOrCreateCachedBinder(p2p.get());
    // No arguments follow the token. Getting BAD_TYPE, and not a read error, shows that the token
    // is checked before any argument is read.
    EXPECT_EQ(::android::BAD_TYPE,
              transactRaw(stub, 54, "android.hardware.wifi.supplicant@1.0::ISupplicantP2pIface"));
    EXPECT_TRUE(p2p->seen.empty());
    // Code 22 is the published connect, under the published token.
    Parcel reply;
    // The published connect takes one trailing uint32 where p2pConnect takes two, so this request
    // ends after a single number.
    EXPECT_EQ(OK, transactRaw(stub, 22, "android.hardware.wifi.supplicant@1.0::ISupplicantP2pIface",
                              [](Parcel& p) {
                                  hidl_array<uint8_t, 6> address;
                                  size_t handle = 0;
                                  ASSERT_EQ(OK, p.writeBuffer(address.data(), 6, &handle));
                                  ASSERT_EQ(OK, p.writeUint32(0));
                                  ASSERT_EQ(OK, writeString(p, ""));
                                  ASSERT_EQ(OK, p.writeBool(false));
                                  ASSERT_EQ(OK, p.writeBool(false));
                                  ASSERT_EQ(OK, p.writeUint32(0));
                              },
                              &reply));
    expectOkStatus(reply);
    // The inherited call went through the default implementation, which logs it. This is the only
    // entry, as the earlier refused call never reached the object.
    EXPECT_EQ(p2p->_hidl_log.calls(), (std::vector<std::string>{"connect"}));

    sp<EchoSta> sta = new EchoSta();
    // The string argument is well formed, which leaves the parent's token as the sole reason for
    // the refusal.
    EXPECT_EQ(::android::BAD_TYPE,
              transactRaw(getOrCreateCachedBinder(sta.get()), 57,
                          "android.hardware.wifi.supplicant@1.3::ISupplicantStaIface",
                          [](Parcel& p) { ASSERT_EQ(OK, writeString(p, "x")); }));
    sp<EchoNetwork> network = new EchoNetwork();
    // Three kinds of wrong token: the direct parent, the root of the chain, and the own descriptor
    // of a sibling extension.
    for (const char* token : {"android.hardware.wifi.supplicant@1.3::ISupplicantStaNetwork",
                              "android.hardware.wifi.supplicant@1.0::ISupplicantNetwork", kStaIface}) {
        EXPECT_EQ(::android::BAD_TYPE, transactRaw(getOrCreateCachedBinder(network.get()), 105,
                                                   token)) << token;
    }
    EXPECT_TRUE(sta->_hidl_log.calls().empty());
    EXPECT_TRUE(network->ssids.empty());
}

// A server that records the token and code of each call and answers with a failed status.
struct RefusingBinder : ::android::hardware::BHwBinder {
    std::vector<std::pair<std::string, uint32_t>> seen;
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t,
                        ::android::hardware::TransactCallback cb) override {
        const char* token = nullptr;
        // The request is rewound because the token is its first item. A missing token is recorded
        // as an empty string, so constructing the std::string never receives a null pointer.
        data.setDataPosition(0);
        data.readCString(&token);
        seen.emplace_back(token != nullptr ? token : "", code);
        ::android::hardware::writeToParcel(
            Status::fromExceptionCode(Status::EX_ILLEGAL_STATE, "refused"), reply);
        // The reply is delivered through the callback when the caller gave one. Returning OK means
        // that the transaction itself worked, so the refusal travels only in the status written to
        // the reply.
        if (cb) cb(*reply);
        return OK;
    }
};

// A proxy must read the status first and stop there if it is a failure. The reply holds no further
// values, so going on would mean reading results that were never written.
TEST(SupplicantPackage, ProxyReturnsAFailedReplyStatusWithoutCallingBack) {
    sp<RefusingBinder> server = new RefusingBinder();
    // The three proxies share one server, so its single list shows the order of calls across the
    // interfaces.
    sp<IVoskSupplicantStaIface> sta = new BpHwVoskSupplicantStaIface(server);
    sp<IVoskSupplicantP2pIface> p2p = new BpHwVoskSupplicantP2pIface(server);
    sp<IVoskSupplicantStaNetwork> network = new BpHwVoskSupplicantStaNetwork(server);
    // Accepts any arguments, so it fits the callback type of each method below, and fails the test
    // if it is called at all.
    auto never = [](auto&&...) { ADD_FAILURE() << "called back"; };
    // Elements of a braced list are evaluated from left to right, so the calls happen in the
    // written order, on which the comparison with seen relies.
    Return<void> results[] = {
        sta->sendIniContent("x", never),
        p2p->p2pFind(1, 2, never),
        network->setGbkSsid(hidl_vec<uint8_t>{1}, never),
        // Inherited methods go out through the published parents' functions.
        sta->getName(never),
        sta->registerCallback_1_3(nullptr, never),
        network->setEapErp(never),
    };
    for (const auto& ret : results) {
        ASSERT_FALSE(ret.isOk());
        EXPECT_EQ(Status::EX_ILLEGAL_STATE, ret.status().exceptionCode());
        EXPECT_STREQ("refused", ret.status().exceptionMessage());
    }
    // The first three calls carry the extensions' own tokens. The inherited ones carry the
    // declaring interface's: getName goes out as code 1 under ISupplicantIface although it was
    // called on the station extension.
    EXPECT_EQ(server->seen,
              (std::vector<std::pair<std::string, uint32_t>>{
                  {kStaIface, 58},
                  {kP2pIface, 55},
                  {kStaNetwork, 105},
                  {"android.hardware.wifi.supplicant@1.0::ISupplicantIface", 1},
                  {"android.hardware.wifi.supplicant@1.3::ISupplicantStaIface", 50},
                  {"android.hardware.wifi.supplicant@1.3::ISupplicantStaNetwork", 104},
              }));
}

using SupplicantPackageDeathTest = ::testing::Test;

TEST_F(SupplicantPackageDeathTest, OwnMethodsAnswerExactlyOnce) {
    const char* kPackage = "vendor.nuvex.hardware.wifi.supplicant@1.0::";
    expectAnswersExactlyOnce(
        [](Answer how) {
            sp<DefaultSta> impl = new DefaultSta();
            impl->_hidl_how = how;
            loopbackProxy<IVoskSupplicantStaIface>(impl)->sendIniContent("x", [](auto&&...) {});
        },
        std::string(kPackage) + "VoskSupplicantStaIface", "sendIniContent");
    expectAnswersExactlyOnce(
        [](Answer how) {
            sp<DefaultP2p> impl = new DefaultP2p();
            impl->_hidl_how = how;
            loopbackProxy<IVoskSupplicantP2pIface>(impl)->p2pFind(1, 2, [](auto&&...) {});
        },
        std::string(kPackage) + "VoskSupplicantP2pIface", "p2pFind");
    expectAnswersExactlyOnce(
        [](Answer how) {
            sp<DefaultNetwork> impl = new DefaultNetwork();
            impl->_hidl_how = how;
            loopbackProxy<IVoskSupplicantStaNetwork>(impl)->setGbkSsid({}, [](auto&&...) {});
        },
        std::string(kPackage) + "VoskSupplicantStaNetwork", "setGbkSsid");
}

// Casts from each ancestor type: a local object is itself, a remote one becomes a proxy of the
// extension over the same binder, and an object without the extension in its chain gives null.
template <typename I, typename A, typename Plain>
void expectCastsFrom(const char* ancestor) {
    SCOPED_TRACE(ancestor);
    sp<typename Described<I>::Default> impl = new typename Described<I>::Default();
    // The conversion to the ancestor type hides the extension from the compiler, so castFrom has
    // to find it at run time. For a local object the result must be the very same pointer, not a
    // new wrapper.
    sp<I> local = I::castFrom(sp<A>(impl));
    EXPECT_EQ(static_cast<I*>(impl.get()), local.get());
    // Here the caller starts with a proxy of the ancestor type only, so the extension must be
    // recognised from what the remote object reports about itself.
    sp<I> remote = I::castFrom(loopbackProxy<A>(impl));
    ASSERT_NE(nullptr, remote.get());
    EXPECT_TRUE(remote->isRemote());
    std::string descriptor;
    // The descriptor comes back through the new proxy, which proves that it reaches the object and
    // is not merely of the right type.
    EXPECT_TRUE(remote->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
    EXPECT_EQ(I::descriptor, descriptor);
    // castFrom returns a Return around the pointer, and the static_cast takes the pointer out. A
    // null input is no error and gives null.
    EXPECT_EQ(nullptr, static_cast<sp<I>>(I::castFrom(sp<A>(nullptr))).get());

    sp<Plain> plain = new typename Described<Plain>::Default();
    EXPECT_EQ(nullptr, static_cast<sp<I>>(I::castFrom(sp<A>(plain))).get());
    EXPECT_EQ(nullptr, static_cast<sp<I>>(I::castFrom(loopbackProxy<A>(plain))).get());
}

TEST(SupplicantPackage, CastsFromEveryAncestor) {
    using Sta = IVoskSupplicantStaIface;
    using P2p = IVoskSupplicantP2pIface;
    using Net = IVoskSupplicantStaNetwork;
    // The third argument is an object that fits the ancestor but lacks the extension. For these
    // rows the 1.3 interface serves, as it is the longest chain that stops just short of it.
    expectCastsFrom<Sta, S13::ISupplicantStaIface, S13::ISupplicantStaIface>("sta 1.3");
    expectCastsFrom<Sta, S12::ISupplicantStaIface, S13::ISupplicantStaIface>("sta 1.2");
    expectCastsFrom<Sta, S11::ISupplicantStaIface, S13::ISupplicantStaIface>("sta 1.1");
    expectCastsFrom<Sta, S10::ISupplicantStaIface, S13::ISupplicantStaIface>("sta 1.0");
    // A P2P interface shares the root with the station extension but is on another branch, so a
    // cast that looked at the common ancestor alone would wrongly accept it.
    expectCastsFrom<Sta, S10::ISupplicantIface, S10::ISupplicantP2pIface>("sta iface");
    expectCastsFrom<Sta, IBase, S10::ISupplicantNetwork>("sta base");
    expectCastsFrom<P2p, S10::ISupplicantP2pIface, S10::ISupplicantP2pIface>("p2p");
    expectCastsFrom<P2p, S10::ISupplicantIface, S13::ISupplicantStaIface>("p2p iface");
    expectCastsFrom<P2p, IBase, S10::ISupplicantStaIfaceCallback>("p2p base");
    expectCastsFrom<Net, S13::ISupplicantStaNetwork, S13::ISupplicantStaNetwork>("net 1.3");
    expectCastsFrom<Net, S12::ISupplicantStaNetwork, S12::ISupplicantStaNetwork>("net 1.2");
    expectCastsFrom<Net, S11::ISupplicantStaNetwork, S11::ISupplicantStaNetwork>("net 1.1");
    expectCastsFrom<Net, S10::ISupplicantStaNetwork, S10::ISupplicantStaNetwork>("net 1.0");
    expectCastsFrom<Net, S10::ISupplicantNetwork, S10::ISupplicantNetwork>("net network");
    expectCastsFrom<Net, IBase, S10::ISupplicantStaNetworkCallback>("net base");
}

// A local object that no wrapper can be made for: it names no descriptor.
template <typename D>
struct Unwrappable : D {
    Return<void> interfaceDescriptor(typename D::interfaceDescriptor_cb cb) override {
        cb("");
        return Void();
    }
};

// What a wrapper hands the implementation for a callback object: null and remote ones as they
// are, a local one as a wrapper of its own, and nothing at all when it cannot be wrapped.
template <typename I, typename Cb, typename Impl, typename Register>
void expectCallbackRows(const char* method, Register reg) {
    SCOPED_TRACE(method);
    using DefaultCb = typename Described<Cb>::Default;
    sp<Impl> impl = new Impl();
    // Registration goes through the wrapper, while the checks look directly at what arrived in
    // impl.
    sp<I> wrapper = wrapperOf<I>(sp<I>(impl));
    ASSERT_NE(nullptr, wrapper.get());
    sp<Cb> local = new DefaultCb();
    sp<Cb> remote = loopbackProxy<Cb>(sp<Cb>(new DefaultCb()));

    EXPECT_TRUE(reg(wrapper, nullptr).isOk());
    EXPECT_EQ(nullptr, impl->callback.get());
    EXPECT_TRUE(reg(wrapper, remote).isOk());
    // A remote callback already has a proxy in front of it, so the same pointer is expected and no
    // second layer.
    EXPECT_EQ(remote.get(), impl->callback.get());
    EXPECT_TRUE(reg(wrapper, local).isOk());
    ASSERT_NE(nullptr, impl->callback.get());
    // A different pointer that is still not remote is the mark of a passthrough wrapper. The null
    // check before it is fatal, because isRemote is called on the pointer next.
    EXPECT_NE(local.get(), impl->callback.get());
    EXPECT_FALSE(impl->callback->isRemote());
    EXPECT_EQ(3, impl->registrations);

    // The wrapper has to fail before it calls the implementation. The count therefore stays at 3,
    // for the null, remote and local callbacks, and the previously kept callback is not replaced.
    Return<void> refused = reg(wrapper, new Unwrappable<DefaultCb>());
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(Status::EX_TRANSACTION_FAILED, refused.status().exceptionCode());
    EXPECT_STREQ("Cannot wrap passthrough interface.", refused.status().exceptionMessage());
    EXPECT_EQ(3, impl->registrations);
}

// A mixin that gives each fake below the same bookkeeping: the last callback received and the
// number of registrations. It stands at namespace scope because a local class may not have member
// templates, which keep needs.
template <typename Cb>
struct Registrations {
    // A strong reference, so the wrapper made for a local callback is still alive when the row
    // inspects it after the call.
    sp<Cb> callback;
    int registrations = 0;
    template <typename Answer>
    void keep(const sp<Cb>& cb, const Answer& answer) {
        callback = cb;
        ++registrations;
        answer(SupplicantStatus{SupplicantStatusCode::SUCCESS, ""});
    }
};

TEST(SupplicantPackage, WrappersWrapLocalCallbacksOnly) {
    // Each fake overrides one registration method. If a wrapper forwarded to another version's
    // method, the count in the mixin would stay behind and the row would fail.
    struct Sta10 : DefaultSta, Registrations<S10::ISupplicantStaIfaceCallback> {
        Return<void> registerCallback(const sp<S10::ISupplicantStaIfaceCallback>& cb,
                                      registerCallback_cb answer) override {
            keep(cb, answer);
            return Void();
        }
    };
    struct Sta11 : DefaultSta, Registrations<S11::ISupplicantStaIfaceCallback> {
        Return<void> registerCallback_1_1(const sp<S11::ISupplicantStaIfaceCallback>& cb,
                                          registerCallback_1_1_cb answer) override {
            keep(cb, answer);
            return Void();
        }
    };
    struct Sta12 : DefaultSta, Registrations<S12::ISupplicantStaIfaceCallback> {
        Return<void> registerCallback_1_2(const sp<S12::ISupplicantStaIfaceCallback>& cb,
                                          registerCallback_1_2_cb answer) override {
            keep(cb, answer);
            return Void();
        }
    };
    struct Sta13 : DefaultSta, Registrations<S13::ISupplicantStaIfaceCallback> {
        Return<void> registerCallback_1_3(const sp<S13::ISupplicantStaIfaceCallback>& cb,
                                          registerCallback_1_3_cb answer) override {
            keep(cb, answer);
            return Void();
        }
    };
    struct P2p : DefaultP2p, Registrations<S10::ISupplicantP2pIfaceCallback> {
        Return<void> registerCallback(const sp<S10::ISupplicantP2pIfaceCallback>& cb,
                                      registerCallback_cb answer) override {
            keep(cb, answer);
            return Void();
        }
    };
    struct Net : DefaultNetwork, Registrations<S10::ISupplicantStaNetworkCallback> {
        Return<void> registerCallback(const sp<S10::ISupplicantStaNetworkCallback>& cb,
                                      registerCallback_cb answer) override {
            keep(cb, answer);
            return Void();
        }
    };
    // The lambdas below hold this by reference, which is sound because expectCallbackRows runs
    // them before it returns.
    auto ignore = [](const SupplicantStatus&) {};
    expectCallbackRows<IVoskSupplicantStaIface, S10::ISupplicantStaIfaceCallback, Sta10>(
        "registerCallback", [&](const auto& w, const auto& cb) { return w->registerCallback(cb, ignore); });
    expectCallbackRows<IVoskSupplicantStaIface, S11::ISupplicantStaIfaceCallback, Sta11>(
        "registerCallback_1_1",
        [&](const auto& w, const auto& cb) { return w->registerCallback_1_1(cb, ignore); });
    expectCallbackRows<IVoskSupplicantStaIface, S12::ISupplicantStaIfaceCallback, Sta12>(
        "registerCallback_1_2",
        [&](const auto& w, const auto& cb) { return w->registerCallback_1_2(cb, ignore); });
    expectCallbackRows<IVoskSupplicantStaIface, S13::ISupplicantStaIfaceCallback, Sta13>(
        "registerCallback_1_3",
        [&](const auto& w, const auto& cb) { return w->registerCallback_1_3(cb, ignore); });
    expectCallbackRows<IVoskSupplicantP2pIface, S10::ISupplicantP2pIfaceCallback, P2p>(
        "p2p registerCallback",
        [&](const auto& w, const auto& cb) { return w->registerCallback(cb, ignore); });
    expectCallbackRows<IVoskSupplicantStaNetwork, S10::ISupplicantStaNetworkCallback, Net>(
        "network registerCallback",
        [&](const auto& w, const auto& cb) { return w->registerCallback(cb, ignore); });
}

// Answers addNetwork and getNetwork with the network it is given.
template <typename D>
struct NetworkGiver : D {
    // Changed by the test between calls, so one implementation and one wrapper serve all the rows.
    sp<S10::ISupplicantNetwork> network;
    Return<void> addNetwork(typename D::addNetwork_cb cb) override {
        // The message tells which of the two methods ran. The FAILURE code shows that a wrapper
        // treats the network by what it is and does not look at the record's status.
        cb(SupplicantStatus{SupplicantStatusCode::FAILURE, "add"}, network);
        return Void();
    }
    Return<void> getNetwork(uint32_t, typename D::getNetwork_cb cb) override {
        cb(SupplicantStatus{SupplicantStatusCode::FAILURE, "get"}, network);
        return Void();
    }
};

template <typename I>
void expectNetworkRows(const char* name) {
    SCOPED_TRACE(name);
    sp<NetworkGiver<typename Described<I>::Default>> impl =
        new NetworkGiver<typename Described<I>::Default>();
    sp<I> wrapper = wrapperOf<I>(sp<I>(impl));
    ASSERT_NE(nullptr, wrapper.get());
    // The object is the extended network, but it is held and handed out as the published base
    // type, the one that addNetwork and getNetwork return.
    sp<S10::ISupplicantNetwork> local = new DefaultNetwork();
    sp<S10::ISupplicantNetwork> remote = loopbackProxy<S10::ISupplicantNetwork>(local);
    sp<S10::ISupplicantNetwork> unwrappable = new Unwrappable<DefaultNetwork>();
    // With both flags false, the pointer given is expected back unchanged. The flags exclude each
    // other, and fails is tested first.
    struct Row {
        sp<S10::ISupplicantNetwork> given;
        bool wrapped;
        bool fails;
    };
    for (const Row& row : {Row{nullptr, false, false}, Row{remote, false, false},
                           Row{local, true, false}, Row{unwrappable, false, true}}) {
        impl->network = row.given;
        for (bool add : {true, false}) {
            int answers = 0;
            sp<S10::ISupplicantNetwork> got;
            std::string message;
            auto take = [&](const SupplicantStatus& s, const sp<S10::ISupplicantNetwork>& n) {
                ++answers;
                // The message is copied as text, because the record belongs to the caller of the
                // callback.
                message = s.debugMessage;
                got = n;
            };
            Return<void> ret = add ? wrapper->addNetwork(take) : wrapper->getNetwork(4, take);
            // Holds for the failing row too: the caller still gets its one answer, with the
            // implementation's record and a null network, and learns of the wrapping failure from
            // the returned status. With callbacks, by contrast, the implementation is not called
            // at all.
            EXPECT_EQ(1, answers);
            EXPECT_EQ(add ? "add" : "get", message);
            if (row.fails) {
                EXPECT_EQ(nullptr, got.get());
                ASSERT_FALSE(ret.isOk());
                EXPECT_EQ(Status::EX_TRANSACTION_FAILED, ret.status().exceptionCode());
                EXPECT_STREQ("Cannot wrap passthrough interface.", ret.status().exceptionMessage());
            } else if (row.wrapped) {
                EXPECT_TRUE(ret.isOk());
                ASSERT_NE(nullptr, got.get());
                EXPECT_NE(row.given.get(), got.get());
                EXPECT_FALSE(got->isRemote());
            } else {
                EXPECT_TRUE(ret.isOk());
                EXPECT_EQ(row.given.get(), got.get());
            }
        }
    }
}

TEST(SupplicantPackage, WrappersWrapLocalNetworkResults) {
    expectNetworkRows<IVoskSupplicantStaIface>("sta");
    expectNetworkRows<IVoskSupplicantP2pIface>("p2p");
}

// Unlike the stub and proxy path, a passthrough wrapper does not enforce a single answer. Two
// answers, or none, reach the caller as they are and the call still counts as successful.
TEST(SupplicantPackage, WrappersPassOnEveryAnswerOfTheImplementation) {
    for (Answer how : {Answer::kOnce, Answer::kTwice, Answer::kNever}) {
        sp<DefaultSta> impl = new DefaultSta();
        impl->_hidl_how = how;
        int answers = 0;
        EXPECT_TRUE(wrapperOf<IVoskSupplicantStaIface>(impl)
                        ->doStringCommand("x", [&](auto&&...) { ++answers; })
                        .isOk());
        EXPECT_EQ(how == Answer::kTwice ? 2 : how == Answer::kOnce ? 1 : 0, answers);
    }
    // The base operations answer what the implementation answers: its debug information.
    sp<IVoskSupplicantStaNetwork> wrapper =
        wrapperOf<IVoskSupplicantStaNetwork>(sp<IVoskSupplicantStaNetwork>(new DefaultNetwork()));
    // Starts at a value other than the expected -1, so the check also fails if the callback never
    // runs.
    int32_t pid = 0;
    EXPECT_TRUE(wrapper->getDebugInfo([&](const auto& info) { pid = info.pid; }).isOk());
    EXPECT_EQ(-1, pid);
}

// Holds notifySyspropsChanged calls inside the implementation until released.
template <typename D>
struct HeldSysprops : D {
    // Guards open and entered, which are shared between the test's thread and the wrapper's queue
    // thread.
    std::mutex lock;
    std::condition_variable changed;
    // Never reset: once released, later calls pass straight through, which lets the queued rest
    // drain.
    bool open = false;
    // Counts calls that have arrived, not those that have finished. A call that is being held is
    // already included.
    int entered = 0;
    Return<void> notifySyspropsChanged() override {
        std::unique_lock<std::mutex> l(lock);
        ++entered;
        // Wakes a test thread in waitEntered. The same condition variable also serves held calls
        // waiting for open, so each waiter checks its own predicate after waking. The wait gives
        // up the lock, which lets the test in while the call is held.
        changed.notify_all();
        changed.wait(l, [&] { return open; });
        return Void();
    }
    // Waits for at least n arrivals and returns at once if they are already there. It cannot show
    // that no more will come, so callers check the exact count separately.
    void waitEntered(int n) {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return entered >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        changed.notify_all();
    }
};

// Fills the oneway queue behind one held call and then overflows it. The held call is running and
// no longer queued, so 1 + 3000 calls are accepted and the next is refused.
template <typename I>
void expectQueueLimit(const char* name) {
    SCOPED_TRACE(name);
    sp<HeldSysprops<typename Described<I>::Default>> impl =
        new HeldSysprops<typename Described<I>::Default>();
    sp<I> wrapper = wrapperOf<I>(sp<I>(impl));
    ASSERT_TRUE(wrapper->notifySyspropsChanged().isOk());
    // Necessary for the exact count: until the first call has left the queue it would occupy one
    // of the 3000 places, and the last call of the loop could be refused.
    impl->waitEntered(1);
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(wrapper->notifySyspropsChanged().isOk()) << i;
    // The refusal comes back at once in the returned status, even though an accepted oneway call
    // reports nothing about its later run.
    Return<void> refused = wrapper->notifySyspropsChanged();
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(Status::EX_TRANSACTION_FAILED, refused.status().exceptionCode());
    EXPECT_STREQ("Passthrough oneway function queue exceeds maximum size.",
                 refused.status().exceptionMessage());
    impl->release();
    // Draining has to reach the one running call plus the 3000 queued ones. The refused call was
    // dropped, not postponed, and so must never arrive.
    impl->waitEntered(3001);
    wrapper.clear();
    std::lock_guard<std::mutex> l(impl->lock);
    // The wait above accepts more than 3001 arrivals, this check does not. The lock is still
    // needed because the queue thread writes the counter.
    EXPECT_EQ(3001, impl->entered);
}

TEST(SupplicantPackage, WrapperQueuesHoldAtMost3000Notifications) {
    expectQueueLimit<IVoskSupplicantStaIface>("sta");
    expectQueueLimit<IVoskSupplicantP2pIface>("p2p");
    expectQueueLimit<IVoskSupplicantStaNetwork>("network");
}

// Every method and base operation but isRemote and setHALInstrumentation has a section of its
// own on the wrapper.
template <typename D>
struct QuietSysprops : D {
    // The base's report would reread the enabled trace tags.
    Return<void> notifySyspropsChanged() override { return Void(); }
};

// Derives the section names from the table, calls each method once through the wrapper and
// compares what was recorded. The count is passed in separately, so a table that lost a method
// cannot lower the expectation unnoticed.
template <typename I>
void expectWrapperSections(const InterfaceTable& table, size_t count) {
    sp<I> impl = new QuietSysprops<typename Described<I>::Default>();
    sp<I> wrapper = wrapperOf<I>(sp<I>(impl));
    std::set<std::string> want;
    // The part behind the first "::" of the chain's front is the bare interface name, giving for
    // example "HIDL::IVoskSupplicantStaIface::getName::passthrough". Inherited methods appear
    // under the extension's name as well, since the wrapper belongs to the extension.
    const std::string prefix = "HIDL::" + table.chain.front().substr(table.chain.front().find("::") + 2) + "::";
    for (const auto& [code, name] : table.methods) want.insert(prefix + name + "::passthrough");
    for (const char* base : {"interfaceChain", "debug", "interfaceDescriptor", "getHashChain",
                             "linkToDeath", "ping", "getDebugInfo", "notifySyspropsChanged",
                             "unlinkToDeath"}) {
        want.insert(prefix + base + "::passthrough");
    }
    // A set drops repeated names, so two methods of one name would make this smaller than the
    // given count.
    EXPECT_EQ(count, want.size());

    nuvex::trace::TraceRecorder recorder;
    // Recording is switched on only after the wrapper has been made, so the sections compared come
    // from the calls that follow.
    nuvex::trace::setEnabledTags(ATRACE_TAG_HAL);
    for (const auto& m : Described<I>::methods()) EXPECT_TRUE(m.call(wrapper)) << m.name;
    EXPECT_TRUE(wrapper->interfaceChain([](const auto&) {}).isOk());
    EXPECT_TRUE(wrapper->debug(::android::hardware::hidl_handle(), {}).isOk());
    EXPECT_TRUE(wrapper->interfaceDescriptor([](const auto&) {}).isOk());
    EXPECT_TRUE(wrapper->getHashChain([](const auto&) {}).isOk());
    struct Recipient : ::android::hardware::hidl_death_recipient {
        void serviceDied(uint64_t, const ::android::wp<IBase>&) override {}
    };
    sp<Recipient> recipient = new Recipient();
    // Linking precedes unlinking, and both use the same recipient object.
    EXPECT_TRUE(wrapper->linkToDeath(recipient, 1).isOk());
    EXPECT_TRUE(wrapper->ping().isOk());
    EXPECT_TRUE(wrapper->getDebugInfo([](const auto&) {}).isOk());
    EXPECT_TRUE(wrapper->notifySyspropsChanged().isOk());
    EXPECT_TRUE(wrapper->unlinkToDeath(recipient).isOk());
    // This call and isRemote are made while recording is on. If either opened a section, the exact
    // comparison at the end would fail.
    EXPECT_TRUE(wrapper->setHALInstrumentation().isOk());
    EXPECT_FALSE(wrapper->isRemote());
    // The queued notification closes its section on the wrapper's own thread.
    auto ends = [&] {
        size_t n = 0;
        for (const auto& e : recorder.events()) n += e.begin ? 0 : 1;
        return n;
    };
    // Polls for up to 10000 steps of one millisecond, roughly ten seconds at least, instead of
    // waiting without limit. If a section is still open then, the comparison of begins and ends
    // below reports it.
    for (int i = 0; i < 10000 && ends() < recorder.begun().size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    nuvex::trace::setEnabledTags(0);
    EXPECT_EQ(recorder.begun().size(), ends());
    // Kept in one vector, so both iterators used to build the set belong to the same container.
    std::vector<std::string> begun = recorder.begun();
    EXPECT_EQ(want, std::set<std::string>(begun.begin(), begun.end()));
    // The set comparison cannot see a section that was begun twice. Equal sizes rule that out, so
    // each name was begun exactly once.
    EXPECT_EQ(want.size(), begun.size());
}

// Each count is the number of methods in the table plus the nine traced base operations: 59 + 9 =
// 68, 58 + 9 = 67 and 105 + 9 = 114. Adding a method to an interface means raising its number
// here.
TEST(SupplicantPackage, WrappersTraceEveryMethod) {
    expectWrapperSections<IVoskSupplicantStaIface>(staIfaceTable(), 68);
    expectWrapperSections<IVoskSupplicantP2pIface>(p2pIfaceTable(), 67);
    expectWrapperSections<IVoskSupplicantStaNetwork>(staNetworkTable(), 114);
}

}  // namespace
