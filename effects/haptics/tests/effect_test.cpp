// The plug-in as the effect framework drives it: loaded with dlopen through the effect host.
#include <dlfcn.h>
#include <effect_host/effect_host.h>
#include <effect_testing/guarded_buffer.h>
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "default_tuning.h"
#include "haptic_fixture.h"

using namespace haptic_test;
using effect_host::Effect;
using effect_host::EffectLibrary;

namespace {

// The plug-in reports this one value as both its type and its implementation UUID, so the
// descriptor test compares both fields with it and creation asks for it too.
const effect_uuid_t kUuid = {
    0x17852d51, 0x161e, 0x11e2, 0x892e, {0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66}};

// Input and output get the same rate, channel mask and format; only the access mode differs. A
// test that needs the two sides to disagree edits the returned value.
effect_config_t makeConfig(uint32_t rate, uint32_t channels, uint8_t format,
                           uint8_t outAccess = EFFECT_BUFFER_ACCESS_ACCUMULATE) {
    effect_config_t c{};
    for (buffer_config_t* b : {&c.inputCfg, &c.outputCfg}) {
        b->samplingRate = rate;
        b->channels = channels;
        b->format = format;
        b->mask = EFFECT_CONFIG_ALL;
    }
    c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    c.outputCfg.accessMode = outAccess;
    return c;
}

// Stereo 16-bit frames whose left channel alternates +a, -a (rectified level a).
std::vector<int16_t> square(size_t frames, int16_t a) {
    std::vector<int16_t> pcm(frames * 2, 0);
    // The right channel stays 0. With a = 3000 the left samples run 3000, -3000, 3000, so the
    // rectified signal is flat and a level read back does not depend on where a window starts.
    for (size_t i = 0; i < frames; ++i) pcm[2 * i] = static_cast<int16_t>(i % 2 ? -a : a);
    return pcm;
}

// SetUp loads the library afresh for each test. A test that wants an instance builds a HapticRoot
// first, because creation fails without the parameter file. Audio reaches the algorithm only when
// the effect is enabled and a mode has been applied; the result is then read back with hit() or
// from the driver's control node.
class HapticEffect : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        lib_ = EffectLibrary::load(HAPTICFX_PATH, &error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can use lib_
        // without checking it.
        ASSERT_NE(lib_, nullptr) << error;
    }
    std::unique_ptr<Effect> create(int32_t* status = nullptr) {
        return lib_->create(kUuid, 0, 0, status);
    }
    // An instance whose algorithm runs in mode 1 once enabled.
    std::unique_ptr<Effect> createInModeOne() {
        // The mode is applied before ENABLE here, while other tests apply it afterwards, and both
        // orders have to work. A failed creation comes back as null, so callers assert on the
        // result.
        auto fx = create();
        int32_t status = -1;
        int16_t mode = 1;
        if (fx != nullptr) {
            EXPECT_EQ(fx->setParam(0, &mode, 2, &status), 0);
            EXPECT_EQ(status, 0);
        }
        return fx;
    }
    // Folds two results into one: the command's own return code if it is non-zero, otherwise the
    // status written to the reply. The -999 start value shows up if a command returns 0 without
    // answering.
    int32_t cmd(Effect& fx, uint32_t code, uint32_t size = 0, void* data = nullptr) {
        int32_t reply = -999;
        int32_t rc = fx.command(code, size, data, &reply);
        return rc != 0 ? rc : reply;
    }
    int32_t setConfig(Effect& fx, effect_config_t c) {
        return cmd(fx, EFFECT_CMD_SET_CONFIG, sizeof(c), &c);
    }
    // Takes 16-bit stereo only, since the frame count is half the sample count. Each call also
    // checks that the output equals the input, so tests that look only at the driver or the level
    // still cover the pass-through.
    int32_t process(Effect& fx, std::vector<int16_t>& pcm) {
        std::vector<int16_t> out(pcm.size());
        audio_buffer_t in{pcm.size() / 2, {pcm.data()}}, ob{pcm.size() / 2, {out.data()}};
        int32_t rc = fx.process(&in, &ob);
        EXPECT_EQ(out, pcm);
        return rc;
    }
    uint16_t hit(Effect& fx) {
        std::vector<uint8_t> reply;
        EXPECT_EQ(fx.getParam(2, 64, &reply), 0);
        uint16_t v = 0;
        // The value follows the 12-byte effect_param_t header and the 4-byte parameter id, hence
        // offset 16.
        memcpy(&v, reply.data() + 16, 2);
        return v;
    }
    // Effects are locals of the test bodies, so they are released before this member is destroyed
    // and the library outlives them.
    std::unique_ptr<EffectLibrary> lib_;
};

TEST_F(HapticEffect, LibraryRecordDescriptorAndExports) {
    const audio_effect_library_t& r = lib_->record();
    EXPECT_EQ(r.tag, 0x41454C54u);
    EXPECT_EQ(r.version, 0x30000u);
    EXPECT_STREQ(r.name, "haptic Library");
    EXPECT_STREQ(r.implementor, "quorix");

    effect_descriptor_t d{};
    ASSERT_EQ(lib_->getDescriptor(kUuid, &d), 0);
    EXPECT_EQ(0, memcmp(&d.type, &kUuid, sizeof(kUuid)));
    EXPECT_EQ(0, memcmp(&d.uuid, &kUuid, sizeof(kUuid)));
    EXPECT_EQ(d.apiVersion, 0x20000u);
    EXPECT_EQ(d.flags, 0x288u);
    EXPECT_EQ(d.cpuLoad, 0);
    EXPECT_EQ(d.memoryUsage, 1);
    EXPECT_STREQ(d.name, "haptic");
    EXPECT_STREQ(d.implementor, "quorix");

    // Differs from the real UUID in a single field, so a lookup that compared only part of it
    // would wrongly match.
    effect_uuid_t other = kUuid;
    other.clockSeq = 0;
    EXPECT_EQ(lib_->getDescriptor(other, &d), -22);
    nuvex::log::LogCapture cap(false);
    // Calls go straight through the record's function pointers from here on, so null arguments
    // reach the plug-in itself.
    EXPECT_EQ(r.get_descriptor(nullptr, &d), -22);
    EXPECT_TRUE(cap.contains(" HapticLib_GetDescriptor() called with NULL pointer"));
    EXPECT_EQ(r.create_effect(&other, 0, 0, nullptr), -22);
    EXPECT_EQ(r.release_effect(nullptr), -22);

    // RTLD_NOLOAD returns a handle only if the library is already loaded, so the symbols checked
    // are those of the copy the host opened. It still takes a reference, which the dlclose() below
    // gives back.
    void* dl = dlopen(HAPTICFX_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(dl, nullptr);
    for (const char* hidden : {"HapticLib_Create", "Haptic_process", "quorix_haptic_init",
                               "quorix_haptic_handle", "quorix_log"}) {
        EXPECT_EQ(dlsym(dl, hidden), nullptr) << hidden;
    }
    EXPECT_NE(dlsym(dl, "AELI"), nullptr);
    dlclose(dl);
}

TEST_F(HapticEffect, CreationNeedsChipNodeAndFiles) {
    HapticRoot root;
    // The driver nodes and the gun file stay in place, so the missing parameter file alone has to
    // make creation fail. Once setParams() puts it back, the same loaded library must succeed,
    // which shows that a failed attempt does not block a later one.
    root.root().remove(kParamNode);
    nuvex::log::LogCapture cap(false);
    int32_t status = 0;
    EXPECT_EQ(create(&status), nullptr);
    EXPECT_EQ(status, -22);
    EXPECT_TRUE(cap.contains("[QUORIX] [ERR] HapticLib_Create: Hapticlib_create() init failed \n"));
    root.setParams(paramsWith(passRecord()));
    auto fx = create(&status);
    ASSERT_NE(fx, nullptr);
    effect_descriptor_t d{};
    EXPECT_EQ(fx->getDescriptor(&d), 0);
    EXPECT_EQ(d.flags, 0x288u);
    EXPECT_EQ((*fx->handle())->get_descriptor(fx->handle(), nullptr), -22);
    EXPECT_EQ((*fx->handle())->command(nullptr, EFFECT_CMD_ENABLE, 0, nullptr, nullptr, nullptr),
              -22);
}

TEST_F(HapticEffect, CommandSizesAndStates) {
    HapticRoot root;
    auto fx = create();
    ASSERT_NE(fx, nullptr);
    effect_config_t config = makeConfig(48000, 3, AUDIO_FORMAT_PCM_16_BIT);
    effect_config_t got{};
    // Stays 0, which is why the log lines expected below say "old device 0, new device 0" and "old
    // mode 0, new mode 0".
    int32_t i32 = 0;
    uint8_t setParam[18] = {};  // header, id 0, a 2-byte mode
    // The record is 12 header bytes, 4 for the id and 2 for the value, 18 in all. A SET_PARAM of
    // 17 bytes therefore cuts the value short, and one of 15 cannot even hold the id.
    const uint32_t psize = 4, vsize = 2;
    memcpy(setParam + 4, &psize, 4);
    memcpy(setParam + 8, &vsize, 4);

    // Rows run in order on one instance, so moving one can change its result: DISABLE gives -38
    // (-ENOSYS) until ENABLE has run, and so does a second ENABLE. A short reply on an enabled
    // effect gives -22 (-EINVAL) instead, so sizes are judged before state. The 64-byte SET_CONFIG
    // row depends on the build, because effect_config_t contains pointers and is larger than 64
    // bytes where they are 64 bits wide.
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t size;
        void* data;
        uint32_t replySize;  // 0: no reply buffer
        int32_t result;
    } cases[] = {
        {"INIT", EFFECT_CMD_INIT, 0, nullptr, 4, 0},
        {"INIT short reply", EFFECT_CMD_INIT, 0, nullptr, 3, -22},
        {"INIT no reply", EFFECT_CMD_INIT, 0, nullptr, 0, -22},
        {"SET_CONFIG", EFFECT_CMD_SET_CONFIG, sizeof(config), &config, 4, 0},
        {"SET_CONFIG 64", EFFECT_CMD_SET_CONFIG, 64, &config, 4, sizeof(config) == 64 ? 0 : -22},
        {"SET_CONFIG null", EFFECT_CMD_SET_CONFIG, sizeof(config), nullptr, 4, -22},
        {"RESET", EFFECT_CMD_RESET, 0, nullptr, 4, 0},
        {"RESET no reply", EFFECT_CMD_RESET, 0, nullptr, 0, -22},
        {"DISABLE ready", EFFECT_CMD_DISABLE, 0, nullptr, 4, -38},
        {"ENABLE", EFFECT_CMD_ENABLE, 0, nullptr, 4, 0},
        {"ENABLE again", EFFECT_CMD_ENABLE, 0, nullptr, 4, -38},
        {"ENABLE short reply", EFFECT_CMD_ENABLE, 0, nullptr, 2, -22},
        {"DISABLE", EFFECT_CMD_DISABLE, 0, nullptr, 4, 0},
        {"DISABLE again", EFFECT_CMD_DISABLE, 0, nullptr, 4, -38},
        {"SET_PARAM 15", EFFECT_CMD_SET_PARAM, 15, setParam, 4, -22},
        {"SET_PARAM reply 8", EFFECT_CMD_SET_PARAM, 18, setParam, 8, -22},
        {"SET_PARAM", EFFECT_CMD_SET_PARAM, 18, setParam, 4, 0},
        {"SET_PARAM value cut", EFFECT_CMD_SET_PARAM, 17, setParam, 4, -22},
        {"GET_PARAM reply 15", EFFECT_CMD_GET_PARAM, 16, setParam, 15, -22},
        {"SET_DEVICE", EFFECT_CMD_SET_DEVICE, 4, &i32, 0, 0},
        {"SET_DEVICE short", EFFECT_CMD_SET_DEVICE, 2, &i32, 0, -22},
        {"SET_DEVICE null", EFFECT_CMD_SET_DEVICE, 4, nullptr, 0, -22},
        {"SET_VOLUME", EFFECT_CMD_SET_VOLUME, 8, setParam, 0, 0},
        {"SET_VOLUME 4", EFFECT_CMD_SET_VOLUME, 4, setParam, 0, -22},
        {"SET_VOLUME null", EFFECT_CMD_SET_VOLUME, 8, nullptr, 0, -22},
        {"SET_AUDIO_MODE", EFFECT_CMD_SET_AUDIO_MODE, 4, &i32, 0, 0},
        {"SET_AUDIO_MODE null", EFFECT_CMD_SET_AUDIO_MODE, 4, nullptr, 0, -22},
        {"SET_AUDIO_MODE 8", EFFECT_CMD_SET_AUDIO_MODE, 8, &i32, 0, -22},
        {"GET_CONFIG", EFFECT_CMD_GET_CONFIG, 0, nullptr, sizeof(got), 0},
        {"GET_CONFIG 60", EFFECT_CMD_GET_CONFIG, 0, nullptr, 60, -22},
        {"SET_PARAM_DEFERRED", EFFECT_CMD_SET_PARAM_DEFERRED, 0, nullptr, 0, 0},
        {"SET_PARAM_COMMIT", EFFECT_CMD_SET_PARAM_COMMIT, 0, nullptr, 0, 0},
        {"SET_CONFIG_REVERSE", EFFECT_CMD_SET_CONFIG_REVERSE, 0, nullptr, 0, 0},
        {"SET_INPUT_DEVICE", EFFECT_CMD_SET_INPUT_DEVICE, 0, nullptr, 0, 0},
        {"proprietary", 0x10000, 0, nullptr, 0, 0},
    };
    nuvex::log::LogCapture cap(false);
    for (const Case& c : cases) {
        uint8_t reply[sizeof(effect_config_t) + 8] = {};
        // A fresh copy for each row, because the command takes the size by pointer and may write
        // to it.
        uint32_t replySize = c.replySize;
        int32_t rc = fx->command(c.code, c.size, c.data, c.replySize ? &replySize : nullptr,
                                 c.replySize ? reply : nullptr);
        EXPECT_EQ(rc, c.result) << c.name;
        // Keeps the configuration so the checks after the loop can show that the earlier
        // SET_CONFIG row took effect and survived the RESET, ENABLE and DISABLE rows between them.
        if (c.code == EFFECT_CMD_GET_CONFIG && rc == 0) memcpy(&got, reply, sizeof(got));
    }
    EXPECT_EQ(got.inputCfg.samplingRate, 48000u);
    EXPECT_EQ(got.outputCfg.accessMode, EFFECT_BUFFER_ACCESS_ACCUMULATE);
    for (const char* text :
         {"Haptic_command command 1 cmdSize", "EFFECT_CMD_INIT() OK", "EFFECT_CMD_RESET() start",
          "EFFECT_CMD_SET_DEVICE :cmd data NULL",
          "EFFECT_CMD_SET_DEVICE :old device 0, new device 0",
          "EFFECT_CMD_SET_VOLUME :cmdSize is issue", "EFFECT_CMD_SET_VOLUME :pcmddata is NUll",
          "EFFECT_CMD_SET_AUDIO_MODE :cmd data NULL",
          "EFFECT_CMD_SET_AUDIO_MODE :old mode 0, new mode 0", "EFFECT_CMD_GET_CONFIG() OK"}) {
        EXPECT_TRUE(cap.contains(text)) << text;
    }
}

TEST_F(HapticEffect, FullRunWritesTheExpectedDriverLines) {
    // The window of 960 samples matches the buffer length, giving one evaluation per buffer.
    // Thresholds 100, 200, 400, 800, 1600 and 5000 select gains 24, 32, 48, 64, 96 and 128, so a
    // peak of 3000 passes 1600 but not 5000 and plays at 96. Variant 5 plays at a local maximum,
    // which is known only once the level falls again.
    ModeRecord r = passRecord(960);
    r.trig_mode = 1;
    r.multi_lvl = 5;
    r.att_thr = 100;
    r.att_thrn = {200, 400, 800, 1600, 5000, 0, 0, 0, 0, 0, 0};
    r.short_wavseq = 3;
    r.hold_frames = 100;
    HapticRoot root(paramsWith(r));

    auto fx = create();
    ASSERT_NE(fx, nullptr);
    ASSERT_EQ(cmd(*fx, EFFECT_CMD_INIT), 0);
    ASSERT_EQ(setConfig(*fx, makeConfig(48000, AUDIO_CHANNEL_OUT_STEREO, AUDIO_FORMAT_PCM_16_BIT)),
              0);
    ASSERT_EQ(cmd(*fx, EFFECT_CMD_ENABLE), 0);
    int32_t status = -1;
    int16_t mode = 1;
    ASSERT_EQ(fx->setParam(0, &mode, sizeof(mode), &status), 0);
    ASSERT_EQ(status, 0);

    // One evaluation per 960-frame buffer from the second on, judging the previous buffer's
    // level: 0, 1000, 3000, 2000, 0. The peak turns at 3000: gain 96 (above att_thr4).
    const int16_t levels[] = {0, 1000, 3000, 2000, 0, 0};
    std::vector<std::string> lines;
    for (int16_t level : levels) {
        auto pcm = square(960, level);
        // Emptied before each buffer, so every entry in lines holds only what that buffer caused,
        // and an empty entry means nothing was written.
        root.clearDriver();
        ASSERT_EQ(process(*fx, pcm), 0);
        lines.push_back(root.driver());
        // The first buffer is also at level 0, so the count is what picks the fifth, the one that
        // plays. The parameter has to be read now, because the next evaluation already ends the
        // play. Its bytes 1, 3, 0, 96 repeat the last four fields of the driver line.
        if (level == 0 && lines.size() == 5) {
            std::vector<uint8_t> reply;
            ASSERT_EQ(fx->getParam(3, 64, &reply), 0);
            ASSERT_EQ(reply.size(), 21u);
            EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 16, reply.end()),
                      (std::vector<uint8_t>{1, 3, 0, 96, 1}));
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"", "0 1 0 0 0 0", "1 1 0 0 0 0", "2 1 0 0 0 0",
                                               "3 1 1 3 0 96", "4 1 0 0 0 0"}));
    EXPECT_EQ(hit(*fx), 0);

    root.clearDriver();
    ASSERT_EQ(cmd(*fx, EFFECT_CMD_DISABLE), 0);
    EXPECT_EQ(root.driver(), "0 1 2 0 0 00 255 0 0 0 0");

    // Disabled, and enabled again: bypassed until the mode is applied again.
    ASSERT_EQ(cmd(*fx, EFFECT_CMD_ENABLE), 0);
    root.clearDriver();
    // In the run above the second 960-frame buffer already wrote a line, so three buffers without
    // one show a bypass and not an evaluation that is still to come. process() still checks that
    // the audio gets through.
    for (int i = 0; i < 3; ++i) {
        auto pcm = square(960, 3000);
        process(*fx, pcm);
    }
    EXPECT_EQ(root.driver(), "");
    ASSERT_EQ(fx->setParam(0, &mode, sizeof(mode), &status), 0);
    auto pcm = square(960, 3000);
    process(*fx, pcm);
    EXPECT_NE(root.driver(), "");

    root.clearDriver();
    // The effect is still enabled here, so release has to write the same text to the driver as
    // DISABLE did.
    fx.reset();  // release
    EXPECT_EQ(root.driver(), "0 1 2 0 0 00 255 0 0 0 0");
}

TEST_F(HapticEffect, ParameterRecordsAreCheckedAgainstTheirSizes) {
    HapticRoot root;
    auto fx = create();
    ASSERT_NE(fx, nullptr);

    // GET_PARAM 3: value after the padded parameter; psize 5 pads to 8.
    for (uint32_t ps : {4u, 5u}) {
        // Room for the header and the longest padded parameter, 8 bytes. The command length passed
        // below is 12 + ps, without the padding, so with psize 5 it ends at byte 17.
        uint8_t cmdBuf[12 + 8] = {};
        memcpy(cmdBuf + 4, &ps, 4);
        int32_t id = 3;
        memcpy(cmdBuf + 12, &id, 4);
        uint8_t reply[64];
        // The fill pattern lets the check at valueAt + 5 notice a write beyond the 5-byte value.
        memset(reply, 0xEE, sizeof(reply));
        uint32_t replySize = sizeof(reply);
        ASSERT_EQ(fx->command(EFFECT_CMD_GET_PARAM, 12 + ps, cmdBuf, &replySize, reply), 0);
        // Rounds psize up to a multiple of 4: 4 stays 4 and puts the value at 16, while 5 becomes
        // 8 and puts it at 20. The full replies are then 21 and 25 bytes.
        const uint32_t valueAt = 12 + (ps + 3) / 4 * 4;
        EXPECT_EQ(replySize, valueAt + 5);
        effect_param_t header;
        memcpy(&header, reply, sizeof(header));
        EXPECT_EQ(header.status, 0);
        EXPECT_EQ(header.vsize, 5u);
        EXPECT_EQ(reply[valueAt + 5], 0xEE);
        // A reply one byte short of the value is refused.
        replySize = valueAt + 4;
        EXPECT_EQ(fx->command(EFFECT_CMD_GET_PARAM, 12 + ps, cmdBuf, &replySize, reply), -22);
    }

    // An unknown id answers with an error status and no value.
    std::vector<uint8_t> reply;
    // The command itself succeeds; the failure is reported only in the record's status. The 16
    // bytes returned are the header and the 4-byte id.
    ASSERT_EQ(fx->getParam(9, 64, &reply), 0);
    effect_param_t header;
    memcpy(&header, reply.data(), sizeof(header));
    EXPECT_EQ(header.status, -22);
    EXPECT_EQ(header.vsize, 0u);
    EXPECT_EQ(reply.size(), 16u);

    // A psize that runs past the command is refused.
    uint8_t bad[20] = {};
    // Chosen close to the top of the 32-bit range: adding 16 to it wraps to 0, so a length check
    // that summed the sizes in 32 bits could take this record for a small one.
    const uint32_t hugePsize = 0xFFFFFFF0u, one = 1;
    memcpy(bad + 4, &hugePsize, 4);
    memcpy(bad + 8, &one, 4);
    int32_t status = 0;
    // A malformed record fails the command as a whole, whereas a well-formed one with an id or
    // value that is not accepted returns 0 and puts -22 in the status, as the cases below expect.
    EXPECT_EQ(fx->command(EFFECT_CMD_SET_PARAM, sizeof(bad), bad, &status), -22);
    uint32_t replySize = 64;
    uint8_t big[64];
    EXPECT_EQ(fx->command(EFFECT_CMD_GET_PARAM, sizeof(bad), bad, &replySize, big), -22);

    nuvex::log::LogCapture cap(false);
    int32_t v = 1;
    EXPECT_EQ(fx->setParam(7, &v, 4, &status), 0);
    EXPECT_EQ(status, -22);
    EXPECT_TRUE(cap.contains("unsupported cmd 7"));
    // One mode too high and one negative, so both ends of the range are checked.
    for (int16_t mode : {int16_t{17}, int16_t{-1}}) {
        EXPECT_EQ(fx->setParam(0, &mode, 2, &status), 0);
        EXPECT_EQ(status, -22) << mode;
    }
    EXPECT_TRUE(cap.contains("unsupported mode 17"));
    int16_t mode = 1;
    EXPECT_EQ(fx->setParam(0, &mode, 1, &status), 0);  // value too short
    EXPECT_EQ(status, -22);
    EXPECT_EQ(fx->setParam(1, &v, 2, &status), 0);
    EXPECT_EQ(status, -22);
}

TEST_F(HapticEffect, VolumeRatioScalesWhatTheAlgorithmHears) {
    HapticRoot root;  // four-sample windows, instant peaks
    auto fx = create();
    ASSERT_NE(fx, nullptr);
    ASSERT_EQ(cmd(*fx, EFFECT_CMD_ENABLE), 0);
    int32_t status = -1;
    int16_t mode = 1;
    ASSERT_EQ(fx->setParam(0, &mode, 2, &status), 0);
    // The level heard is the input times 4096 / ratio: 1000 at 4096, 1000 / 2 = 500 at 8192 and
    // 1000 * 2 = 2000 at 2048. A ratio of 0 has to give 0 and not a division by zero, and the row
    // after it shows that the instance recovers.
    struct Case {
        int32_t ratio;
        uint16_t hit;
    } cases[] = {{4096, 1000}, {8192, 500}, {0, 0}, {2048, 2000}};
    for (const auto& c : cases) {
        ASSERT_EQ(fx->setParam(1, &c.ratio, 4, &status), 0);
        EXPECT_EQ(status, 0);
        // Sixteen frames fill four of the 4-sample windows, so the level read afterwards comes
        // from this ratio and not from the previous one.
        auto pcm = square(16, 1000);
        process(*fx, pcm);
        EXPECT_EQ(hit(*fx), c.hit) << c.ratio;
    }
}

TEST_F(HapticEffect, RefusedConfigurationsChangeNothing) {
    HapticRoot root;
    auto fx = create();
    ASSERT_NE(fx, nullptr);
    auto getConfig = [&] {
        effect_config_t c{};
        uint32_t size = sizeof(c);
        EXPECT_EQ(fx->command(EFFECT_CMD_GET_CONFIG, 0, nullptr, &size, &c), 0);
        return c;
    };
    // The configuration the instance was created with. It is compared again after every refusal,
    // so a setting stored before the check failed would show.
    const effect_config_t before = getConfig();
    nuvex::log::LogCapture cap(false);
    struct Case {
        const char* name;
        effect_config_t config;
    } cases[] = {
        {"read output", makeConfig(48000, 3, 1, EFFECT_BUFFER_ACCESS_READ)},
        {"format 4", makeConfig(48000, 3, 4)},
        {"32 kHz", makeConfig(32000, 3, 1)},
        {"rates differ",
         [] {
             auto c = makeConfig(48000, 3, 1);
             // 48000 and 44100 are each accepted when both sides use them, so the mismatch is the
             // only ground for refusal here.
             c.outputCfg.samplingRate = 44100;
             return c;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setConfig(*fx, c.config), -22) << c.name;
        const effect_config_t after = getConfig();
        EXPECT_EQ(0, memcmp(&before, &after, sizeof(before))) << c.name;
    }
    EXPECT_TRUE(cap.contains("unsupport format 4"));
    EXPECT_TRUE(cap.contains("update media info failed"));

    // Mono 16-bit: two bytes a frame pass through, nothing beyond them.
    ASSERT_EQ(
        setConfig(*fx, makeConfig(44100, AUDIO_CHANNEL_OUT_MONO, 1, EFFECT_BUFFER_ACCESS_WRITE)),
        0);
    EXPECT_EQ(getConfig().inputCfg.samplingRate, 44100u);
    // Three mono frames are 6 bytes, so the copy has to stop before out[3]. The 9 there would turn
    // into 4 if one frame too many were copied.
    int16_t in[4] = {1, 2, 3, 4}, out[4] = {0, 0, 0, 9};
    audio_buffer_t ib{3, {in}}, ob{3, {out}};
    EXPECT_EQ(fx->process(&ib, &ob), 0);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 9);
}

TEST_F(HapticEffect, EveryChannelMaskIsProcessedWithinItsBuffers) {
    HapticRoot root;
    auto fx = createInModeOne();
    ASSERT_NE(fx, nullptr);
    // Picked against the 16384-byte scratch: 16-bit stereo fills it exactly (4096 * 4), and the
    // 4-byte stereo formats need 32768 bytes, twice its size.
    constexpr size_t kFrames = 4096;
    // In the accepted rows the channel count is the number of bits set, wherever they sit in the
    // mask: 0xC is stereo just like 0x3. Masks with no bit, three bits or six bits are refused.
    struct Case {
        uint32_t mask;
        uint32_t channels;  // 0: refused
    } cases[] = {{0x1, 1}, {0x2, 1}, {0x4, 1}, {0x10, 1}, {0x3, 2},
                 {0xC, 2}, {0x0, 0}, {0x7, 0}, {0x3F, 0}};
    const uint8_t formats[] = {AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_32_BIT,
                               AUDIO_FORMAT_PCM_FLOAT};
    for (const Case& c : cases) {
        for (uint8_t format : formats) {
            SCOPED_TRACE(testing::Message() << "mask " << c.mask << " format " << int(format));
            const int32_t answer =
                setConfig(*fx, makeConfig(48000, c.mask, format, EFFECT_BUFFER_ACCESS_WRITE));
            if (c.channels == 0) {
                EXPECT_EQ(answer, -22);
                continue;
            }
            ASSERT_EQ(answer, 0);
            const size_t width = format == AUDIO_FORMAT_PCM_16_BIT ? 2 : 4;
            const size_t bytes = kFrames * c.channels * width;
            std::vector<uint8_t> pcm(bytes);
            for (size_t i = 0; i < bytes / 4; ++i) {
                // Runs from 0 to 199 / 400 = 0.4975, inside the float sample range. The 16-bit and
                // 32-bit formats reuse the same bytes as integers, since only an exact copy is
                // checked.
                const float f = static_cast<float>(i % 200) / 400.0f;  // a valid float, too
                memcpy(pcm.data() + 4 * i, &f, 4);
            }
            for (bool active : {false, true}) {
                if (active) {
                    ASSERT_EQ(cmd(*fx, EFFECT_CMD_ENABLE), 0);
                }
                // Allocated at exactly the configured size, with no slack for an access beyond the
                // last frame.
                effect_testing::GuardedBuffer in(bytes), out(bytes);
                memcpy(in.data(), pcm.data(), bytes);
                audio_buffer_t ib{kFrames, {in.data()}}, ob{kFrames, {out.data()}};
                EXPECT_EQ(fx->process(&ib, &ob), 0);
                EXPECT_EQ(out.bytes(), pcm);
                // The same buffer serves as input and output, so the audio must survive being
                // processed in place.
                EXPECT_EQ(fx->process(&ib, &ib), 0);
                EXPECT_EQ(in.bytes(), pcm);
            }
            // Returns the effect to its disabled state for the next format; the ENABLE of that
            // round would otherwise answer -38.
            ASSERT_EQ(cmd(*fx, EFFECT_CMD_DISABLE), 0);
        }
    }
}

TEST_F(HapticEffect, ProcessPassesAudioThroughInEveryState) {
    HapticRoot root;
    auto fx = createInModeOne();
    ASSERT_NE(fx, nullptr);

    // Ready: audio passes, the algorithm hears nothing.
    auto pcm = square(64, 1000);
    EXPECT_EQ(process(*fx, pcm), 0);
    EXPECT_EQ(root.driver(), "");

    std::vector<int16_t> a(8), b(6);
    audio_buffer_t in{4, {a.data()}}, out{4, {b.data()}}, shortOut{3, {b.data()}},
        empty{0, {a.data()}}, noData{4, {nullptr}};
    // Differing frame counts, zero frames, a null data pointer and a null buffer are each refused
    // with -22, even though the effect is not enabled yet.
    EXPECT_EQ(fx->process(&in, &shortOut), -22);
    EXPECT_EQ(fx->process(&empty, &empty), -22);
    EXPECT_EQ(fx->process(&in, &noData), -22);
    EXPECT_EQ(fx->process(nullptr, &out), -22);

    // Active, in place, and longer than the 16384-byte scratch: processed in pieces.
    ASSERT_EQ(cmd(*fx, EFFECT_CMD_ENABLE), 0);
    // 20000 frames of 4 bytes are 80000 bytes, or four full scratch pieces of 4096 frames and a
    // fifth of 3616.
    auto big = square(20000, 1000);
    const auto copy = big;
    audio_buffer_t inPlace{20000, {big.data()}};
    EXPECT_EQ(fx->process(&inPlace, &inPlace), 0);
    EXPECT_EQ(big, copy);
    EXPECT_EQ(hit(*fx), 1000);
    EXPECT_NE(root.driver(), "");
}

TEST_F(HapticEffect, FloatInputSaturatesToQ31) {
    HapticRoot root;
    auto fx = create();
    ASSERT_NE(fx, nullptr);
    ASSERT_EQ(setConfig(*fx, makeConfig(48000, 3, AUDIO_FORMAT_PCM_FLOAT)), 0);
    ASSERT_EQ(cmd(*fx, EFFECT_CMD_ENABLE), 0);
    int32_t status = 0;
    int16_t mode = 1;
    fx->setParam(0, &mode, 2, &status);
    // A sample of 1.0 would be 2^31 in Q31, one more than an int32_t holds, so it is limited to
    // 2^31 - 1, whose upper 16 bits are 32767. 0.5 becomes 2^30 and reads as 16384; -0.25 is
    // rectified first and reads as 8192.
    struct Case {
        float sample;
        uint16_t hit;
    } cases[] = {{1.0f, 32767}, {0.5f, 16384}, {-0.25f, 8192}};
    for (const auto& c : cases) {
        std::vector<float> in(32, 0.0f), out(32);
        for (size_t i = 0; i < in.size(); i += 2) in[i] = c.sample;
        audio_buffer_t ib{16, {in.data()}}, ob{16, {out.data()}};
        ASSERT_EQ(fx->process(&ib, &ob), 0);
        // Exact comparison: the limit applies to what the algorithm hears, and the audio passed on
        // keeps its 1.0.
        EXPECT_EQ(in, out);
        EXPECT_EQ(hit(*fx), c.hit) << c.sample;
    }
}

TEST(HapticDeviceTree, ShippedFilesMatchTheTuningAndCreateTheEffect) {
    device::TestRoot root(true);
    auto params = quorix_params::pack(quorix_params::defaultParams());
    auto guns = quorix_params::pack(quorix_params::defaultGuns());
    // The test writes no files itself, so these come with the device root. They must match the
    // packed defaults byte for byte, and a change to the tuning has to be made in both places.
    EXPECT_EQ(root.read(kParamNode), std::string(params.begin(), params.end()));
    EXPECT_EQ(root.read("/odm/firmware/quorix_haptic_gun_params.bin"),
              std::string(guns.begin(), guns.end()));

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // Loading, creation and release all run with the device root as working directory, so
    // HAPTICFX_PATH must resolve from there too.
    ASSERT_EQ(chdir(root.dir().c_str()), 0);
    std::string error;
    auto lib = EffectLibrary::load(HAPTICFX_PATH, &error);
    ASSERT_NE(lib, nullptr) << error;
    int32_t status = -1;
    auto fx = lib->create(kUuid, 0, 0, &status);
    EXPECT_EQ(status, 0);
    // Released before the old directory is restored for the tests that follow in this process.
    fx.reset();
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
