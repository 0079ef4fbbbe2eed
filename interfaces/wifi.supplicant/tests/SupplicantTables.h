/*
 * Builds the expected description of each extension interface as a fresh InterfaceTable, which the
 * package tests compare with the real interface and also use to derive trace section names. Chain
 * and hashes run in parallel from the extension down to its root ancestor, while method codes run
 * the other way, from the root's first code up to the extension's own. Each table is therefore
 * assembled by appending slices in ascending order, one per interface in the chain. The slices
 * must join without gaps or overlaps, because nothing here sorts or checks them.
 */
#pragma once
// The three extension interfaces as their definitions give them: chain with hashes, and every
// transaction code with the method that owns it. Methods the published parents leave unnamed are
// placeholders named after their code ("staIfaceMethod17").

#include <hidl_machinery/testing/PackageTesting.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace supplicant_testing {

using Codes = std::vector<std::pair<uint32_t, std::string>>;

// These descriptors serve twice: as the first chain entry of each table and as the token that raw
// transactions send to reach an extension's own methods.
constexpr const char* kStaIface = "vendor.nuvex.hardware.wifi.supplicant@1.0::IVoskSupplicantStaIface";
constexpr const char* kP2pIface = "vendor.nuvex.hardware.wifi.supplicant@1.0::IVoskSupplicantP2pIface";
constexpr const char* kStaNetwork =
    "vendor.nuvex.hardware.wifi.supplicant@1.0::IVoskSupplicantStaNetwork";
constexpr const char* kOwnHash = "0000000000000000000000000000000000000000000000000000000000000000";

// Codes first..last, the named ones by name, the rest placeholders of the slice.
inline void addSlice(Codes* codes, const std::string& prefix, uint32_t first, uint32_t last,
                     const std::map<uint32_t, std::string>& named) {
    // Both ends are included, so first equal to last yields one entry. A name whose code lies
    // outside the range is silently left out, since lookups happen only for codes within it.
    for (uint32_t code = first; code <= last; ++code) {
        auto it = named.find(code);
        // With prefix "iface", code 3 finds "addNetwork" while code 4 has no entry and becomes
        // "ifaceMethod4".
        codes->emplace_back(code,
                            it != named.end() ? it->second : prefix + "Method" + std::to_string(code));
    }
}

// Shared by the station and P2P tables, whose chains both end in ISupplicantIface. It has to be
// the first slice added, as it owns codes 1 to 13; codes 4 and 7 to 11 become placeholders.
inline void addIfaceSlice(Codes* codes) {
    addSlice(codes, "iface", 1, 13,
             {{1, "getName"}, {2, "getType"}, {3, "addNetwork"}, {5, "getNetwork"},
              {6, "listNetworks"}, {12, "startWpsPinDisplay"}, {13, "setWpsConfigMethods"}});
}

inline hidl_package_testing::InterfaceTable staIfaceTable() {
    hidl_package_testing::InterfaceTable t;
    // Six chain entries and six hashes, matched by position: inserting an interface in one list
    // needs an insertion at the same index in the other.
    t.chain = {kStaIface,
               "android.hardware.wifi.supplicant@1.3::ISupplicantStaIface",
               "android.hardware.wifi.supplicant@1.2::ISupplicantStaIface",
               "android.hardware.wifi.supplicant@1.1::ISupplicantStaIface",
               "android.hardware.wifi.supplicant@1.0::ISupplicantStaIface",
               "android.hardware.wifi.supplicant@1.0::ISupplicantIface"};
    t.hashes = {kOwnHash,
                "159d48c9efb881f44d5deda8917b89fb4da26837f019446d6d73b73ea5010eca",
                "7efe2b057e9f9387b3500e67af97942aa7c8008e6ee7d8dcaae4107fda84016b",
                "21757d0e5dd4b7e4bd981a4a20531bca3c32271ad9777b17b74eb5a1ea508384",
                "7752e1de93aaf5fed37011c219ac247069f6af320b0810daa98510584a10e7b4",
                "35ba7bcdf18f24a866a7e5429548f06768bb20a257f75b10a397c4d825ef8438"};
    addIfaceSlice(&t.methods);
    // One slice per version: 14 to 41 for 1.0, 42 for 1.1, 43 to 49 for 1.2 and 50 to 56 for 1.3.
    // With the 13 shared codes and the three own ones this gives 59 methods.
    addSlice(&t.methods, "staIface", 14, 41,
             {{14, "registerCallback"}, {15, "getMacAddress"}, {16, "addExtRadioWork"},
              {41, "enableAutoReconnect"}});
    addSlice(&t.methods, "staIface", 42, 42, {{42, "registerCallback_1_1"}});
    addSlice(&t.methods, "staIface", 43, 49,
             {{43, "registerCallback_1_2"}, {44, "getKeyMgmtCapabilities"}, {45, "addDppPeerUri"},
              {49, "stopDppInitiator"}});
    addSlice(&t.methods, "staIface", 50, 56,
             {{50, "registerCallback_1_3"}, {51, "getConnectionCapabilities"},
              {52, "getWpaDriverCapabilities"}, {53, "getKeyMgmtCapabilities_1_3"},
              {56, "filsHlpAddRequest"}});
    // The empty prefix never shows, because each code of this slice is named. A code added here
    // without a name would come out as a bare "Method60".
    addSlice(&t.methods, "", 57, 59,
             {{57, "doStringCommand"}, {58, "sendIniContent"}, {59, "getIniVersion"}});
    return t;
}

// The final hash equals the final one of the station table, since both belong to the same root
// interface. The slices hold 13, 40 and 5 codes, 58 in total.
inline hidl_package_testing::InterfaceTable p2pIfaceTable() {
    hidl_package_testing::InterfaceTable t;
    t.chain = {kP2pIface, "android.hardware.wifi.supplicant@1.0::ISupplicantP2pIface",
               "android.hardware.wifi.supplicant@1.0::ISupplicantIface"};
    t.hashes = {kOwnHash, "4907410338c5e8dbeec4b5edc2608ea323f5561945f8810af81810c47b019184",
                "35ba7bcdf18f24a866a7e5429548f06768bb20a257f75b10a397c4d825ef8438"};
    addIfaceSlice(&t.methods);
    addSlice(&t.methods, "p2pIface", 14, 53,
             {{14, "registerCallback"}, {15, "getDeviceAddress"}, {16, "getSsid"},
              {17, "getGroupCapability"}, {18, "requestServiceDiscovery"},
              {19, "createNfcHandoverRequestMessage"}, {20, "createNfcHandoverSelectMessage"},
              {22, "connect"}, {53, "saveConfig"}});
    addSlice(&t.methods, "", 54, 58,
             {{54, "p2pConnect"}, {55, "p2pFind"}, {56, "setOperChannel"},
              {57, "setNetworkVariable"}, {58, "addP2pNetwork"}});
    return t;
}

inline hidl_package_testing::InterfaceTable staNetworkTable() {
    hidl_package_testing::InterfaceTable t;
    t.chain = {kStaNetwork,
               "android.hardware.wifi.supplicant@1.3::ISupplicantStaNetwork",
               "android.hardware.wifi.supplicant@1.2::ISupplicantStaNetwork",
               "android.hardware.wifi.supplicant@1.1::ISupplicantStaNetwork",
               "android.hardware.wifi.supplicant@1.0::ISupplicantStaNetwork",
               "android.hardware.wifi.supplicant@1.0::ISupplicantNetwork"};
    t.hashes = {kOwnHash,
                "77531c8d048f8f8ae532babd0ca86332a865ec9aace1b051226ef2b21123e645",
                "efbb061c969fa9553d243da6ee23b83fe5d4aa663a7b8896adc52e2b015bc2f3",
                "10ff2fae516346b86121368ce5790d5accdfcb73983246b813f3d488b66db45a",
                "b12ef0bdd8a4d247a8a6e960b227ed32383f2b0241f55d67fcea6eff6a6737fa",
                "cda01008c06922fa37c1213e9bb831a109b3174532805616fb7161edc403866f"};
    // The root here is ISupplicantNetwork rather than ISupplicantIface, so numbering restarts with
    // a slice of three, and code 2 becomes "networkMethod2". The later slices bring the total to
    // 105.
    addSlice(&t.methods, "network", 1, 3, {{1, "getId"}, {3, "getType"}});
    addSlice(&t.methods, "staNetwork", 4, 72,
             {{4, "registerCallback"}, {72, "sendNetworkEapIdentityResponse"}});
    addSlice(&t.methods, "staNetwork", 73, 74,
             {{73, "setEapEncryptedImsiIdentity"}, {74, "sendNetworkEapIdentityResponse_1_1"}});
    addSlice(&t.methods, "staNetwork", 75, 88, {{75, "setKeyMgmt_1_2"}, {88, "setSaePasswordId"}});
    addSlice(&t.methods, "staNetwork", 89, 104, {{89, "setOcsp"}, {104, "setEapErp"}});
    addSlice(&t.methods, "", 105, 105, {{105, "setGbkSsid"}});
    return t;
}

}  // namespace supplicant_testing
