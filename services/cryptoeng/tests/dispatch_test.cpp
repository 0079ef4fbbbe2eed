// The dispatcher and its local commands: ids in either byte order, reply layouts, the key-folder
// wipe, the secure type, the keybox client and the start-up command.

#include <log/log_capture.h>
#include <qsee_keybox_ca.h>

#include "cryptoeng_fixture.h"

namespace {

using namespace cryptoeng_testing;

const std::string kKeys = allkey_dir;
constexpr const char* kSecureType = "/proc/nuvex_secure_common/secureType";

TEST_F(CryptoengTest, WipeZeroesAndRemovesFilesInEitherByteOrder) {
    for (const Bytes& id : {be(53), le(53)}) {
        ASSERT_TRUE(root.write(kKeys + "/a", "secret-a"));
        ASSERT_TRUE(root.write(kKeys + "/b", std::string(3000, 'k')));
        EXPECT_EQ(Bytes(4, 0), invoke(id));
        EXPECT_FALSE(root.exists(kKeys + "/a"));
        EXPECT_FALSE(root.exists(kKeys + "/b"));
        // The fixture puts the key-writing image in this folder, and the wipe takes it along with
        // the keys. Only the folder itself remains.
        EXPECT_FALSE(root.exists(kKeys + "/cryptoeng.mbn"));
        EXPECT_TRUE(root.exists(kKeys));
    }
}

TEST_F(CryptoengTest, WipeLeavingAnythingBehindAnswersEmpty) {
    // A subdirectory stays (its files go); a name too long for the path buffer stays too.
    ASSERT_TRUE(root.write(kKeys + "/sub/inner", "x"));
    EXPECT_EQ(Bytes{}, invoke(le(53)));
    EXPECT_FALSE(root.exists(kKeys + "/sub/inner"));
    EXPECT_TRUE(root.exists(kKeys + "/sub"));
    // The leftover directory has to go first, so that the next empty answer can come only from the
    // long name.
    ASSERT_TRUE(root.remove(kKeys + "/sub"));

    // Folder, slash and name add up to 128 characters however long the folder's path is, which
    // makes 129 bytes with the terminator.
    std::string longName(127 - kKeys.size(), 'n');
    ASSERT_TRUE(root.write(kKeys + "/" + longName, "x"));
    EXPECT_EQ(Bytes{}, invoke(le(53)));
    EXPECT_TRUE(root.exists(kKeys + "/" + longName));
}

TEST_F(CryptoengTest, WipeRemovesLinksWithoutTouchingTheirTargets) {
    ASSERT_TRUE(root.write("/data/elsewhere", "keep me"));
    ASSERT_TRUE(root.link(kKeys + "/link", root.host("/data/elsewhere")));
    // A link to a directory must be removed as a link. Descending into it would wipe the very file
    // that the last check reads.
    ASSERT_TRUE(root.link(kKeys + "/dirlink", root.host("/data")));
    // The zero word is answered only when nothing is left in the folder, so it also covers the
    // directory link, which has no check of its own.
    EXPECT_EQ(Bytes(4, 0), invoke(le(53)));
    EXPECT_FALSE(root.exists(kKeys + "/link"));
    EXPECT_EQ("keep me", root.read("/data/elsewhere"));
}

TEST_F(CryptoengTest, ForwardedKeyCommandIsPrecededByTheWipe) {
    ASSERT_TRUE(root.write(kKeys + "/left", "x"));
    Bytes request = cat({be(11), Bytes(4, 0)});
    EXPECT_EQ(cat({le(0), le(0)}), invoke(request));
    EXPECT_FALSE(root.exists(kKeys + "/left"));
}

TEST_F(CryptoengTest, SecureTypeAnswersTheNodesNumber) {
    // The number is parsed from the start of the text: blanks are skipped and reading stops at the
    // first character that is no digit, so "  -7x" gives -7, sent as f9 ff ff ff. Text without
    // digits and a missing node both give an empty answer.
    struct Case {
        const char* node;  // null: no node
        Bytes answer;
    } cases[] = {
        {"2\n", le(2)},   {"  -7x", le(static_cast<uint32_t>(-7))},
        {"12345678901", le(12345678)},  // at most 8 bytes are read
        {"abc", {}},      {"", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node ? c.node : "<none>");
        if (c.node) {
            ASSERT_TRUE(root.write(kSecureType, c.node));
        } else {
            root.remove(kSecureType);
        }
        EXPECT_EQ(c.answer, invoke(be(54)));
    }
}

TEST_F(CryptoengTest, KeyboxCommandAnswersWhatTheClientWrites) {
    Bytes request = cat({le(3), text("keybox bytes")});
    // The reply holds a status word and a length word. The client received sixteen bytes, the four
    // of the id and twelve of text, so the second word is 16.
    EXPECT_EQ(cat({le(0), le(static_cast<uint32_t>(request.size()))}), invoke(request));
    uint8_t seen[64];
    ASSERT_EQ(request.size(), qsee_keybox_sim_last_request(seen, sizeof(seen)));
    EXPECT_EQ(request, Bytes(seen, seen + request.size()));
    // A reply length beyond the reply buffer is not read past it.
    qsee_keybox_sim_reply_length(kReplyBufferSize + 1);
    EXPECT_EQ(Bytes{}, invoke(be(3)));
}

// The byte 0x35 is 53, the id of the wipe, but two bytes are too few to hold an id, so the request
// goes to the application.
TEST_F(CryptoengTest, ShortRequestsAreForwardedUnchanged) {
    // The simulated application echoes what it does not know.
    EXPECT_EQ(Bytes({0x35, 0}), invoke({0x35, 0}));
    EXPECT_EQ(kFail, invoke({}));
    Bytes unknown = cat({be(77), text("payload")});
    EXPECT_EQ(unknown, invoke(unknown));
}

TEST_F(CryptoengTest, StartupCommandSendsTheProductName) {
    struct Case {
        std::string name;
        bool sent;
    } cases[] = {{"", true}, {"sixteen-chars-16", true}, {"seventeen-chars17", false}};
    // Sixteen characters are the longest name accepted. With seventeen the command is given up
    // before anything is sent, while an empty name is still sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case keeps a name set by an earlier case from showing up in the
        // next. It needs its own copy of the application image.
        device::TestRoot fresh;
        ASSERT_TRUE(fresh.write("/vendor/firmware/cryptoeng.mbn", "cryptoeng\n"));
        if (!c.name.empty()) {
            ASSERT_EQ(0, property_set("ro.product.name", c.name.c_str()));
        }
        qseecom_sim::reset();
        nuvex::log::LogCapture log(false);
        service->cryptoeng_init();
        EXPECT_EQ(c.sent ? c.name : "", qseecom_sim::productName());
        EXPECT_EQ(c.sent ? 1u : 0u, count("send ok"));
        EXPECT_EQ(c.sent, log.contains("cryptoeng_init success, model_name init to rpmb."));
        EXPECT_EQ(!c.sent, log.contains("cryptoeng_init fail."));
    }
}

}  // namespace
