// A supplicant server for the process tests. It registers the three extension interfaces under
// "default"; a few methods of each parent version and the extensions' own methods answer with
// values of their own, made from their arguments, every other method with defaults.
// doStringCommand("calls") answers, and forgets, the methods that the three objects ran, in order,
// as "name,name,...".

#include <hidl/HidlTransportSupport.h>
#include <utils/Errors.h>
#include <vendor/nuvex/hardware/wifi/supplicant/1.0/Testing.h>

#include <cstdio>
#include <string>

namespace {

using ::android::OK;
using ::android::sp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::hidl_package_testing::Described;
using namespace ::vendor::nuvex::hardware::wifi::supplicant::V1_0;
namespace published = ::android::hardware::wifi::supplicant;
using published::V1_0::SupplicantStatus;
using published::V1_0::SupplicantStatusCode;
using WpsProvisionMethod = published::V1_0::ISupplicantP2pIface::WpsProvisionMethod;

// The message is the tests' main evidence of which method ran and with what, so each method passes
// a text of its own. The code is SUCCESS unless the caller names another.
SupplicantStatus status(const std::string& message,
                        SupplicantStatusCode code = SupplicantStatusCode::SUCCESS) {
    return SupplicantStatus{code, message};
}

// Two digits for each byte with a leading zero, so 0x05 gives "05" and the text is always 2 * n
// characters long. The buffer holds two digits and the terminator. With n = 0 the pointer is never
// read and the result is empty.
std::string hex(const uint8_t* bytes, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof(buf), "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

std::string connectText(const hidl_array<uint8_t, 6>& address, WpsProvisionMethod method,
                        const hidl_string& pin, bool flag0, bool flag1, uint32_t value0) {
    // Shared by connect() and p2pConnect(), so their texts differ only by the number that
    // p2pConnect() appends. The enum needs the cast to become a number, and a bool prints as 1 or
    // 0. Pin "1234", true, false and 7 end the text with "1234 1 0 7"; an empty pin leaves two
    // spaces.
    return hex(address.data(), 6) + " " + std::to_string(static_cast<uint32_t>(method)) + " " +
           std::string(pin) + " " + std::to_string(flag0) + " " + std::to_string(flag1) + " " +
           std::to_string(value0);
}

// An override replaces the default body, so each one must record its own name before answering.
// The name must match the method's spelling in the tests' lists and tables, or the slot check
// fails for it.
struct Network : Described<IVoskSupplicantStaNetwork>::Default {
    Return<void> getId(getId_cb cb) override {
        _hidl_log.record("getId");
        // A fixed id, which the test expects through both the registered and the handed-out proxy.
        cb(status("getId"), 42);
        return Void();
    }
    Return<void> registerCallback(
        const sp<published::V1_0::ISupplicantStaNetworkCallback>& callback,
        registerCallback_cb cb) override {
        _hidl_log.record("registerCallback");
        // FAILURE in both cases; only the text tells whether a null or a real callback arrived.
        cb(status(callback != nullptr ? "callback" : "no callback",
                  SupplicantStatusCode::FAILURE));
        return Void();
    }
    Return<void> setEapEncryptedImsiIdentity(setEapEncryptedImsiIdentity_cb cb) override {
        _hidl_log.record("setEapEncryptedImsiIdentity");
        // FAILURE here and in the next two methods, so that the answer carries a code other than
        // the one status() uses by default.
        cb(status("setEapEncryptedImsiIdentity", SupplicantStatusCode::FAILURE));
        return Void();
    }
    Return<void> setKeyMgmt_1_2(setKeyMgmt_1_2_cb cb) override {
        _hidl_log.record("setKeyMgmt_1_2");
        cb(status("setKeyMgmt_1_2", SupplicantStatusCode::FAILURE));
        return Void();
    }
    Return<void> setEapErp(setEapErp_cb cb) override {
        _hidl_log.record("setEapErp");
        cb(status("setEapErp", SupplicantStatusCode::FAILURE));
        return Void();
    }
    Return<void> setGbkSsid(const hidl_vec<uint8_t>& ssid, setGbkSsid_cb cb) override {
        _hidl_log.record("setGbkSsid");
        // Takes the length from the vector, so a zero byte does not cut the text short and an
        // empty name gives "gbk:".
        cb(status("gbk:" + hex(ssid.data(), ssid.size())));
        return Void();
    }
};

// Keeps its own log, apart from the station's and the network's; takeCalls() joins them only when
// asked.
struct P2pIface : Described<IVoskSupplicantP2pIface>::Default {
    Return<void> getName(getName_cb cb) override {
        _hidl_log.record("getName");
        cb(status("getName"), "p2p0");
        return Void();
    }
    Return<void> connect(const hidl_array<uint8_t, 6>& address, WpsProvisionMethod method,
                         const hidl_string& pin, bool flag0, bool flag1, uint32_t value0,
                         connect_cb cb) override {
        _hidl_log.record("connect");
        cb(status("connect"), connectText(address, method, pin, flag0, flag1, value0));
        return Void();
    }
    Return<void> requestServiceDiscovery(requestServiceDiscovery_cb cb) override {
        _hidl_log.record("requestServiceDiscovery");
        // Needs all 64 bits, so a truncated answer shows.
        cb(status("requestServiceDiscovery"), 0x1122334455667788ull);
        return Void();
    }
    Return<void> p2pConnect(const hidl_array<uint8_t, 6>& address, WpsProvisionMethod method,
                            const hidl_string& pin, bool flag0, bool flag1, uint32_t value0,
                            uint32_t value1, p2pConnect_cb cb) override {
        _hidl_log.record("p2pConnect");
        // The text of connect() plus a space and value1, the one argument that connect() lacks.
        cb(status("p2pConnect"), connectText(address, method, pin, flag0, flag1, value0) + " " +
                                     std::to_string(value1));
        return Void();
    }
    Return<void> p2pFind(uint32_t value0, uint32_t value1, p2pFind_cb cb) override {
        _hidl_log.record("p2pFind");
        cb(status("find " + std::to_string(value0) + " " + std::to_string(value1),
                  SupplicantStatusCode::FAILURE));
        return Void();
    }
    Return<void> setOperChannel(uint32_t value0, uint32_t value1, uint32_t value2,
                                setOperChannel_cb cb) override {
        _hidl_log.record("setOperChannel");
        // The arguments appear in the order they were declared, so 81, 6 and 2437 give "channel 81
        // 6 2437" and a swapped pair changes the text.
        cb(status("channel " + std::to_string(value0) + " " + std::to_string(value1) + " " +
                  std::to_string(value2)));
        return Void();
    }
    Return<void> setNetworkVariable(uint32_t id, const hidl_string& name, const hidl_string& value,
                                    setNetworkVariable_cb cb) override {
        _hidl_log.record("setNetworkVariable");
        // Id, name and value all go into the message, because this method's callback has room for
        // a status only.
        cb(status(std::to_string(id) + " " + std::string(name) + "=" + std::string(value)));
        return Void();
    }
    Return<void> addP2pNetwork(addP2pNetwork_cb cb) override {
        _hidl_log.record("addP2pNetwork");
        cb(status("addP2pNetwork"), 7);
        return Void();
    }
};

struct StaIface : Described<IVoskSupplicantStaIface>::Default {
    // Strong references, used by getNetwork() and takeCalls(). takeCalls() follows both without a
    // null check, so main() sets them before any object is registered.
    sp<Network> network;
    sp<P2pIface> p2p;

    // Joins the logs by object, not by time: station first, then P2P, then network, each in its
    // own call order. A network getId followed by a station getName thus reads "getName,getId".
    // Tests that call more than one object must expect this grouping.
    std::string takeCalls() {
        std::string out;
        for (::hidl_package_testing::CallLog* log :
             {&_hidl_log, &p2p->_hidl_log, &network->_hidl_log}) {
            // The comma goes before each name except the first, while out is still empty, so two
            // names give "a,b" and none give "".
            for (const auto& name : log->calls()) out += (out.empty() ? "" : ",") + name;
            // Emptied right after reading, so each question covers only the calls made since the
            // one before.
            log->clear();
        }
        return out;
    }

    Return<void> doStringCommand(const hidl_string& command, doStringCommand_cb cb) override {
        // Answered before anything is recorded, so the question never shows up in its own answer
        // or in the next one. A command with exactly this text therefore cannot be echoed like the
        // others.
        if (command == "calls") {
            cb(status(""), takeCalls());
            return Void();
        }
        _hidl_log.record("doStringCommand");
        cb(status("doStringCommand"), "sta:" + std::string(command));
        return Void();
    }
    Return<void> sendIniContent(const hidl_string& content, sendIniContent_cb cb) override {
        _hidl_log.record("sendIniContent");
        cb(status("sendIniContent"), "ini:" + std::string(content));
        return Void();
    }
    Return<void> getIniVersion(const hidl_string& text, getIniVersion_cb cb) override {
        _hidl_log.record("getIniVersion");
        cb(status("getIniVersion"), "version:" + std::string(text));
        return Void();
    }
    Return<void> getName(getName_cb cb) override {
        _hidl_log.record("getName");
        cb(status("getName"), "sta0");
        return Void();
    }
    Return<void> getNetwork(uint32_t id, getNetwork_cb cb) override {
        _hidl_log.record("getNetwork");
        // The same object that main() registers as a service, so calls through this reference and
        // through the registered name land in one log.
        cb(status("network " + std::to_string(id)), network);
        return Void();
    }
    Return<void> getMacAddress(getMacAddress_cb cb) override {
        _hidl_log.record("getMacAddress");
        hidl_array<uint8_t, 6> address;
        // Gives 2, 4, 6, 8, 10, 12 for i from 0 to 5.
        for (size_t i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(2 * i + 2);
        cb(status("getMacAddress"), address);
        return Void();
    }
    Return<void> registerCallback_1_1(
        const sp<published::V1_1::ISupplicantStaIfaceCallback>& callback,
        registerCallback_1_1_cb cb) override {
        _hidl_log.record("registerCallback_1_1");
        // As in the network's registerCallback(), the text and not the code tells null from a real
        // callback.
        cb(status(callback != nullptr ? "callback" : "no callback",
                  SupplicantStatusCode::FAILURE));
        return Void();
    }
    Return<void> getKeyMgmtCapabilities(getKeyMgmtCapabilities_cb cb) override {
        _hidl_log.record("getKeyMgmtCapabilities");
        cb(status("getKeyMgmtCapabilities"), 0x1234);
        return Void();
    }
    Return<void> getConnectionCapabilities(getConnectionCapabilities_cb cb) override {
        _hidl_log.record("getConnectionCapabilities");
        // The test reads this number back from the struct's flags field.
        cb(status("getConnectionCapabilities"), published::V1_3::ConnectionCapabilities{0xabcd});
        return Void();
    }
};

}  // namespace

int main() {
    ::android::hardware::configureRpcThreadpool(1, true);
    // The pool is set to one thread, and main() itself becomes that thread when it joins below.
    // Calls are therefore served one after another, and no method adds to a log while takeCalls()
    // reads it.
    sp<StaIface> sta = new StaIface();
    // Both members are filled in before registration, since a client may call as soon as it finds
    // the station interface.
    sta->network = new Network();
    sta->p2p = new P2pIface();
    // The station interface last: the tests wait for it.
    if (sta->network->registerAsService() != OK || sta->p2p->registerAsService() != OK ||
        sta->registerAsService() != OK) {
        // The checks stop at the first failure, so nothing after it is registered. If the network
        // or P2P interface fails, the station interface never appears.
        fprintf(stderr, "supplicant_test_service: registration failed\n");
        return 1;
    }
    ::android::hardware::joinRpcThreadpool();
    // Joining the pool does not normally return, so getting here counts as a failure as well.
    return 1;
}
