// The DSP driver and engine against the framework library stand-in.

#include <gef/gef_testing.h>
#include <gtest/gtest.h>
#include <log/log_capture.h>

#include <memory>
#include <vector>

#include "IEffectZorp.h"
#include "QdspDriver.h"
#include "zorp_fixture.h"

namespace {

using namespace murel;
using namespace zorp_testing;

// Runs QdspDriver, and once the engine above it, against a recording library and compares the
// recorded calls with the driver's answers. Parameters are first kept in sets by device and reach
// the library on a commit, a device change or an enable, so a typical test stores values, triggers
// one of these and reads lists() or calls(). Results and events are injected through gef_testing.
// That state is global and outlives a driver, so tests start with a reset; the fixture resets
// again after init() so that call counts begin at zero. Device 2 is active until an event or
// setDevice() moves it.
class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gef_testing::reset();
        driver = std::make_unique<QdspDriver>();
        ASSERT_EQ(driver->init(), 0);
        gef_testing::reset();
    }
    // The array reference accepts exactly four characters plus the terminator, so a three-letter
    // code has to be written with an explicit zero, as in "dom\0". The length handed on counts
    // 32-bit values, not bytes.
    int32_t set(uint32_t device, const char (&code)[5], std::vector<int32_t> values) {
        return driver->setParam(device, qdspParamIdForParam(zorpParam(code)), values.data(),
                                static_cast<int32_t>(values.size()));
    }
    template <size_t N>
    std::vector<int32_t> get(uint32_t device, const char (&code)[N], int32_t length) {
        // Filled with -1 so that a word the driver leaves unwritten shows up in the comparison
        // instead of passing as a zero.
        std::vector<int32_t> v(length, -1);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void. A failed read is reported and the vector is still returned.
        EXPECT_EQ(driver->getParam(device, qdspParamIdForParam(zorpParam(code)), v.data(), length),
                  0);
        return v;
    }
    std::unique_ptr<QdspDriver> driver;
};

TEST(QdspDriverInit, BindsTheLibraryOrAnswersNoDevice) {
    nuvex::log::LogCapture log(false);
    gef_testing::reset();
    gef_testing::setVersion(3, 1);
    {
        // The inner scope destroys the driver before the next check, which proves that the
        // destructor closes the session init() opened.
        QdspDriver d;
        EXPECT_EQ(d.init(), 0);
        EXPECT_EQ(gef_testing::sessions(), 1);
        auto reg = gef_testing::calls("register");
        ASSERT_EQ(reg.size(), 1u);
        // These are the effect's UUID fields in little-endian memory order: 0xa0c30891 is stored
        // as 91 08 c3 a0, 0x8246 as 46 82, 0x4aef as ef 4a and 0xb8ad as ad b8. The last six bytes
        // keep their written order.
        const uint8_t uuid[16] = {0x91, 0x08, 0xc3, 0xa0, 0x46, 0x82, 0xef, 0x4a,
                                  0xad, 0xb8, 0xd5, 0x3e, 0x26, 0xda, 0x02, 0x53};
        EXPECT_EQ(reg[0].data, std::vector<uint8_t>(uuid, uuid + 16));
    }
    EXPECT_EQ(gef_testing::sessions(), 0);
    EXPECT_TRUE(log.contains("Generic Effect Framework version 3.1"));

    // The first case finds its library but has the registration refused; the other two fail with
    // registration allowed, so there the library name decides. All of them must end in the same
    // -19.
    struct Case {
        const char* library;
        bool failRegistration;
    } cases[] = {{"libqtigef.so", true}, {"libqtigef_missing.so", false},
                 {"libqtigef_nocache.so", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        // Set on each pass, since the flag is global and the first case would otherwise leave it
        // on for the following ones.
        gef_testing::failRegistration(c.failRegistration);
        QdspDriver d(c.library);
        EXPECT_EQ(d.init(), -19);
        // Without a library or session every operation answers instead of calling through.
        EXPECT_EQ(d.setEnabled(true), -19);
        int32_t one = 1;
        // Storing needs no library, so this still answers 0. The commit below it does need one and
        // fails.
        EXPECT_EQ(d.setParam(kDeviceGlobal, qdspParamIdForParam(zorpParam("geon")), &one, 1), 0);
        EXPECT_EQ(d.commitAllParams(kDeviceGlobal), -19);
        // Device 8 has no stored value of its own, and the global one just set is not used in its
        // place: the read turns to the library and gets -19.
        EXPECT_EQ(d.getParam(8, qdspParamIdForParam(zorpParam("geon")), &one, 1), -19);
    }
    EXPECT_TRUE(log.contains("ZORP effect registration failure!"));
}

TEST_F(DriverTest, DerivedParametersAreStoredByTheirRules) {
    EXPECT_EQ(set(kDeviceGlobal, "deon", {1}), 0);
    EXPECT_EQ(get(kDeviceGlobal, "deon", 1), std::vector<int32_t>{1});
    // One write fills two entries: storing deon as 1 also makes mdee read 1.
    EXPECT_EQ(get(kDeviceGlobal, "mdee", 1), std::vector<int32_t>{1});

    // The stored vbm is derived, not copied: vbon 7 yields 3. A direct write of 9 to vbm is
    // answered with 0 and yet leaves the 3 in place.
    EXPECT_EQ(set(8, "vbon", {7}), 0);
    EXPECT_EQ(get(8, "vbm\0", 1), std::vector<int32_t>{3});
    EXPECT_EQ(set(8, "vbm\0", {9}), 0);
    EXPECT_EQ(get(8, "vbm\0", 1), std::vector<int32_t>{3});

    // dom takes three values; one or two are refused with -22. The three are expanded into a
    // longer stored list, which is why 18 words can be read back from a write of three.
    EXPECT_EQ(set(2, "dom\0", {1}), -22);
    EXPECT_EQ(set(2, "dom\0", {1, 1}), -22);
    EXPECT_EQ(set(2, "dom\0", {1, 0, 0}), 0);
    std::vector<int32_t> dom = get(2, "dom\0", 18);
    EXPECT_EQ(std::vector<int32_t>(dom.begin(), dom.begin() + 4),
              (std::vector<int32_t>{0, 2, 0x4000, 0x4000}));
    EXPECT_EQ(dom[6], 0x2D3F);
    EXPECT_EQ(set(8, "dom\0", {1, 1, 5}), 0);
    dom = get(8, "dom\0", 18);
    EXPECT_EQ(dom[0], 8);
    EXPECT_EQ(dom[1], 2);
    // With the same third value 5, changing the middle one from 1 to 0 moves the first stored word
    // from 8 to 10.
    EXPECT_EQ(set(8, "dom\0", {1, 0, 5}), 0);
    EXPECT_EQ(get(8, "dom\0", 1)[0], 10);
    // The mono setting enters when dom is stored, so dom is written again afterwards. The second
    // word for device 2 is then 1, where it was 2 before.
    driver->setMonoSpeaker(true);
    EXPECT_EQ(set(2, "dom\0", {1, 0, 1}), 0);
    dom = get(2, "dom\0", 2);
    EXPECT_EQ(dom, (std::vector<int32_t>{0, 1}));

    // Masks that never become active keep no parameters.
    EXPECT_EQ(set(0x400, "geon", {1}), 0);
    int32_t v;
    // The injected -5 can only come from the library, so getting it back proves that the accepted
    // write to 0x400 was not kept.
    gef_testing::setResult("get", -5);
    EXPECT_EQ(driver->getParam(0x400, qdspParamIdForParam(zorpParam("geon")), &v, 1), -5);
}

TEST_F(DriverTest, PregainFollowsTheIeaRuleWithProfileTwoOnIeaDevices) {
    // With profile 2 on device 8, writing preg also stores iea. The pregain -50 lies between -32
    // and -79, which both map to 11.
    driver->setPregainAndProfile(-50, 2, 8);
    EXPECT_EQ(set(kDeviceGlobal, "preg", {-50}), 0);
    EXPECT_EQ(get(kDeviceGlobal, "iea\0", 1), std::vector<int32_t>{11});
    // On device 2 the rule does not apply, and the written 13 is kept as it is.
    driver->setPregainAndProfile(-20, 2, 2);
    EXPECT_EQ(set(kDeviceGlobal, "iea\0", {13}), 0);
    EXPECT_EQ(get(kDeviceGlobal, "iea\0", 1), std::vector<int32_t>{13});
    // Device 0x4000 follows the rule again: the written 5 does not survive, and 13 reads back, the
    // value ieaForPregain() gives at -80.
    driver->setPregainAndProfile(-90, 2, 0x4000);
    EXPECT_EQ(set(kDeviceGlobal, "iea\0", {5}), 0);
    EXPECT_EQ(get(kDeviceGlobal, "iea\0", 1), std::vector<int32_t>{13});
    // Both steps are checked on either side: 7 turns into 11 between -31 and -32, and 11 into 13
    // between -79 and -80.
    EXPECT_EQ(ieaForPregain(-31), 7);
    EXPECT_EQ(ieaForPregain(-32), 11);
    EXPECT_EQ(ieaForPregain(-79), 11);
    EXPECT_EQ(ieaForPregain(-80), 13);
}

TEST_F(DriverTest, CommitsSendTheGlobalSetThenTheActiveDevicesOwn) {
    set(kDeviceGlobal, "geon", {1});
    set(2, "geon", {0});
    set(8, "beon", {1});
    // Device 8 has a value too, but only two lists go out: the global set and that of device 2,
    // which is active. The order matters, as the device's geon 0 has to follow the global 1 to
    // prevail.
    ASSERT_EQ(driver->commitChangedParams(kDeviceGlobal), 0);
    auto sent = lists();
    ASSERT_EQ(sent.size(), 2u);
    // Hard-bypass mode ends each list with the switch, off while the driver is disabled.
    EXPECT_EQ(sent[0], (std::vector<Entry>{{qdsp(zorpParam("geon")), {1}}, {kSwitch, {0}}}));
    EXPECT_EQ(sent[1], (std::vector<Entry>{{qdsp(zorpParam("geon")), {0}}, {kSwitch, {0}}}));
    // Two lists take four set calls, so each list costs two; the second call carries application
    // type 0x11134.
    auto all = gef_testing::calls("set");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].cal.app_type, 0x11134u);
    EXPECT_EQ(all[0].cal.acdb_dev_id, 15u);
    EXPECT_EQ(all[0].cal.sample_rate, 48000u);
    EXPECT_EQ(all[0].cal.instance_id, 0x10010348u);

    // Only changed entries go again; the global value marks the devices' own values changed.
    gef_testing::reset();
    EXPECT_EQ(driver->commitChangedParams(kDeviceGlobal), 0);
    EXPECT_TRUE(lists().empty());
    set(kDeviceGlobal, "geon", {1});
    driver->commitChangedParams(kDeviceGlobal);
    sent = lists();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1][0], (Entry{qdsp(zorpParam("geon")), {0}}));

    // Devices other than the active one wait for their turn; a device without cache is refused.
    gef_testing::reset();
    // Both calls answer 0 and send nothing: device 8 has a set but is not active, and 0x4000 has
    // no set.
    EXPECT_EQ(driver->commitAllParams(8), 0);
    EXPECT_EQ(driver->commitAllParams(0x4000), 0);
    EXPECT_TRUE(lists().empty());
    EXPECT_EQ(driver->setDevice(0x4000), 0);  // the global set alone: 0x4000 has none
    EXPECT_EQ(lists().size(), 1u);
    gef_testing::reset();
    EXPECT_EQ(driver->setDevice(8), 0);
    sent = lists();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1][0], (Entry{qdsp(zorpParam("beon")), {1}}));
    EXPECT_EQ(gef_testing::calls("set").back().cal.acdb_dev_id, 10u);
}

TEST_F(DriverTest, LongListsGoOutInPiecesOfOneBuffer) {
    // 900 values take 3600 bytes, so geon and beon cannot share one buffer of 3856. The limit for
    // one parameter is 960 values, 3840 bytes, which leaves 16 bytes of the buffer; 961 is the
    // first count that does not fit.
    std::vector<int32_t> big(900, 7);
    set(kDeviceGlobal, "geon", big);
    set(kDeviceGlobal, "beon", big);
    set(kDeviceGlobal, "ceon", std::vector<int32_t>(961, 1));  // more than any list holds
    set(kDeviceGlobal, "aoon", {1});
    nuvex::log::LogCapture log(false);
    // The oversized ceon is logged and left out, while the commit still answers 0 and sends the
    // others.
    EXPECT_EQ(driver->commitAllParams(kDeviceGlobal), 0);
    for (const auto& c : gef_testing::calls("set")) EXPECT_LE(c.data.size(), 3856u);
    size_t entries = 0;
    for (const auto& l : lists()) entries += l.size();
    EXPECT_EQ(entries, 4u);  // geon, beon, aoon and the switch
    EXPECT_TRUE(log.contains("ceon has 961 values"));

    std::vector<int32_t> many(961);
    // A request for 961 values is turned down before the library is asked, which is why only one
    // get call is counted below.
    EXPECT_EQ(driver->getParam(8, qdspParamIdForParam(zorpParam("geon")), many.data(), 961), -22);
    gef_testing::setParamReply(qdsp(zorpParam("geon")), {4, 5});
    // geon is stored globally as sevens, but device 8 has no entry, so the answer is the library's
    // 4 and 5.
    EXPECT_EQ(driver->getParam(8, qdspParamIdForParam(zorpParam("geon")), many.data(), 2), 0);
    EXPECT_EQ(many[0], 4);
    EXPECT_EQ(many[1], 5);
    auto gets = gef_testing::calls("get");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].cal.app_type, 0x11130u);
    EXPECT_EQ(gets[0].cal.param_id, qdsp(zorpParam("geon")));
}

TEST_F(DriverTest, EnableAndDisableInBothOffModes) {
    ASSERT_EQ(driver->setEnabled(true), 0);
    EXPECT_EQ(gef_testing::calls("enable").size(), 1u);
    EXPECT_EQ(switches(), std::vector<uint32_t>{1});
    // Enabling twice answers 0 both times but calls the framework once.
    EXPECT_EQ(driver->setEnabled(true), 0);
    EXPECT_EQ(gef_testing::calls("enable").size(), 1u);

    // Parameterised off: disabling commits the off set and leaves the switch on.
    driver->setPreferredOffType(OFF_TYPE_PARAMETERIZED);
    EXPECT_EQ(driver->setEnabled(false), -19);  // no off set yet
    EXPECT_TRUE(driver->isEnabled());
    set(kDeviceOffSet, "geon", {0});
    gef_testing::reset();
    // Unlike in hard-bypass mode, the list ends without a switch entry, and the switch value seen
    // after the reset is 1.
    EXPECT_EQ(driver->setEnabled(false), 0);
    EXPECT_FALSE(driver->isEnabled());
    EXPECT_EQ(gef_testing::calls("disable").size(), 1u);
    ASSERT_EQ(lists().size(), 1u);
    EXPECT_EQ(lists()[0], (std::vector<Entry>{{qdsp(zorpParam("geon")), {0}}}));
    EXPECT_EQ(switches(), std::vector<uint32_t>{1});

    // A skipped transient disable: exactly the next disable does nothing; an enable clears it.
    ASSERT_EQ(driver->setEnabled(true), -19);  // no global set to commit
    set(kDeviceGlobal, "geon", {1});
    ASSERT_EQ(driver->setEnabled(true), 0);
    driver->setPreferredOffType(OFF_TYPE_SKIP_TRANSIENT);
    gef_testing::reset();
    // The skipped disable reports success while isEnabled() stays true, so callers cannot infer
    // the state from the result. The single disable call counted below belongs to the second
    // attempt.
    EXPECT_EQ(driver->setEnabled(false), 0);
    EXPECT_TRUE(driver->isEnabled());
    EXPECT_EQ(driver->setEnabled(false), 0);
    EXPECT_FALSE(driver->isEnabled());
    EXPECT_EQ(gef_testing::calls("disable").size(), 1u);

    // A failing framework call leaves the state as it was.
    driver->setPreferredOffType(OFF_TYPE_HARD_BYPASS);  // ignored while disabled
    gef_testing::setResult("enable", -5);
    EXPECT_EQ(driver->setEnabled(true), -5);
    EXPECT_FALSE(driver->isEnabled());
}

TEST_F(DriverTest, FrameworkEventsAreFilteredFoldedAndTracked) {
    set(kDeviceGlobal, "geon", {1});
    set(8, "beon", {1});
    set(0x80, "aoon", {1});
    // Each row departs from an event that would be accepted, such as device 0x8 at 48000 with
    // calibration 10 and type 0x11130, and must leave device 2 active with nothing sent.
    struct Ignored {
        const char* why;
        uint32_t device, rate, acdb, appType;
    } ignored[] = {
        {"app type", 0x8, 48000, 10, 0x11131},
        {"acdb id", 0x8, 48000, 45, 0x11130},
        {"rate", 0x8, 16000, 10, 0x11130},
        {"hdmi", 0x400 | 0x8, 48000, 10, 0x11130},
        {"earpiece", 0x1, 48000, 15, 0x11130},
    };
    for (const Ignored& e : ignored) {
        gef_testing::fireDevice(e.device, 3, e.rate, e.acdb, e.appType);
        EXPECT_EQ(driver->activeDevice(), 2u) << e.why;
    }
    EXPECT_TRUE(gef_testing::calls("set").empty());

    // A wired headphone with known calibration changes no table and becomes active.
    gef_testing::fireDevice(0x8, 3, 48000, 10, 0x11134);
    EXPECT_EQ(driver->activeDevice(), 8u);
    ASSERT_EQ(lists().size(), 2u);
    EXPECT_EQ(gef_testing::calls("set")[0].cal.acdb_dev_id, 10u);
    // The next read names the event's application type.
    int32_t v;
    // Device 0x4000 has no stored set, so the read is certain to reach the library, where its
    // application type can be seen.
    driver->getParam(0x4000, qdspParamIdForParam(zorpParam("geon")), &v, 1);
    EXPECT_EQ(gef_testing::calls("get").back().cal.app_type, 0x11134u);

    // The same device again commits nothing, unless its calibration or rate changed.
    gef_testing::reset();
    EXPECT_EQ(driver->setDevice(8), 0);
    gef_testing::fireDevice(0x8, 3, 48000, 10, 0x11130);
    EXPECT_TRUE(lists().empty());
    gef_testing::fireDevice(0x80, 3, 44100, 20, 0x11130);  // A2DP at a new rate
    EXPECT_EQ(driver->activeDevice(), 0x80u);
    gef_testing::reset();
    // 0x100 folds to 0x80, the device already active. The rate going from 44100 to 48000 is what
    // makes both lists go out again.
    gef_testing::fireDevice(0x100, 3, 48000, 20, 0x11130);  // same class, new rate again
    ASSERT_EQ(lists().size(), 2u);
    EXPECT_EQ(gef_testing::calls("set")[0].cal.sample_rate, 48000u);
    // These devices are answered with 0 but do not become active; 0x80 stays.
    EXPECT_EQ(driver->setDevice(0x8000), 0);
    EXPECT_EQ(driver->setDevice(0x400), 0);
    EXPECT_EQ(driver->activeDevice(), 0x80u);

    EXPECT_EQ(foldDevice(0x20000), 0x400u);
    EXPECT_EQ(foldDevice(0x8000), 0x8000u);
    EXPECT_EQ(foldDevice(0x2000000), 0x8000u);
    EXPECT_EQ(foldDevice(0x4000000), 0x4000u);
    EXPECT_EQ(foldDevice(0x10000000), 0x8u);
    EXPECT_EQ(foldDevice(0x400000), 0x2u);
    // Zero is the answer for a mask that folds to no known device.
    EXPECT_EQ(foldDevice(0x40000000), 0u);
}

TEST(QdspDriverEvents, ReachOnlyTheNewestLivingDriver) {
    gef_testing::reset();
    auto older = std::make_unique<QdspDriver>();
    ASSERT_EQ(older->init(), 0);
    auto newer = std::make_unique<QdspDriver>();
    ASSERT_EQ(newer->init(), 0);
    // Destroying the older driver leaves the newer one reachable.
    older.reset();
    gef_testing::fireDevice(0x8, 3, 48000, 10, 0x11130);
    EXPECT_EQ(newer->activeDevice(), 8u);
    newer.reset();
    // No driver is left, so these events must find no receiver. There is nothing to compare; the
    // test passes by returning from both calls.
    gef_testing::fireDevice(0x80, 3, 48000, 20, 0x11130);
    gef_testing::fireEffectSwitch(1, effect_uuid_t{});
}

TEST(EffectQdspZorp, EngineConvertsCodesAndAnswersItsVersion) {
    gef_testing::reset();
    EffectQdspZorp engine;
    ASSERT_EQ(engine.init(), 0);
    int32_t one = 1;
    // The engine takes four-character codes and converts them itself; a code it cannot convert is
    // answered with -2.
    EXPECT_EQ(engine.setParam(kDeviceGlobal, zorpParam("vnbs"), &one, 1), -2);
    EXPECT_EQ(engine.setParam(kDeviceGlobal, zorpParam("geon"), &one, 1), 0);
    int32_t words[6];
    memset(words, 0x7f, sizeof(words));
    // The length is in words. The version has 13 characters and a terminator, 14 bytes, so it
    // needs 4 words; 3 words hold only 12 bytes and are refused with the buffer untouched. The
    // 0x7f fill shows that the terminator is really written.
    int32_t length = 4;
    EXPECT_EQ(engine.getParam(kDeviceGlobal, zorpParam("ver"), words, &length), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(words), "ZORP2v2.7.0.2");
    length = 3;
    memset(words, 0x7f, sizeof(words));
    EXPECT_EQ(engine.getParam(kDeviceGlobal, zorpParam("ver"), words, &length), -22);
    EXPECT_EQ(words[0], 0x7f7f7f7f);
    EXPECT_EQ(engine.process(nullptr, nullptr), -61);

    // Enable and bypass combine into the module state.
    EXPECT_EQ(engine.setEnabled(true), 0);
    // The driver runs only while the engine is enabled and not bypassed, so lifting the bypass
    // turns it on again without another setEnabled().
    engine.setBypass(true);
    EXPECT_FALSE(engine.driver().isEnabled());
    engine.setBypass(false);
    EXPECT_TRUE(engine.driver().isEnabled());
}

}  // namespace
