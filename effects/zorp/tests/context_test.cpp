// The effect context with the framework library stand-in and an in-process tuning service.

#include <device/test_root.h>
#include <effect_testing/guarded_buffer.h>
#include <gef/gef_testing.h>
#include <gtest/gtest.h>
#include <hwtransport/Transport.h>
#include <log/log_capture.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EffectContext.h"
#include "Tqm.h"
#include "zorp_fixture.h"

namespace {

using namespace murel;
using namespace zorp_testing;
using ::android::sp;
using ::vendor::murel::hardware::tqm::V2_0::implementation::Tqm;

// The two switches read in opposite directions in these tests: writing 1 to the first turns
// content processing off, while writing 0 to the second turns processing off.
constexpr int32_t kContentProcessing = 0x44434350;
constexpr int32_t kProcessingOn = 0x4B56554F;

// Builds the same layout for input and output with every field marked valid. The access mode goes
// to the output only: 0 overwrites and 2 adds to what the buffer holds.
effect_config_t config(uint32_t channels, uint8_t format, uint8_t accessMode = 0,
                       size_t frames = 960) {
    effect_config_t c{};
    for (buffer_config_t* b : {&c.inputCfg, &c.outputCfg}) {
        b->buffer.frameCount = frames;
        b->samplingRate = 48000;
        b->channels = channels;
        b->format = format;
        b->mask = EFFECT_CONFIG_ALL;
    }
    c.outputCfg.accessMode = accessMode;
    return c;
}

class ContextTest : public ::testing::Test {
  protected:
    // The framework is reset first so that nothing recorded by an earlier test counts. The service
    // must be registered before the context looks for it, and the context must be offloaded, since
    // parameter and configuration reads answer -38 otherwise.
    void SetUp() override {
        gef_testing::reset();
        tqm = new Tqm();
        tqm->setProfile(2);
        ASSERT_EQ(tqm->registerAsService("default"), ::android::OK);
        ctx = std::make_unique<EffectContext>();
        ASSERT_EQ(ctx->init(), 0);
        ctx->offload(true, 1);
        ASSERT_EQ(ctx->setConfig(config(3, 1)), 0);
    }
    int32_t setParam(int32_t id, std::vector<int32_t> words, uint32_t bytes = UINT32_MAX) {
        // UINT32_MAX means the size of the whole vector. Cases about short values pass a smaller
        // byte count for the same words.
        if (bytes == UINT32_MAX) bytes = static_cast<uint32_t>(words.size() * 4);
        return ctx->setParam(id, bytes, words.data());
    }
    // The value reported by a parameter read with room bytes; *size gets the reported size.
    std::vector<uint8_t> getParam(int32_t id, uint32_t room, int32_t* result, uint32_t* size) {
        // The 0xEE fill runs eight bytes past the room, so tests can see both a write beyond the
        // room and a refused read that touched the value.
        std::vector<uint8_t> value(room + 8, 0xEE);
        *size = room;
        *result = ctx->getParam(id, size, value.data());
        return value;
    }
    // Values the DSP last received for a code in any parameter list.
    std::vector<int32_t> lastSent(ZorpParameterId code) {
        // The marker -999 stands for a code that was not sent. Later lists overwrite earlier
        // finds, so the newest values win, and tests reset the framework just before the step they
        // examine to leave out older lists.
        std::vector<int32_t> found = {-999};
        for (const auto& l : lists()) {
            for (const auto& e : l) {
                if (e.paramId == qdsp(code)) found = e.values;
            }
        }
        return found;
    }
    sp<Tqm> tqm;
    std::unique_ptr<EffectContext> ctx;
};

// The expected gains follow 320 * log10(value / 0x1000000), cut toward zero and held within
// -2080..0. Half scale, 0x800000, is -96.3 and becomes -96; 0x400000 is -192.7 and becomes -192.
// The value 6 gives -2062, while 5 would give -2088 and is raised to -2080. Twice full scale stays
// at 0.
TEST(TransformExternalGain, LinearGainToSixteenthsOfDecibel) {
    struct Case {
        uint32_t value;
        int32_t gain;
    } cases[] = {{0x1000000, 0},  {0x2000000, 0},   {0x800000, -96},  {0x400000, -192},
                 {0x100000, -385}, {0, -2080},      {1, -2080},       {5, -2080},
                 {6, -2062},       {0xcd8e02, -30}, {0x8f713f, -80}};
    for (const Case& c : cases) EXPECT_EQ(transformExternalGain(c.value), c.gain) << c.value;
}

TEST_F(ContextTest, SetParamByIdentifierAndValueSize) {
    struct Case {
        const char* what;
        int32_t id;
        std::vector<int32_t> words;
        uint32_t bytes;
        int32_t result;
    } cases[] = {
        {"unknown 17", 17, {1}, 4, -2},
        {"read-only 3", 3, {1}, 4, -2},
        {"skip-bypass other value", 19, {14}, 4, 0},
        {"skip-bypass 15", 19, {15}, 4, 0},
        {"skip-bypass short", 19, {15}, 2, -22},
        {"dual speaker", 10010, {2}, 4, 0},
        {"dual speaker short", 10010, {2}, 3, -22},
        {"pregain short", 16, {0x1000000}, 2, -22},
        {"bypass short", 18, {}, 0, -22},
        {"bad list", 0, {0, 2, zorpParam("geon"), 5}, 16, -22},
        {"select short", 4, {8}, 3, -22},
        {"cpdp", 5, {7}, 4, 0},
        {"cpdp short", 5, {7}, 1, 0},
    };
    // Unknown and read-only identifiers give -2, values that are too short give -22, and
    // identifier 5 accepts even one byte. In the bad list the entry announces five values but the
    // list ends there. The short bypass case passes zero bytes, so the size has to be checked
    // before the value is read.
    for (Case& c : cases) EXPECT_EQ(setParam(c.id, c.words, c.bytes), c.result) << c.what;

    // The first four bytes are the device, 8 in little-endian order, and the remaining two are the
    // data handed on to the service. This test never calls setDevice(), so the service has to be
    // reached without it.
    std::vector<uint8_t> select = {8, 0, 0, 0, 'a', 'b'};
    EXPECT_EQ(ctx->setParam(EFFECT_PARAM_SELECTED_TUNING, 6, select.data()), 0);
    EXPECT_EQ(tqm->observed().selected[8], (std::vector<uint8_t>{'a', 'b'}));
}

TEST_F(ContextTest, ParameterListsReachTheEngineAndCommit) {
    ctx->setDevice(8);
    gef_testing::reset();
    // After one leading word, each entry is a device, a code, a value count and that many values.
    // This list has a global entry and one for device 8, the active device, so both must arrive at
    // the DSP.
    std::vector<int32_t> list = {0x40000000, 0x40000000, zorpParam("geon"), 1, 1,
                                 8,          zorpParam("beon"), 1, 1};
    EXPECT_EQ(setParam(EFFECT_PARAM_SET_VALUES, list), 0);
    EXPECT_EQ(lastSent(zorpParam("geon")), std::vector<int32_t>{1});
    EXPECT_EQ(lastSent(zorpParam("beon")), std::vector<int32_t>{1});

    // With content processing off, its parameters are left out.
    tqm->setIntParameter(kContentProcessing, 1);
    // The context takes up the changed switch with the announcement. From then on 'geon' is
    // dropped from a list while 'vol' beside it still goes through, and the call as a whole
    // succeeds.
    tqm->announceUpdate();
    gef_testing::reset();
    list = {0x40000000, 0x40000000, zorpParam("geon"), 1, 0, 0x40000000, zorpParam("vol"), 1, 5};
    EXPECT_EQ(setParam(EFFECT_PARAM_SET_VALUES, list), 0);
    EXPECT_EQ(lastSent(zorpParam("geon")), std::vector<int32_t>{-999});
    EXPECT_EQ(lastSent(zorpParam("vol")), std::vector<int32_t>{5});
}

TEST_F(ContextTest, GetParamByIdentifierAndRoom) {
    ctx->setDevice(2);
    tqm->setTuningList(3, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'});
    tqm->setProfileName(3, "AVeryLongProfileName");
    int32_t r;
    uint32_t size;

    // The low byte of the identifier selects the parameter and the bytes above it carry arguments.
    // 0x0203 is parameter 3; 0x30001 is parameter 1 for profile 3, whose tuning list and name were
    // stored above.
    auto v = getParam(0x0203, 16, &r, &size);
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(v.data()), "ZORP2v2.7.0.2");
    EXPECT_EQ(size, 16u);
    // The stored list has twelve bytes and the room is ten, so the copy is cut to ten and the byte
    // after it keeps its fill.
    v = getParam(0x30001, 10, &r, &size);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::string(v.begin(), v.begin() + 11), "abcdefghij\xEE");
    // A list length is read into a room of exactly four bytes. Eight bytes are refused with -22
    // even though the number would fit.
    v = getParam(0x30002, 4, &r, &size);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(v[0], 12);
    nuvex::log::LogCapture log(false);
    getParam(0x30002, 8, &r, &size);
    EXPECT_EQ(r, -22);
    EXPECT_TRUE(log.contains("getTuningListLen : invalid length buffer"));
    // The name has 20 characters and the room 16. The copy fills the room completely and adds no
    // terminator, so a reader must not treat a cut name as a C string.
    v = getParam(0x30006, 16, &r, &size);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(std::string(v.begin(), v.begin() + 17), "AVeryLongProfile\xEE");
    EXPECT_TRUE(log.contains("Profile name 'AVeryLongProfileName' exceeds buffer length!"));
    v = getParam(7, 4, &r, &size);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(v[0], 3);
    // A room of five instead of four is refused, and the first byte still has its fill, so a
    // failed read leaves the value alone.
    EXPECT_EQ(getParam(7, 5, &r, &size)[0], 0xEE);
    EXPECT_EQ(r, -22);
    getParam(9, 4, &r, &size);
    EXPECT_EQ(r, -2);

    // The request words, then the rest of the room; the answer comes back in the value area.
    v = getParam(0x0A020105, 16, &r, &size);
    EXPECT_EQ(r, 0);
    const std::vector<uint8_t> request = tqm->observed().lastRequest;
    ASSERT_EQ(request.size(), 16u);
    int32_t words[3];
    memcpy(words, request.data(), 12);
    EXPECT_EQ(words[0], 0x0A000000);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(words[2], 1);
    EXPECT_EQ(v[0], 2);  // the profile stored under that request word
    // Eight bytes cannot hold the three request words, so the read is refused and the value area
    // stays untouched.
    v = getParam(0x0A020105, 8, &r, &size);
    EXPECT_EQ(r, -22);
    EXPECT_EQ(v[0], 0xEE);

    // Leaving offload makes parameter and configuration reads fail with -38, although both worked
    // or would have worked just before.
    ctx->offload(false, 1);
    getParam(0x0203, 16, &r, &size);
    EXPECT_EQ(r, -38);
    effect_config_t out;
    EXPECT_EQ(ctx->getConfig(&out), -38);
}

TEST_F(ContextTest, ConfigurationChangesReachTheEngineAndTheService) {
    ctx->setDevice(2);  // connects
    // Counted after connecting, so that a notice sent during the connection does not disturb the
    // comparison below.
    const int before = tqm->observed().channelCountNotices;
    EXPECT_EQ(ctx->setConfig(config(0x3F, 1)), 0);
    EXPECT_EQ(ctx->setConfig(config(0x3F, 1)), 0);
    // The second, identical configuration must not produce another notice. Mask 0x3F has six bits
    // set, hence six channels.
    EXPECT_EQ(tqm->observed().channelCountNotices, before + 1);
    EXPECT_EQ(tqm->observed().channelCount, 6u);
    // A field whose valid bit is clear does not count.
    effect_config_t c = config(0x3F, 1);
    c.inputCfg.samplingRate = 44100;
    // With its valid bit cleared, the new rate is stored and can be read back, but it does not
    // make the configuration count as changed.
    c.inputCfg.mask &= ~EFFECT_CONFIG_SMP_RATE;
    EXPECT_EQ(ctx->setConfig(c), 0);
    EXPECT_EQ(tqm->observed().channelCountNotices, before + 1);
    effect_config_t stored;
    ASSERT_EQ(ctx->getConfig(&stored), 0);
    EXPECT_EQ(stored.inputCfg.samplingRate, 44100u);
    // The top bit marks the mask as an index mask and is not a channel itself. Counting every set
    // bit would give three channels instead of two.
    c = config(0x80000003u, 1);  // an index mask of two channels
    EXPECT_EQ(ctx->setConfig(c), 0);
    EXPECT_EQ(tqm->observed().channelCount, 2u);
}

TEST_F(ContextTest, TheServiceIsJoinedOnceAndToldTheFoldedDevice) {
    ctx->setDevice(0x4);
    ctx->setDevice(0x20000);  // no row folds to a bypass device
    auto seen = tqm->observed();
    // Two device changes lead to a single registration, and the service ends up with the device
    // class 0x400 instead of the raw mask 0x20000. Destroying the context must take the
    // registration back exactly once.
    EXPECT_EQ(seen.registrations, 1);
    EXPECT_EQ(seen.device, 0x400u);
    ctx.reset();
    EXPECT_EQ(tqm->observed().unregistrations, 1);
    EXPECT_EQ(tqm->announceUpdate(), 0);
}

TEST_F(ContextTest, PregainMovesTheGainAndReappliesIeaOnBandChanges) {
    ctx->setDevice(8);
    audio_buffer_t buf{960, {nullptr}};
    std::vector<int16_t> samples(960 * 2);
    buf.raw = samples.data();
    struct Step {
        uint32_t value;
        int32_t gain;
        int32_t iea;  // applied at the next process, -999 for none
    } steps[] = {
        {0xcd8e02, -30, -999}, {0xbf4892, -40, 11}, {0x9a24f0, -70, -999},
        {0x907a6e, -79, -999}, {0x8f713f, -80, 13}, {0x1000000, 0, 7},
    };
    // The gain goes to the DSP within the call, but a new 'iea' waits for the next process() and
    // is sent once. A gain of -30 stays in the starting band; -40 enters the band of 11, where -70
    // and -79 remain; -80 moves to 13, and 0 returns to 7. A second process() therefore has
    // nothing left to send.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.gain);
        gef_testing::reset();
        EXPECT_EQ(setParam(EFFECT_PARAM_SET_PREGAIN, {static_cast<int32_t>(s.value)}), 0);
        EXPECT_EQ(lastSent(zorpParam("preg")), std::vector<int32_t>{s.gain});
        gef_testing::reset();
        EXPECT_EQ(ctx->process(&buf, &buf), -61);
        EXPECT_EQ(lastSent(zorpParam("iea")), std::vector<int32_t>{s.iea});
        gef_testing::reset();
        ctx->process(&buf, &buf);
        EXPECT_TRUE(lists().empty());
    }
    // Away from the IEA devices the service's stored value is applied.
    tqm->storeParam(0x40000000, zorpParam("iea"), {9});
    ctx->setDevice(2);
    tqm->announceUpdate();
    gef_testing::reset();
    ctx->process(&buf, &buf);
    EXPECT_EQ(lastSent(zorpParam("iea")), std::vector<int32_t>{9});
}

TEST_F(ContextTest, ServiceUpdatesFollowTheSwitchesAndStoredParameters) {
    tqm->storeParam(2, zorpParam("dom"), {1, 1, 1});
    tqm->storeParam(2, zorpParam("geon"), {1});
    tqm->storeParam(2, zorpParam("pstg"), {4});
    tqm->storeParam(0x40000000, zorpParam("aoon"), {1});
    ctx->setDevice(2);
    gef_testing::reset();
    // With content processing on, stored parameters are sent as they are and the system gain 'vol'
    // is not sent at all.
    tqm->announceUpdate();
    EXPECT_EQ(lastSent(zorpParam("geon")), std::vector<int32_t>{1});
    EXPECT_EQ(lastSent(zorpParam("pstg")), std::vector<int32_t>{4});
    EXPECT_EQ(lastSent(zorpParam("vol")), std::vector<int32_t>{-999});

    // Content processing off: its parameters go to 0, 'dom' keeps its values but the first.
    tqm->setIntParameter(kContentProcessing, 1);
    gef_testing::reset();
    tqm->announceUpdate();
    EXPECT_EQ(lastSent(zorpParam("geon")), std::vector<int32_t>{0});
    std::vector<int32_t> dom = lastSent(zorpParam("dom"));
    // Three values are stored for 'dom', but 18 are sent, and the first of them is the processing
    // mode. Switching off replaces only the first stored value, so {1, 1, 1} is treated as {0, 1,
    // 1}.
    ASSERT_EQ(dom.size(), 18u);
    EXPECT_EQ(dom[0], 1);  // the processing mode of {0, 1, 1}: off
    EXPECT_EQ(lastSent(zorpParam("vol")), std::vector<int32_t>{32});

    // A stored change while off: content-processing codes stay out.
    tqm->storeParam(2, zorpParam("geon"), {1});
    gef_testing::reset();
    tqm->announceUpdate();
    EXPECT_EQ(lastSent(zorpParam("geon")), std::vector<int32_t>{-999});

    // The system gain needs both switches and a speaker, headset, Bluetooth or USB device.
    ctx->setDevice(0x400);
    gef_testing::reset();
    tqm->announceUpdate();
    EXPECT_EQ(lastSent(zorpParam("vol")), std::vector<int32_t>{0});
    // With the second switch at 0, an update sends no 'vol', not even for device 8, which would
    // otherwise qualify.
    tqm->setIntParameter(kProcessingOn, 0);
    ctx->setDevice(8);
    gef_testing::reset();
    tqm->announceUpdate();
    EXPECT_EQ(lastSent(zorpParam("vol")), std::vector<int32_t>{-999});
}

TEST(ContextWithoutService, RefusesServiceReadsAndKeepsWorking) {
    // The fixture is not used here because it registers a service. The changed root gives this
    // test its own endpoint directory, in which an ordinary file takes the manager's place.
    device::TestRoot root;
    // A device whose service manager does not answer: no tuning service can be found.
    std::filesystem::create_directories(hwtransport::endpointDir());
    std::ofstream(hwtransport::managerEndpoint()).put('\n');
    gef_testing::reset();
    nuvex::log::LogCapture log(false);
    EffectContext ctx;
    ASSERT_EQ(ctx.init(), 0);
    ctx.offload(true, 0);
    ctx.setDevice(8);
    EXPECT_TRUE(log.contains("Failed to connect murel service"));
    std::vector<uint8_t> value(16);
    uint32_t size = 16;
    EXPECT_EQ(ctx.getParam(EFFECT_PARAM_TUNING, &size, value.data()), -19);
    size = 4;
    EXPECT_EQ(ctx.getParam(EFFECT_PARAM_TUNING_VERSION, &size, value.data()), -19);
    // The size is checked before the service is needed: eight bytes give -22, while the correct
    // four give -19.
    size = 8;
    EXPECT_EQ(ctx.getParam(EFFECT_PARAM_TUNING_VERSION, &size, value.data()), -22);
    int32_t half = 0x800000;
    // The gain does not depend on the service, so it is still accepted. Only work that has to
    // fetch data from the service reports -19, and the profile keeps its default.
    EXPECT_EQ(ctx.setParam(EFFECT_PARAM_SET_PREGAIN, 4, &half), 0);
    EXPECT_EQ(ctx.updateZorpParams(), -19);
    EXPECT_EQ(ctx.getZorpProfile(), 0x0A000000);
}

// ---- Buffer path ----

TEST_F(ContextTest, CopiesOrAccumulatesWithinBothBuffers) {
    // Output frames x 6 for 5.1, x 8 for 7.1, x 2 for every other layout, within both buffers.
    struct Case {
        const char* what;
        uint32_t channels;
        uint8_t format;
        uint8_t access;
        size_t inFrames, outFrames;
        size_t bytesChanged;
        uint32_t outChannels = 0;  // 0: the input's mask
    } cases[] = {
        {"5.1 16-bit", 0x3F, 1, 0, 256, 256, 256 * 6 * 2},
        {"7.1 float", 0x63F, 5, 0, 64, 64, 64 * 8 * 4},
        {"mono 16-bit, within the input", 0x1, 1, 0, 64, 64, 64 * 2},
        {"stereo 16-bit", 0x3, 1, 0, 64, 64, 64 * 2 * 2},
        {"quad 32-bit", 0x33, 3, 0, 64, 64, 64 * 2 * 4},
        {"3.0 16-bit", 0x7, 1, 0, 64, 64, 64 * 2 * 2},
        {"quad accumulated", 0x33, 1, 2, 64, 64, 64 * 2 * 2},
        {"shorter input", 3, 1, 0, 32, 64, 32 * 2 * 2},
        {"shorter 5.1 input", 0x3F, 1, 0, 32, 64, 32 * 6 * 2},
        {"5.1 into a stereo output", 0x3F, 1, 0, 64, 64, 64 * 2 * 2, 0x3},
        {"stereo into a mono output", 0x3, 1, 2, 64, 64, 64 * 1 * 2, 0x1},
        {"8.24", 3, 4, 0, 64, 64, 0},
        {"8.24 accumulate", 3, 4, 2, 64, 64, 0},
        {"packed 24", 3, 6, 0, 64, 64, 0},
    };
    // The number of samples is the smallest of three: the layout's count for the output frames,
    // the input's samples and the output's samples. Mono asks for 64 x 2 but the input has only
    // 64, so 128 bytes change. 5.1 into stereo asks for 64 x 6 but the output has 128, so 256
    // bytes change. Quad moves two samples per frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        effect_config_t cfg = config(c.channels, c.format, c.access, c.outFrames);
        if (c.outChannels != 0) cfg.outputCfg.channels = c.outChannels;
        ASSERT_EQ(ctx->setConfig(cfg), 0);
        // Both vectors have space for eight channels of four bytes and 64 bytes more, so a copy
        // that runs too long shows up as extra changed bytes. Accumulating onto zeros gives the
        // same 0x11 bytes as copying, which lets one check serve both modes.
        std::vector<uint8_t> in(c.inFrames * 8 * 4 + 64, 0x11), out(c.outFrames * 8 * 4 + 64, 0);
        audio_buffer_t inBuf{c.inFrames, {in.data()}}, outBuf{c.outFrames, {out.data()}};
        EXPECT_EQ(ctx->process(&inBuf, &outBuf), -61);
        size_t changed = 0;
        while (changed < out.size() && out[changed] == 0x11) ++changed;
        EXPECT_EQ(changed, c.bytesChanged);
        // No 0x11 may appear after the first unchanged byte, which rules out a copy with gaps or a
        // second region.
        EXPECT_EQ(std::count(out.begin() + changed, out.end(), 0x11), 0);
        // The same buffer in and out is left alone.
        std::vector<uint8_t> before = in;
        EXPECT_EQ(ctx->process(&inBuf, &inBuf), -61);
        EXPECT_EQ(in, before);
    }
}

// Sample k of the 16-bit scale in a format's bytes, saturated to the format's range; formats
// the buffer path does not write have no width.
std::vector<uint8_t> samplesOf(uint8_t format, const std::vector<int32_t>& ks) {
    std::vector<uint8_t> bytes;
    auto put = [&](const auto& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof(v));
    };
    for (int32_t k : ks) {
        switch (format) {
            case AUDIO_FORMAT_PCM_16_BIT:
                put(static_cast<int16_t>(std::clamp(k, -32768, 32767)));
                break;
            case AUDIO_FORMAT_PCM_32_BIT:
                // The product needs 64 bits: 32768 * 65536 is 2^31, one more than int32_t can
                // hold, and becomes INT32_MAX. For -32768 the product is exactly INT32_MIN.
                put(static_cast<int32_t>(
                    std::clamp<int64_t>(int64_t{k} * 65536, INT32_MIN, INT32_MAX)));
                break;
            case AUDIO_FORMAT_PCM_FLOAT:
                // Float is not clamped, so 65536 becomes 2.0f. The saturation cases rely on this
                // to feed samples beyond full scale.
                put(static_cast<float>(k) / 32768.0f);
                break;
            case AUDIO_FORMAT_PCM_8_BIT:
                // This format and the two below get a constant that ignores k, because the tests
                // only check that such buffers stay as they were.
                put(static_cast<uint8_t>(0x80));
                break;
            case AUDIO_FORMAT_PCM_8_24_BIT:
                put(int32_t{0});
                break;
            case AUDIO_FORMAT_PCM_24_BIT_PACKED:
                bytes.insert(bytes.end(), 3, 0);
                break;
            default:
                break;
        }
    }
    return bytes;
}

TEST_F(ContextTest, TheOutputGetsSamplesOfItsOwnFormat) {
    // 480 stereo frames; each buffer holds exactly its frames x channels x its format's width.
    constexpr size_t kFrames = 480;
    auto frames = [&](std::vector<int32_t> frame) {
        std::vector<int32_t> ks;
        for (size_t i = 0; i < kFrames; ++i) ks.insert(ks.end(), frame.begin(), frame.end());
        return ks;
    };
    // Accumulating adds 500 to each sample, so 1000 and -2000 become 1500 and -1500. Different
    // left and right values also reveal swapped or shifted channels.
    const auto in = frames({1000, -2000}), before = frames({500, 500});
    const auto written = frames({1000, -2000}), summed = frames({1500, -1500});
    struct Case {
        uint8_t inFormat, outFormat, access;
        bool touched;
    } cases[] = {
        {1, 1, 0, true},  {1, 1, 2, true},  {3, 3, 0, true},  {3, 3, 2, true},  {5, 5, 0, true},
        {5, 5, 2, true},  {5, 1, 0, true},  {5, 1, 2, true},  {3, 1, 0, true},  {3, 1, 2, true},
        {1, 5, 0, true},  {1, 5, 2, true},  {1, 3, 0, true},  {1, 3, 2, true},  {5, 3, 0, true},
        {3, 5, 2, true},  {1, 0, 0, false}, {5, 0, 2, false}, {1, 7, 0, false}, {3, 255, 2, false},
        {1, 2, 0, false}, {5, 4, 0, false}, {1, 6, 2, false}, {4, 1, 0, false}, {0, 5, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "in " << int(c.inFormat) << " out " << int(c.outFormat)
                                        << " access " << int(c.access));
        effect_config_t cfg = config(3, c.inFormat, c.access, kFrames);
        cfg.outputCfg.format = c.outFormat;
        ASSERT_EQ(ctx->setConfig(cfg), 0);
        const auto inBytes = samplesOf(c.inFormat, in);
        const auto outBefore = samplesOf(c.outFormat, before);
        // Each buffer is exactly as large as its own format requires. Using the input's sample
        // width on a narrower output, such as float into 16-bit, would leave the output buffer.
        effect_testing::GuardedBuffer inBuf(inBytes.size()), outBuf(outBefore.size());
        std::copy(inBytes.begin(), inBytes.end(), static_cast<uint8_t*>(inBuf.data()));
        std::copy(outBefore.begin(), outBefore.end(), static_cast<uint8_t*>(outBuf.data()));
        audio_buffer_t i{kFrames, {inBuf.data()}}, o{kFrames, {outBuf.data()}};
        EXPECT_EQ(ctx->process(&i, &o), -61);
        // When either side has a format outside 16-bit, 32-bit and float, the output must keep its
        // old bytes in both access modes.
        const auto expected =
            !c.touched ? outBefore : samplesOf(c.outFormat, c.access == 2 ? summed : written);
        EXPECT_EQ(outBuf.bytes(), expected);
        EXPECT_EQ(inBuf.bytes(), inBytes);
        EXPECT_EQ(ctx->process(&i, &i), -61);
        EXPECT_EQ(inBuf.bytes(), inBytes);
    }

    // Conversions saturate to the output's range, once: full scale from float, and sums, where a
    // sample past full scale fills the room left below it. On the 16-bit scale, as above.
    struct Saturating {
        uint8_t inFormat, outFormat, access;
        int32_t in, before, after;
    } saturating[] = {
        {5, 1, 2, 32768, 0, 32767},       {5, 1, 2, -32768, 0, -32768},
        {5, 1, 2, 24576, 16384, 32767},   {5, 1, 2, -65536, 0, -32768},
        {5, 1, 2, 65536, -30000, 32767},  {5, 1, 2, -65536, 30000, -32768},
        {5, 1, 2, 40960, -16384, 24576},  {5, 1, 2, -40960, 16384, -24576},
        {5, 1, 0, 65536, 0, 32767},       {5, 3, 2, 40960, -16384, 24576},
        {5, 3, 2, -49152, 16384, -32768}, {5, 3, 2, 131072, -32768, 32768},
        {5, 3, 0, -65536, 0, -32768},     {3, 1, 2, 32768, -1, 32767},
        {3, 1, 2, 32768, -100, 32668},    {3, 1, 2, -32768, 100, -32668},
        {3, 1, 0, 32768, 0, 32767},
    };
    // Only the sum is limited, not the input before it. Float 65536 onto -30000 is 35536 and ends
    // at 32767; limiting the input first would give 2767. A 32-bit sample of INT32_MAX lies just
    // below 32768 on the 16-bit scale, so onto -100 it rounds to 32668, where dropping its low
    // bits first would give 32667.
    for (const Saturating& c : saturating) {
        SCOPED_TRACE(testing::Message()
                     << "in " << int(c.inFormat) << " out " << int(c.outFormat) << " access "
                     << int(c.access) << ": " << c.in << " onto " << c.before);
        effect_config_t cfg = config(3, c.inFormat, c.access, 1);
        cfg.outputCfg.format = c.outFormat;
        ASSERT_EQ(ctx->setConfig(cfg), 0);
        // One stereo frame: the case, then a zero onto a zero.
        std::vector<uint8_t> inBytes = samplesOf(c.inFormat, {c.in, 0});
        std::vector<uint8_t> outBytes = samplesOf(c.outFormat, {c.before, 0});
        audio_buffer_t i{1, {inBytes.data()}}, o{1, {outBytes.data()}};
        EXPECT_EQ(ctx->process(&i, &o), -61);
        EXPECT_EQ(outBytes, samplesOf(c.outFormat, {c.after, 0}));
    }
}

TEST_F(ContextTest, AccumulationSaturatesIntegerSamples) {
    // In 16 bits 30000 + 10000 would be 40000 and stops at 32767, and the negative pair stops at
    // -32768. The small samples show that ordinary sums are exact.
    ASSERT_EQ(ctx->setConfig(config(3, 1, 2, 2)), 0);
    std::vector<int16_t> in16 = {30000, -30000, 5, -5}, out16 = {10000, -10000, 5, 5};
    audio_buffer_t i{2, {in16.data()}}, o{2, {out16.data()}};
    ctx->process(&i, &o);
    EXPECT_EQ(out16, (std::vector<int16_t>{32767, -32768, 10, 0}));

    ASSERT_EQ(ctx->setConfig(config(3, 3, 2, 1)), 0);
    // One step past either end of the 32-bit range must hold the limit and not wrap to the
    // opposite sign.
    std::vector<int32_t> in32 = {1, -1}, out32 = {INT32_MAX, INT32_MIN};
    i = {1, {in32.data()}};
    o = {1, {out32.data()}};
    ctx->process(&i, &o);
    EXPECT_EQ(out32, (std::vector<int32_t>{INT32_MAX, INT32_MIN}));

    ASSERT_EQ(ctx->setConfig(config(3, 5, 2, 1)), 0);
    // Float output has no limit: 2.5 + 1.0 stays 3.5, well above full scale.
    std::vector<float> inF = {2.5f, -1.0f}, outF = {1.0f, -1.0f};
    i = {1, {inF.data()}};
    o = {1, {outF.data()}};
    ctx->process(&i, &o);
    EXPECT_EQ(outF, (std::vector<float>{3.5f, -2.0f}));
}

TEST_F(ContextTest, DualSpeakerModeTwoSwapsStereoOnTheSpeaker) {
    // The swap needs the speaker device, mode 2, a stereo layout and a context that is not
    // offloaded, so offload from SetUp is turned off here.
    ctx->setDevice(2);
    ctx->offload(false, 1);
    setParam(EFFECT_PARAM_DUAL_SPEAKER_MODE, {2});
    struct Case {
        uint8_t format;
        std::vector<uint8_t> frame, swapped;
    } cases[] = {
        {2, {1, 2}, {2, 1}},
        {1, {1, 2, 3, 4}, {3, 4, 1, 2}},
        {3, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4}},
        {5, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4}},
        {4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    // A frame is swapped in place by whole samples: one byte each for format 2, two for format 1
    // and four for formats 3 and 5. Byte order inside a sample is kept, and format 4 is left as it
    // is.
    for (const Case& c : cases) {
        ASSERT_EQ(ctx->setConfig(config(3, c.format, 0, 1)), 0);
        std::vector<uint8_t> data = c.frame;
        audio_buffer_t b{1, {data.data()}};
        ctx->process(&b, &b);
        EXPECT_EQ(data, c.swapped) << int(c.format);
    }
    // Not when offloaded, nor in another mode.
    ASSERT_EQ(ctx->setConfig(config(3, 1, 0, 1)), 0);
    std::vector<int16_t> lr = {1, 2};
    audio_buffer_t b{1, {lr.data()}};
    ctx->offload(true, 1);
    ctx->process(&b, &b);
    ctx->offload(false, 1);
    setParam(EFFECT_PARAM_DUAL_SPEAKER_MODE, {1});
    ctx->process(&b, &b);
    EXPECT_EQ(lr, (std::vector<int16_t>{1, 2}));

    // This context has had neither init() nor setConfig(), so process() must refuse the buffers
    // with -38.
    EffectContext fresh;
    EXPECT_EQ(fresh.process(&b, &b), -38);
}

}  // namespace
