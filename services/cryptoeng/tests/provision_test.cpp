// HDCP key and Widevine keybox provisioning through the libraries' stand-ins and the simulated
// application's decryption, reached through the service's own interface.

#include <dxhdcp_sim/control.h>
#include <log/log_capture.h>
#include <oemcrypto_sim/control.h>

#include <algorithm>
#include <functional>
#include <string>

#include "cryptoeng_fixture.h"

namespace {

using namespace cryptoeng_testing;

constexpr const char* kKeyFile = "/data/vendor_de/rpmb_status/.lii/hdcpkey";
constexpr const char* kMarker = "/mnt/vendor/persist/data/hdcp_status";
constexpr const char* kWidevine = "sys.vosk.bsp.drm.widevine.info";
// The length is passed because a string built from the literal alone would end at the first zero
// byte. The marker is "10" and six zero bytes, eight in all.
const std::string kProvisioned("10\0\0\0\0\0\0", 8);

// Turns the untyped address from dlsym into the function type the caller names. A missing entry
// point is reported under its name.
template <typename F>
F lookup(void* lib, const char* name) {
    void* f = dlsym(lib, name);
    EXPECT_NE(nullptr, f) << name;
    return reinterpret_cast<F>(f);
}

// Gives repeatable bytes that depend on their position, so a shifted or cut copy compares unequal.
// With seed 0x21, byte 8 is 33 + 232 + 1 = 266, stored as 10. The i >> 3 term keeps the sequence
// from repeating every 256 bytes: byte 0 is 33, byte 256 is 65.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 3));
    return b;
}

// A clear keybox: the device id in its first 32 bytes, key bytes after it.
Bytes clearKeybox(const std::string& deviceId) {
    Bytes box = pattern(128, 0x51);
    // Clearing the whole field first leaves the id padded with zeros: "DEVICE-0042" takes 11 bytes
    // and 21 zeros follow. An id has to fit in 32 bytes, or it would run into the key bytes.
    std::fill(box.begin(), box.begin() + 32, 0);
    std::copy(deviceId.begin(), deviceId.end(), box.begin());
    return box;
}

// An absent or empty property comes back as "<unset>", which can't be mistaken for a status the
// service wrote.
std::string property(const char* key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key, v, "<unset>");
    return v;
}

// A forwarded command that the tests expect back unchanged: the id 7 in big-endian order, then the
// payload text.
Bytes echo7() { return cat({be(7), text("-payload")}); }

// The outcome is in the flag, not in the text: a success carries 0 together with "err: unknown
// err\n", and a failure carries 1 with its own message.
Bytes widevineAnswer(uint32_t flag, const std::string& message) {
    return cat({le(flag), text(message), Bytes{0}});
}

// Opens the same two libraries that the service uses, in the same process, so that a test can
// arrange failures in them and read back what the service made them do.
class CryptoengProvisionTest : public CryptoengTest {
protected:
    void SetUp() override {
        CryptoengTest::SetUp();
        dx = dlopen("libDxHdcp.so", RTLD_NOW);
        oem = dlopen("liboemcrypto.so", RTLD_NOW);
        ASSERT_NE(nullptr, dx);
        ASSERT_NE(nullptr, oem);
        // The libraries' state outlives a single test, so both are put back to a known start
        // before each one.
        lookup<dxsim_reset_fn>(dx, "dxsim_reset")();
        oemReset(0, "", "L1");
        // Eight zero bytes read as "not provisioned", so a test starts with the HDCP key still to
        // be written.
        ASSERT_TRUE(root.write(kMarker, std::string(8, '\0')));
    }
    void TearDown() override {
        // The base fixture is torn down while both handles are still open; they are released last.
        CryptoengTest::TearDown();
        dlclose(dx);
        dlclose(oem);
    }

    // The arguments are whether a valid keybox is present, its device id and the security level. A
    // null level stands for a library that reports none.
    void oemReset(int valid, const char* id, const char* level) {
        lookup<oemsim_reset_fn>(oem, "oemsim_reset")(valid, id, level);
    }
    // Returns the recorded engine calls in order, separated by single spaces, and an empty string
    // when there were none since the last reset.
    std::string dxCalls() {
        char buf[1024];
        lookup<dxsim_calls_fn>(dx, "dxsim_calls")(buf, sizeof(buf));
        return buf;
    }
    Bytes installed() {
        uint8_t buf[256];
        size_t n = lookup<oemsim_installed_fn>(oem, "oemsim_installed")(buf, sizeof(buf));
        // The reported length is capped at the buffer size, so the copy stays inside the 256 bytes
        // even if more is reported.
        return Bytes(buf, buf + std::min(n, sizeof(buf)));
    }
    // Stores the key in sealed form, so the service has to go through the decryption command to
    // get the clear bytes. A failed assertion here leaves only this helper, not the test that
    // called it.
    void writeKeyFile(const Bytes& clear) {
        Bytes sealed = qseecom_sim::sealHdcpKey(clear);
        ASSERT_TRUE(root.write(kKeyFile, std::string(sealed.begin(), sealed.end())));
    }
    // Command 9 carries the keybox as plain text straight after the id, with no length field in
    // between.
    Bytes writeKeybox(const std::string& keybox) { return invoke(cat({le(9), text(keybox)})); }

    void* dx = nullptr;
    void* oem = nullptr;
};

TEST_F(CryptoengProvisionTest, HdcpKeyIsDecryptedProvisionedAndMarked) {
    // 588 bytes are a 16-byte key followed by a 572-byte blob; the checks further down split them
    // at that point.
    const Bytes clear = pattern(588, 0x21);
    writeKeyFile(clear);
    // The marker is still all zeros, so the verify command answers empty before the write and four
    // zero bytes after it.
    EXPECT_EQ(Bytes{}, invoke(le(52)));
    EXPECT_EQ(Bytes(4, 0), invoke(le(51)));
    EXPECT_EQ(kProvisioned, root.read(kMarker));
    EXPECT_EQ("ARM_HDCP_Engine_Init(/odm/etc/DxHDCP.cfg) ARM_HDCP_Provisioning_ProvisionWithCEK "
              "ARM_HDCP_Provisioning_Validate ARM_HDCP_Engine_Finalize",
              dxCalls());
    uint8_t blob[600], key[16];
    ASSERT_EQ(572u, lookup<dxsim_provisioned_fn>(dx, "dxsim_provisioned")(blob, sizeof(blob), key));
    EXPECT_EQ(Bytes(clear.begin(), clear.begin() + 16), Bytes(key, key + 16));
    EXPECT_EQ(Bytes(clear.begin() + 16, clear.end()), Bytes(blob, blob + 572));
    // The same command is accepted with its id in big-endian order too.
    EXPECT_EQ(Bytes(4, 0), invoke(be(52)));
    // Provisioned once: a second write leaves the engine alone.
    lookup<dxsim_reset_fn>(dx, "dxsim_reset")();
    // The call list was just emptied, so a success answer with no calls shows that the marker
    // alone decided it.
    EXPECT_EQ(Bytes(4, 0), invoke(le(51)));
    EXPECT_EQ("", dxCalls());
}

TEST_F(CryptoengProvisionTest, HdcpMarkerIsReadAsADecimalNumber) {
    // The number has to be exactly 10. Leading blanks, a plus sign and a trailing newline are
    // accepted, while "11", a leading letter and an empty file are not. Six digits "0" after "10"
    // make ten million, unlike the six zero bytes of the real marker.
    struct Case {
        std::string marker;
        bool verified;
    } cases[] = {{kProvisioned, true},      {"11", false},         {std::string("10") + "000000", false},
                 {" +10\n", true},          {"x10", false},        {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        ASSERT_TRUE(root.write(kMarker, c.marker));
        EXPECT_EQ(c.verified ? Bytes(4, 0) : Bytes{}, invoke(le(52)));
    }
    // A marker file that does not exist counts the same as one holding another number.
    ASSERT_TRUE(root.remove(kMarker));
    EXPECT_EQ(Bytes{}, invoke(le(52)));
}

TEST_F(CryptoengProvisionTest, HdcpWriteFailuresAnswerEmpty) {
    const Bytes clear = pattern(588, 0x33);
    // Each case breaks one step, and engineCalls shows how far the service got: an empty string
    // means that the engine was never started. The short reply has 587 key bytes, one less than
    // needed. The last case puts a directory where the marker belongs, and the loop does not put
    // the file back, so it has to stay last.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* engineCalls;  // null: not checked
    } cases[] = {
        {"no key file", [&] { root.remove(kKeyFile); }, ""},
        {"key file above the buffer",
         [&] { root.write(kKeyFile, std::string(5000, 'k')); }, ""},
        {"key that does not decrypt",
         [&] {
             Bytes sealed = qseecom_sim::sealHdcpKey(clear);
             // One flipped bit is enough to make the decryption refuse the file.
             sealed[100] ^= 1;
             root.write(kKeyFile, std::string(sealed.begin(), sealed.end()));
         },
         ""},
        {"decryption reply too short",
         [&] { writeKeyFile(clear); qseecom_sim::setResponse(17, cat({le(0), Bytes(587, 1)})); }, ""},
        {"engine init fails",
         [&] { writeKeyFile(clear); lookup<dxsim_fail_fn>(dx, "dxsim_fail")("ARM_HDCP_Engine_Init", 5); },
         "ARM_HDCP_Engine_Init(/odm/etc/DxHDCP.cfg)"},
        {"validation fails",
         [&] { writeKeyFile(clear); lookup<dxsim_fail_fn>(dx, "dxsim_fail")("ARM_HDCP_Provisioning_Validate", 5); },
         "ARM_HDCP_Engine_Init(/odm/etc/DxHDCP.cfg) ARM_HDCP_Provisioning_ProvisionWithCEK "
         "ARM_HDCP_Provisioning_Validate"},
        {"marker cannot be written",
         [&] { writeKeyFile(clear); root.remove(kMarker); root.mkdirs(kMarker); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Recorded calls, armed failures and canned replies are cleared before the case arranges
        // its own, or they would carry over from the case before.
        lookup<dxsim_reset_fn>(dx, "dxsim_reset")();
        qseecom_sim::reset();
        c.arrange();
        EXPECT_EQ(Bytes{}, invoke(le(51)));
        if (c.engineCalls) {
            EXPECT_EQ(c.engineCalls, dxCalls());
        }
        // In the last case the marker is a directory and has no content to compare. Wherever it
        // can be read, a failed write must not have left the provisioned value in it.
        if (root.exists(kMarker) && root.read(kMarker) != "<missing>") {
            EXPECT_NE(kProvisioned, root.read(kMarker));
        }
    }
}

TEST_F(CryptoengProvisionTest, LongerHdcpDecryptionReplyUsesItsFirst588Bytes) {
    const Bytes clear = pattern(700, 0x44);
    writeKeyFile(clear);
    // The canned reply to command 17 is a zero status and 700 key bytes. Bytes 0 to 15 become the
    // key, 16 to 587 the blob, and the last 112 are ignored.
    qseecom_sim::setResponse(17, cat({le(0), clear}));
    EXPECT_EQ(Bytes(4, 0), invoke(le(51)));
    uint8_t blob[600], key[16];
    ASSERT_EQ(572u, lookup<dxsim_provisioned_fn>(dx, "dxsim_provisioned")(blob, sizeof(blob), key));
    EXPECT_EQ(Bytes(clear.begin() + 16, clear.begin() + 588), Bytes(blob, blob + 572));
}

// The service holds both libraries loaded for as long as it runs: what they keep of its calls
// is their latest calls only.
TEST_F(CryptoengProvisionTest, TheLibrariesKeepOnlyTheirLatestCalls) {
    writeKeyFile(pattern(588, 0x21));
    oemReset(1, "DEVICE-0042", "L1");
    // Reads a call list into a buffer large enough for many calls. The length is capped one below
    // the buffer size, which leaves out the terminator of a cut list.
    auto text = [](auto calls) {
        std::string buf(64 * 1024, '\0');
        size_t n = calls(buf.data(), buf.size());
        buf.resize(std::min(n, buf.size() - 1));
        return buf;
    };
    const struct {
        const char* library;
        std::function<void()> reset;
        std::function<void()> round;  // one command of the service, several calls of the library
        std::function<std::string()> calls;
    } cases[] = {
        {"oemcrypto", [&] { oemReset(1, "DEVICE-0042", "L1"); }, [&] { invoke(le(10)); },
         [&] { return text(lookup<oemsim_calls_fn>(oem, "oemsim_calls")); }},
        {"DxHdcp", [&] { lookup<dxsim_reset_fn>(dx, "dxsim_reset")(); },
         [&] {
             // Without clearing the marker, every round after the first would succeed from the
             // marker alone and never reach the engine.
             root.write(kMarker, std::string(8, '\0'));
             invoke(le(51));
         },
         [&] { return text(lookup<dxsim_calls_fn>(dx, "dxsim_calls")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        c.reset();
        c.round();
        // The calls of a single round are kept as the sample that the end of the long list has to
        // match.
        const std::string one = c.calls();
        ASSERT_FALSE(one.empty());
        // A full HDCP write makes four engine calls, so 2001 rounds make 8004, far more than are
        // kept.
        for (int i = 0; i < 2000; ++i) c.round();
        std::string kept = c.calls();
        // Calls are separated by single spaces, so the number of spaces plus one is the number of
        // calls: 256 are kept.
        EXPECT_EQ(std::count(kept.begin(), kept.end(), ' ') + 1, 256) << kept.substr(0, 200);
        ASSERT_GE(kept.size(), one.size());
        // The newest round has to stand complete at the end, which shows that the oldest calls are
        // the ones dropped.
        EXPECT_EQ(kept.substr(kept.size() - one.size()), one);
    }
}

TEST_F(CryptoengProvisionTest, WidevineKeyboxIsDecryptedWrappedAndInstalled) {
    const Bytes clear = clearKeybox("DEVICE-0042");
    EXPECT_EQ(widevineAnswer(0, "err: unknown err\n"),
              writeKeybox(qseecom_sim::sealKeybox("DEVICE-0042", clear)));
    Bytes wrapped(clear);
    // The simulated wrap inverts each bit, so the installed bytes differ from the clear keybox and
    // show that the wrapped form was installed.
    for (auto& b : wrapped) b = static_cast<uint8_t>(~b);
    EXPECT_EQ(wrapped, installed());
    EXPECT_EQ("L1,PASS", property(kWidevine));
    // The verify command now finds the keybox that the write just installed.
    EXPECT_EQ(widevineAnswer(0, "err: unknown err\n"), invoke(le(10)));
}

TEST_F(CryptoengProvisionTest, WidevineWriteFailuresAnswerTheirMessage) {
    const Bytes clear = clearKeybox("DEVICE-0042");
    const std::string good = qseecom_sim::sealKeybox("DEVICE-0042", clear);
    std::string tampered = good;
    // The replacement always differs from the character it replaces, whatever the sealed text
    // holds there.
    tampered[20] = tampered[20] == 'a' ? 'b' : 'a';
    auto oemFail = [&](const char* entry) {
        // The inner lambda copies the entry name because it runs later, after this call has
        // returned.
        return [=] { lookup<oemsim_fail_fn>(oem, "oemsim_fail")(entry, 3); };
    };
    // Each case stops at a different step and expects that step's message. 292 characters are too
    // short to be a keybox text, while 120 letters plus the last 292 characters of the good one,
    // 412 in all, pass the length check and fail at decryption. An installed keybox with another
    // device id is refused, unlike one with the same id.
    struct Case {
        const char* what;
        std::string keybox;
        std::function<void()> arrange;
        std::string message;
        const char* property;
    } cases[] = {
        {"292 characters", std::string(292, 'a'), [] {}, "err: keybox len invalid\n", "UNKNOWN LEVEL,FAIL"},
        {"empty text", "", [] {}, "err: keybox len invalid\n", "UNKNOWN LEVEL,FAIL"},
        {"above 396 characters", std::string(120, 'D') + good.substr(good.size() - 292), [] {},
         "err: keybox decrypt fail\n", "UNKNOWN LEVEL,FAIL"},
        {"does not decrypt", tampered, [] {}, "err: keybox decrypt fail\n", "UNKNOWN LEVEL,FAIL"},
        {"short decryption reply", good,
         [] { qseecom_sim::setResponse(5, cat({le(0), Bytes(127, 1)})); },
         "err: keybox decrypt fail\n", "UNKNOWN LEVEL,FAIL"},
        {"another valid keybox", good, [&] { oemReset(1, "DEVICE-0099", "L1"); },
         "err: valid keybox exist but re-intall new one\n", "UNKNOWN LEVEL,FAIL"},
        {"init fails", good, oemFail("_oecc01"), "err: OEMCryptoAPI common err\n", "UNKNOWN LEVEL,FAIL"},
        {"wrap fails", good, oemFail("_oecc08"), "err: wrap keybox fail\n", "UNKNOWN LEVEL,FAIL"},
        {"install fails", good, oemFail("_oecc03"), "err: keybox oemcert install fail\n", "UNKNOWN LEVEL,FAIL"},
        {"no level", good, [&] { oemReset(0, "", nullptr); }, "err: OEMCryptoAPI common err\n", "UNKNOWN LEVEL,FAIL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qseecom_sim::reset();
        // Has to come before arrange, which may reset the library again with other values or arm a
        // failure in it.
        oemReset(0, "", "L1");
        // Planting a value shows that the failing command itself wrote the FAIL status, and that
        // it isn't left from the case before.
        ASSERT_EQ(0, property_set(kWidevine, "untouched"));
        c.arrange();
        EXPECT_EQ(widevineAnswer(1, c.message), writeKeybox(c.keybox));
        EXPECT_EQ(c.property, property(kWidevine));
    }
}

TEST_F(CryptoengProvisionTest, WidevineRewriteWithTheSameDeviceIdAndSmallWrapSucceed) {
    const Bytes clear = clearKeybox("DEVICE-0042");
    // The installed keybox has the same device id as the new one, so writing it again is allowed.
    // L3 shows that the level in the status comes from the library.
    oemReset(1, "DEVICE-0042", "L3");
    // A wrapped size below 128: the install still reads 128 bytes of the buffer.
    lookup<oemsim_wrapped_size_fn>(oem, "oemsim_wrapped_size")(64);
    EXPECT_EQ(widevineAnswer(0, "err: unknown err\n"),
              writeKeybox(qseecom_sim::sealKeybox("DEVICE-0042", clear)));
    EXPECT_EQ("L3,PASS", property(kWidevine));
    EXPECT_EQ(128u, installed().size());
}

TEST_F(CryptoengProvisionTest, WidevineVerifyReportsTheInstalledKeybox) {
    oemReset(1, "DEVICE-0042", "L1");
    EXPECT_EQ(widevineAnswer(0, "err: unknown err\n"), invoke(be(10)));
    EXPECT_EQ("L1,PASS", property(kWidevine));
    // With no valid keybox the level is reported as unknown, although the library still has L1 to
    // give.
    oemReset(0, "", "L1");
    EXPECT_EQ(widevineAnswer(1, "err: keybox verify fail\n"), invoke(le(10)));
    EXPECT_EQ("UNKNOWN LEVEL,FAIL", property(kWidevine));
    // The status property holds up to 99 characters: a long level is cut, the verdict kept.
    oemReset(1, "DEVICE-0042", std::string(120, 'L').c_str());
    EXPECT_EQ(widevineAnswer(0, "err: unknown err\n"), invoke(le(10)));
    // 94 level characters and the five of ",PASS" make the 99.
    EXPECT_EQ(std::string(94, 'L') + ",PASS", property(kWidevine));
}

// Every rendering of a key byte sequence that a log line or report could carry.
std::vector<std::string> renderings(const Bytes& key) {
    std::vector<std::string> out;
    for (size_t at = 0; at + 4 <= key.size(); at += 4) {
        std::string raw(key.begin() + at, key.begin() + at + 4);
        out.push_back(raw);
        char buf[32];
        snprintf(buf, sizeof(buf), "%02x%02x%02x%02x", key[at], key[at + 1], key[at + 2], key[at + 3]);
        out.push_back(buf);
        // The first byte is widened before the shift, because shifting a value of 0x80 or more by
        // 24 would overflow an int.
        uint32_t w = (uint32_t{key[at]} << 24) | (key[at + 1] << 16) | (key[at + 2] << 8) | key[at + 3];
        for (uint32_t v : {w, __builtin_bswap32(w)}) {
            out.push_back(std::to_string(v));
            out.push_back(std::to_string(static_cast<int32_t>(v)));
        }
    }
    return out;
}

TEST_F(CryptoengProvisionTest, ClearKeyBytesReachNeitherLogsNorReports) {
    // Collection and log capture start before the first command, so nothing the two writes produce
    // is missed.
    auto dcs = collect();
    nuvex::log::LogCapture log(false);
    const Bytes hdcp = pattern(588, 0x6d);
    const Bytes keybox = clearKeybox("DEVICE-0042");
    writeKeyFile(hdcp);
    EXPECT_EQ(Bytes(4, 0), invoke(le(51)));
    EXPECT_EQ(widevineAnswer(0, "err: unknown err\n"),
              writeKeybox(qseecom_sim::sealKeybox("DEVICE-0042", keybox)));
    // A forwarded command of another id is still reported and logged.
    EXPECT_EQ(echo7(), invoke(echo7()));

    std::vector<std::string> forbidden = renderings(hdcp);
    // The first 32 bytes hold the device id, which is not key material, so only the 96 bytes after
    // it are searched for.
    auto more = renderings(Bytes(keybox.begin() + 32, keybox.end()));
    forbidden.insert(forbidden.end(), more.begin(), more.end());
    std::vector<std::string> seen;
    for (const auto& e : log.entries()) seen.push_back(e.message);
    for (const auto& r : dcs->taken()) seen.push_back(r);
    for (const auto& line : seen) {
        for (const auto& f : forbidden) {
            // Short decimal renderings could match innocent numbers: only long ones count.
            if (f.size() >= 6 || (f.size() == 4 && f.find_first_not_of("0123456789") != std::string::npos)) {
                EXPECT_EQ(std::string::npos, line.find(f)) << "'" << f << "' in: " << line;
            }
        }
    }
    // The two key writes add no report of their own. The number is the payload's first four bytes,
    // "-pay", read as the big-endian word 0x2d706179.
    EXPECT_EQ(std::vector<std::string>{"20120 cryptoeng_event cryptoeng_id_ret=7:762339705"},
              dcs->taken());
    EXPECT_TRUE(log.contains("cryptoeng_invoke_command out:7 7 762339705"));
    // 17 and 5 are the decryptions of the HDCP key and the keybox. The space after the id keeps
    // the search from matching a longer id such as 170.
    EXPECT_FALSE(log.contains("cryptoeng_invoke_command out:17 "));
    EXPECT_FALSE(log.contains("cryptoeng_invoke_command out:5 "));
}

}  // namespace
