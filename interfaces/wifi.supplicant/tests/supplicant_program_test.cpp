// A test supplicant server as a process of a simulated device: this process calls the extensions'
// own methods and inherited methods of every parent version through the extension proxies, and
// every transaction code of the three interfaces, each of which must reach the method of its slot.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <vendor/nuvex/hardware/wifi/supplicant/1.0/Testing.h>

#include <string>
#include <vector>

#include "SupplicantTables.h"

namespace {

using namespace hwtransport_testing;
using namespace supplicant_testing;
using ::android::sp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::hidl_package_testing::Described;
using ::hidl_package_testing::InterfaceTable;
using namespace ::vendor::nuvex::hardware::wifi::supplicant::V1_0;
namespace S10 = ::android::hardware::wifi::supplicant::V1_0;
namespace S13 = ::android::hardware::wifi::supplicant::V1_3;
using S10::SupplicantStatus;
using S10::SupplicantStatusCode;

constexpr const char* kProgram = "supplicant_test_service";

// One device and one server for the suite: the runtime keeps to the device root it first used.
class SupplicantProgram : public ::testing::Test {
  protected:
    // gtest runs this once before the suite's first test, so the server process and its call log
    // carry over from one test to the next. Every test therefore ends by draining the log through
    // serverCalls(); names left in it would turn up in the next test's list.
    static void SetUpTestSuite() {
        sRoot = new device::TestRoot();
        // The server registers the station interface after the other two, so once kStaIface is up,
        // SetUp() can look up all three. sRoot has to exist first, because the server is started
        // on its directory.
        sService = new RunningProgram({kProgram, kStaIface}, sRoot->dir());
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the server was started on sRoot's directory, so it goes
        // before the root does.
        delete sService;
        delete sRoot;
    }
    void SetUp() override {
        // A fatal failure in SetUp() makes gtest skip the test body, so the tests can use the
        // three proxies without checking them for null again.
        ASSERT_TRUE(sService->ready()) << sService->err();
        sta = IVoskSupplicantStaIface::tryGetService("default");
        p2p = IVoskSupplicantP2pIface::tryGetService("default");
        network = IVoskSupplicantStaNetwork::tryGetService("default");
        ASSERT_NE(nullptr, sta.get());
        ASSERT_NE(nullptr, p2p.get());
        ASSERT_NE(nullptr, network.get());
    }

  public:
    // The methods the server ran since the last question.
    std::vector<std::string> serverCalls() {
        // Public because expectEveryCodeReachesItsSlot() is a free function and calls it through a
        // pointer. The server empties its log as it answers, so asking twice in a row gives an
        // empty list the second time. If the call fails, the expectation fails and the list is
        // empty too.
        std::vector<std::string> calls;
        EXPECT_TRUE(sta->doStringCommand("calls", [&](const SupplicantStatus&,
                                                      const hidl_string& text) {
                           std::string s = text;
                           // Splits at the commas. For "a,b" the first round finds end = 1, stores
                           // "a" and moves to 2; the second finds no comma, takes end = 3, stores
                           // "b" and moves to 4, which ends the loop. An empty text never enters
                           // the loop, so no calls give an empty vector and not one empty name.
                           for (size_t at = 0; at < s.size();) {
                               size_t end = s.find(',', at);
                               if (end == std::string::npos) end = s.size();
                               calls.push_back(s.substr(at, end - at));
                               at = end + 1;
                           }
                       }).isOk());
        return calls;
    }

  protected:
    static device::TestRoot* sRoot;
    static RunningProgram* sService;
    sp<IVoskSupplicantStaIface> sta;
    sp<IVoskSupplicantP2pIface> p2p;
    sp<IVoskSupplicantStaNetwork> network;
};

device::TestRoot* SupplicantProgram::sRoot = nullptr;
RunningProgram* SupplicantProgram::sService = nullptr;

// The status and value a call answered with, and how often.
template <typename V>
struct Answer {
    // Compared with 1 by the tests, so an answer that never came and one that came twice both
    // fail, even when the value happens to match.
    int count = 0;
    SupplicantStatus status;
    V value{};
    // The lambda keeps a pointer to this object, so the Answer must stay where it is until the
    // call has returned. HIDL runs such a callback before the method returns, which is why a local
    // variable is enough.
    auto cb() {
        return [this](const SupplicantStatus& s, const V& v) {
            ++count;
            status = s;
            value = v;
        };
    }
};

// The counterpart of Answer for methods that hand back a status and nothing else. For these the
// server puts the arguments or the method name into debugMessage, so the text shows what arrived.
struct StatusAnswer {
    int count = 0;
    SupplicantStatus status;
    auto cb() {
        return [this](const SupplicantStatus& s) {
            ++count;
            status = s;
        };
    }
};

TEST_F(SupplicantProgram, StationOwnAndInheritedMethodsOfEveryVersionReachTheServer) {
    EXPECT_TRUE(sta->isRemote());
    struct Own {
        const char* method;
        std::string answer;
    };
    // The three methods take one string and answer with a status and a string, so a mix-up between
    // them would still succeed as a call. The server's different prefixes, "sta:", "ini:" and
    // "version:", expose it, and the echoed text shows that the argument arrived whole.
    for (const Own& own : {Own{"doStringCommand", "sta:DRIVER COUNTRY"},
                           Own{"sendIniContent", "ini:DRIVER COUNTRY"},
                           Own{"getIniVersion", "version:DRIVER COUNTRY"}}) {
        Answer<hidl_string> a;
        std::string method = own.method;
        auto ret = method == "doStringCommand" ? sta->doStringCommand("DRIVER COUNTRY", a.cb())
                   : method == "sendIniContent" ? sta->sendIniContent("DRIVER COUNTRY", a.cb())
                                                : sta->getIniVersion("DRIVER COUNTRY", a.cb());
        EXPECT_TRUE(ret.isOk()) << method;
        EXPECT_EQ(1, a.count) << method;
        // For these methods the server uses the method's own name as the message, a second sign of
        // which one ran beside the prefix in the value.
        EXPECT_EQ(method, std::string(a.status.debugMessage));
        EXPECT_EQ(own.answer, std::string(a.value));
    }

    Answer<hidl_string> name;  // ISupplicantIface @1.0
    EXPECT_TRUE(sta->getName(name.cb()).isOk());
    EXPECT_EQ("sta0", std::string(name.value));
    Answer<hidl_array<uint8_t, 6>> mac;  // ISupplicantStaIface @1.0
    EXPECT_TRUE(sta->getMacAddress(mac.cb()).isOk());
    // The server fills byte i with 2 * i + 2, so i = 0 gives 2 and i = 5 gives 12. Six different
    // bytes show a shift or a swap.
    EXPECT_EQ((std::vector<uint8_t>{2, 4, 6, 8, 10, 12}),
              std::vector<uint8_t>(mac.value.data(), mac.value.data() + 6));
    StatusAnswer registered;  // @1.1
    // A null callback must arrive as null. The server answers FAILURE either way and tells the
    // cases apart by text, "callback" or "no callback", so the message is the real check here.
    EXPECT_TRUE(sta->registerCallback_1_1(nullptr, registered.cb()).isOk());
    EXPECT_EQ(SupplicantStatusCode::FAILURE, registered.status.code);
    EXPECT_EQ("no callback", std::string(registered.status.debugMessage));
    Answer<uint32_t> keyMgmt;  // @1.2
    EXPECT_TRUE(sta->getKeyMgmtCapabilities(keyMgmt.cb()).isOk());
    EXPECT_EQ(0x1234u, keyMgmt.value);
    Answer<S13::ConnectionCapabilities> caps;  // @1.3
    EXPECT_TRUE(sta->getConnectionCapabilities(caps.cb()).isOk());
    EXPECT_EQ(0xabcdu, caps.value.flags);
    // Checked together at the end; an Answer whose callback never ran would still hold count 0.
    for (int count : {name.count, mac.count, registered.count, keyMgmt.count, caps.count}) {
        EXPECT_EQ(1, count);
    }
    // All eight calls went to the station object, so they sit in one log in the order they were
    // made. Comparing the whole list also catches a method that ran twice or one that was not
    // asked for.
    EXPECT_EQ(serverCalls(), (std::vector<std::string>{
                                 "doStringCommand", "sendIniContent", "getIniVersion", "getName",
                                 "getMacAddress", "registerCallback_1_1", "getKeyMgmtCapabilities",
                                 "getConnectionCapabilities"}));
}

TEST_F(SupplicantProgram, P2pOwnAndInheritedMethodsReachTheServer) {
    EXPECT_TRUE(p2p->isRemote());
    hidl_array<uint8_t, 6> address;
    // Bytes f0 to f5, all different and all above 0x7f, so the hex text shows both their order and
    // whether the high bit survived.
    for (size_t i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(0xf0 + i);
    const auto method = S10::ISupplicantP2pIface::WpsProvisionMethod::METHOD_2;

    Answer<hidl_string> name;  // ISupplicantIface @1.0
    EXPECT_TRUE(p2p->getName(name.cb()).isOk());
    EXPECT_EQ("p2p0", std::string(name.value));
    Answer<hidl_string> connected;  // ISupplicantP2pIface @1.0
    EXPECT_TRUE(p2p->connect(address, method, "1234", true, false, 7, connected.cb()).isOk());
    // The server joins the arguments with spaces: address in hex, method as a number, pin, the two
    // flags as 1 or 0, then the value. Each argument thus has its own place in the text.
    EXPECT_EQ("f0f1f2f3f4f5 2 1234 1 0 7", std::string(connected.value));
    Answer<uint64_t> discovery;
    EXPECT_TRUE(p2p->requestServiceDiscovery(discovery.cb()).isOk());
    // No two bytes are alike, so a value cut to 32 bits or with its halves swapped cannot match.
    EXPECT_EQ(0x1122334455667788ull, discovery.value);

    Answer<hidl_string> own;
    // The flags are the reverse of those given to connect(), and the empty pin leaves two spaces
    // in a row in the expected text. The last number, 2437, is the argument that connect() does
    // not have.
    EXPECT_TRUE(p2p->p2pConnect(address, method, "", false, true, 14, 2437, own.cb()).isOk());
    EXPECT_EQ("f0f1f2f3f4f5 2  0 1 14 2437", std::string(own.value));
    StatusAnswer found;
    EXPECT_TRUE(p2p->p2pFind(30, 1, found.cb()).isOk());
    // p2pFind() is answered with FAILURE and a message, which shows that a code other than SUCCESS
    // also comes through and that the call itself still counts as isOk().
    EXPECT_EQ(SupplicantStatusCode::FAILURE, found.status.code);
    EXPECT_EQ("find 30 1", std::string(found.status.debugMessage));
    StatusAnswer channel;
    EXPECT_TRUE(p2p->setOperChannel(81, 6, 2437, channel.cb()).isOk());
    EXPECT_EQ("channel 81 6 2437", std::string(channel.status.debugMessage));
    StatusAnswer variable;
    // The quotation marks are part of the value and must come back unchanged: 3, ssid and "home"
    // give 3 ssid="home".
    EXPECT_TRUE(p2p->setNetworkVariable(3, "ssid", "\"home\"", variable.cb()).isOk());
    EXPECT_EQ("3 ssid=\"home\"", std::string(variable.status.debugMessage));
    Answer<uint32_t> added;
    EXPECT_TRUE(p2p->addP2pNetwork(added.cb()).isOk());
    EXPECT_EQ(7u, added.value);
    for (int count : {name.count, connected.count, discovery.count, own.count, found.count,
                      channel.count, variable.count, added.count}) {
        EXPECT_EQ(1, count);
    }
    EXPECT_EQ(serverCalls(), (std::vector<std::string>{
                                 "getName", "connect", "requestServiceDiscovery", "p2pConnect",
                                 "p2pFind", "setOperChannel", "setNetworkVariable",
                                 "addP2pNetwork"}));
}

TEST_F(SupplicantProgram, NetworkOwnAndInheritedMethodsOfEveryVersionReachTheServer) {
    // The station interface hands out the network it serves; it casts down to the extension.
    Answer<sp<S10::ISupplicantNetwork>> got;
    // The id 9 appears only in the message; the server hands out its one network object whatever
    // id is asked for.
    EXPECT_TRUE(sta->getNetwork(9, got.cb()).isOk());
    EXPECT_EQ("network 9", std::string(got.status.debugMessage));
    ASSERT_NE(nullptr, got.value.get());
    EXPECT_TRUE(got.value->isRemote());
    // The answer is typed as the @1.0 base interface, so the extension's methods can be reached
    // only after this cast. It gives null if the object does not implement the extension, hence
    // the check before the loop.
    sp<IVoskSupplicantStaNetwork> handedOut = IVoskSupplicantStaNetwork::castFrom(got.value);
    ASSERT_NE(nullptr, handedOut.get());

    // Both proxies lead to the same server object, one found by name and one handed out by
    // getNetwork(), so every call must behave alike through either.
    for (const sp<IVoskSupplicantStaNetwork>& net : {network, handedOut}) {
        Answer<uint32_t> id;  // ISupplicantNetwork @1.0
        EXPECT_TRUE(net->getId(id.cb()).isOk());
        EXPECT_EQ(42u, id.value);
        StatusAnswer registered;  // ISupplicantStaNetwork @1.0
        EXPECT_TRUE(net->registerCallback(nullptr, registered.cb()).isOk());
        EXPECT_EQ("no callback", std::string(registered.status.debugMessage));
        StatusAnswer v11, v12, v13;
        EXPECT_TRUE(net->setEapEncryptedImsiIdentity(v11.cb()).isOk());
        EXPECT_TRUE(net->setKeyMgmt_1_2(v12.cb()).isOk());
        EXPECT_TRUE(net->setEapErp(v13.cb()).isOk());
        EXPECT_EQ("setEapEncryptedImsiIdentity", std::string(v11.status.debugMessage));
        EXPECT_EQ("setKeyMgmt_1_2", std::string(v12.status.debugMessage));
        EXPECT_EQ("setEapErp", std::string(v13.status.debugMessage));
        EXPECT_EQ(SupplicantStatusCode::FAILURE, v13.status.code);
        StatusAnswer gbk, empty;
        // The zero in the middle shows that the length travels with the bytes and that nothing
        // stops at a terminator: all five give "c4e300bac3". The empty vector must still reach the
        // method and give just "gbk:".
        EXPECT_TRUE(net->setGbkSsid(std::vector<uint8_t>{0xc4, 0xe3, 0x00, 0xba, 0xc3}, gbk.cb())
                        .isOk());
        EXPECT_TRUE(net->setGbkSsid(hidl_vec<uint8_t>(), empty.cb()).isOk());
        EXPECT_EQ("gbk:c4e300bac3", std::string(gbk.status.debugMessage));
        EXPECT_EQ("gbk:", std::string(empty.status.debugMessage));
        for (int count : {id.count, registered.count, v11.count, v12.count, v13.count, gbk.count,
                          empty.count}) {
            EXPECT_EQ(1, count);
        }
    }
    // One pass of the loop. setGbkSsid stands twice because each pass calls it with five bytes and
    // then with none.
    std::vector<std::string> once = {"getId",     "registerCallback", "setEapEncryptedImsiIdentity",
                                     "setKeyMgmt_1_2", "setEapErp",  "setGbkSsid",
                                     "setGbkSsid"};
    // One getNetwork and two passes of seven names, 15 in all. The server lists the station's
    // calls before the network's, so getNetwork would come first even if it had been called later.
    std::vector<std::string> want = {"getNetwork"};
    want.insert(want.end(), once.begin(), once.end());
    want.insert(want.end(), once.begin(), once.end());
    EXPECT_EQ(serverCalls(), want);
}

// Calls every method of I with default arguments through the remote proxy and expects the server
// to have run the method that the table gives for its code.
template <typename I>
void expectEveryCodeReachesItsSlot(SupplicantProgram* test, const sp<I>& remote,
                                   const InterfaceTable& table, size_t count) {
    SCOPED_TRACE(table.chain.front());
    const auto methods = Described<I>::methods();
    // These assertions come before the loop so that no index runs past either list. The count is
    // given by the caller as a separate number, so a method missing from both lists is noticed
    // too. A failure leaves only this function; the other interfaces are still checked.
    ASSERT_EQ(count, methods.size());
    ASSERT_EQ(count, table.methods.size());
    for (size_t i = 0; i < count; ++i) {
        const auto& m = methods[i];
        // Entry i of the table and entry i of the description must be the same method, so the
        // order of both lists matters and not just their contents.
        const auto& [code, name] = table.methods[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(code, m.code);
        EXPECT_EQ(name, m.name);
        // A default string is empty and so differs from "calls"; doStringCommand is therefore
        // logged here like any other method.
        EXPECT_TRUE(m.call(remote));
        // Asked after each call, so the list must hold exactly one name. An empty list means that
        // no method was logged, a different name that the code led to the wrong slot.
        std::vector<std::string> ran = test->serverCalls();
        EXPECT_EQ(std::vector<std::string>{name}, ran) << "code " << code;
    }
}

TEST_F(SupplicantProgram, EveryTransactionCodeReachesTheMethodOfItsSlot) {
    // The numbers count inherited methods as well as the extension's own. A method added to or
    // removed from an interface needs its number changed here along with the table.
    expectEveryCodeReachesItsSlot<IVoskSupplicantStaIface>(this, sta, staIfaceTable(), 59);
    expectEveryCodeReachesItsSlot<IVoskSupplicantP2pIface>(this, p2p, p2pIfaceTable(), 58);
    expectEveryCodeReachesItsSlot<IVoskSupplicantStaNetwork>(this, network, staNetworkTable(),
                                                             105);
}

}  // namespace
