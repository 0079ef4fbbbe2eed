// The capture plug-in as the effect framework drives it, over the encoder stand-in whose output
// frame is (first input channel, last input channel).
#include <dlfcn.h>
#include <effect_host/effect_host.h>
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <string.h>
#include <zylencoder/zylencoder_testing.h>

#include <string>
#include <vector>

using effect_host::Effect;
using effect_host::EffectLibrary;
using nuvex::log::LogCapture;
namespace enc = zylencoder_testing;

namespace {

const effect_uuid_t kUuid = {
    0x7e384a3b, 0x7850, 0x4a64, 0xa097, {0x88, 0x42, 0x50, 0xd8, 0xa7, 0x37}};
// Appears as the type in the effect's descriptor. The library refuses it as an effect id, which
// the first test uses as its unknown uuid.
const effect_uuid_t kTypeUuid = {
    0x56d6b082, 0x1a83, 0x455a, 0x84a8, {0x9d, 0xb3, 0xa3, 0x5c, 0xf5, 0x32}};

constexpr uint32_t kThreeMics = 0x1C;  // the default input mask
constexpr uint32_t kStereo = 0x3;
constexpr uint32_t kQuad = 0xF;
// The focus values have consecutive ids, so tests write 0x1b20b to 0x1b20d as literals for the
// three between the named ends.
constexpr int32_t kDeviceUuid = 0x1b207, kWnrMode = 0x1b208, kFocusMode = 0x1b209,
                  kFocusValue1 = 0x1b20a, kFocusValue5 = 0x1b20e, kWindNoise = 0x1b20f;

// Gives both sides the same rate and format, so a test that wants a mismatch changes one field
// afterwards. Starting from a zeroed struct keeps fields not set here at known values for
// whole-struct comparisons.
effect_config_t makeConfig(uint32_t inMask, uint32_t outMask, uint32_t rate = 48000,
                           uint8_t outAccess = EFFECT_BUFFER_ACCESS_WRITE) {
    effect_config_t c{};
    for (buffer_config_t* b : {&c.inputCfg, &c.outputCfg}) {
        b->samplingRate = rate;
        b->format = AUDIO_FORMAT_PCM_16_BIT;
        b->mask = EFFECT_CONFIG_ALL;
    }
    c.inputCfg.channels = inMask;
    c.outputCfg.channels = outMask;
    c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    c.outputCfg.accessMode = outAccess;
    return c;
}

// Sample s of frame f, channel c of a recognisable input stream.
int16_t sampleAt(size_t frame, size_t channel) {
    return static_cast<int16_t>((frame % 9000) * 3 + channel + 1);
}

// Samples are interleaved by frame. Passing the running stream position as first makes successive
// calls continue one stream.
std::vector<int16_t> inputFrames(size_t first, size_t frames, size_t channels) {
    std::vector<int16_t> pcm(frames * channels);
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c) pcm[f * channels + c] = sampleAt(first + f, c);
    return pcm;
}

// What the stream must carry at output frame f: 1024 frames of silence, then the encoder's
// (first, last) channel pair of the input, then zeros up to the output's channels.
std::vector<int16_t> expectedFrames(size_t first, size_t frames, size_t inChannels,
                                    size_t outChannels) {
    // Needs at least two output channels, because slots 0 and 1 of a frame are written without a
    // check. Further channels keep the zero they start with.
    std::vector<int16_t> pcm(frames * outChannels, 0);
    for (size_t f = 0; f < frames; ++f) {
        const size_t at = first + f;
        // Skipping leaves the leading silence in place. Output frame 1024 carries input frame 0,
        // and with three input channels frame 1025 carries (4, 6), the first and last samples of
        // input frame 1.
        if (at < 1024) continue;
        pcm[f * outChannels] = sampleAt(at - 1024, 0);
        pcm[f * outChannels + 1] = sampleAt(at - 1024, inChannels - 1);
    }
    return pcm;
}

// Channels of the input and output, and how the output buffer is given.
struct Layout {
    const char* what;
    // The channel counts that follow are entered by hand and must agree with these masks:
    // 0x80000003 goes with 2 and kQuad with 4.
    uint32_t inMask, outMask;
    size_t inChannels, outChannels;
    // When set, the output pointer is the input's own, so there is room for frames * inChannels
    // samples whatever the output mask says.
    bool inPlace;
    bool wide;  // 8.24 samples, announced by an output frame count of 0
};

// Gives each test a loaded library and one effect that has had INIT but not ENABLE. The test
// encoder's switches and record are shared through its namespace, so they are reset around each
// test. A test that processes audio sets its configuration first, if it needs another one, and
// then enables.
class CaptureEffect : public ::testing::Test {
  protected:
    void SetUp() override {
        enc::reset();
        std::string error;
        lib_ = EffectLibrary::load(ZYLPROCESSING_PATH, &error);
        ASSERT_NE(lib_, nullptr) << error;
        fx_ = lib_->create(kUuid);
        ASSERT_NE(fx_, nullptr);
        // INIT installs the default of three input channels to stereo at 48000, which tests that
        // never call setConfig rely on when they size their buffers.
        ASSERT_EQ(cmd(EFFECT_CMD_INIT), 0);
    }
    // Runs while fx_ and lib_ still exist; they are destroyed with the fixture afterwards.
    void TearDown() override { enc::reset(); }

    // The command's return, or its reply status when it returned 0.
    int32_t cmd(uint32_t code, uint32_t size = 0, void* data = nullptr) {
        // A value no test expects, so a command that returns 0 without writing its reply does not
        // look like a success.
        int32_t reply = -999;
        const int32_t rc = fx_->command(code, size, data, &reply);
        return rc != 0 ? rc : reply;
    }
    // Works on a copy because cmd takes a mutable pointer, which lets callers pass const
    // configurations.
    int32_t setConfig(effect_config_t c) { return cmd(EFFECT_CMD_SET_CONFIG, sizeof(c), &c); }
    int32_t enable() { return cmd(EFFECT_CMD_ENABLE); }
    // The text goes out without a terminating zero; its size alone says where the value ends. The
    // two results are merged as in cmd.
    int32_t setText(int32_t id, const std::string& text) {
        int32_t status = -999;
        const int32_t rc =
            fx_->setParam(id, text.data(), static_cast<uint32_t>(text.size()), &status);
        return rc != 0 ? rc : status;
    }
    // GET_PARAM with the value size the caller claims and the reply room it really gives.
    int32_t getParam(int32_t id, uint32_t vsize, uint32_t capacity, std::vector<uint8_t>* reply,
                     uint32_t* replySize) {
        // Twelve bytes of header (status, parameter size, value size) are followed by the 4-byte
        // id. A reply has the same shape, so its value starts at byte 16.
        uint8_t command[16];
        effect_param_t header{0, 4, vsize};
        memcpy(command, &header, sizeof(header));
        memcpy(command + 12, &id, 4);
        // The filler makes bytes the effect did not write differ from a zero status or a zero
        // value.
        reply->assign(capacity, 0xAA);
        *replySize = capacity;
        // Returns the command's own result. A refused parameter can still give 0 here, with its
        // status in the first four bytes of the reply, so callers check both.
        return fx_->command(EFFECT_CMD_GET_PARAM, sizeof(command), command, replySize,
                            reply->data());
    }
    // Copies the bytes out because the vector holds no int32_t to point at. The reply must have at
    // least four bytes.
    static int32_t replyStatus(const std::vector<uint8_t>& reply) {
        int32_t s;
        memcpy(&s, reply.data(), 4);
        return s;
    }
    // Announces the same frame count for both sides. The vectors must already hold that many
    // frames in the configured channel counts.
    int32_t process16(std::vector<int16_t>& in, std::vector<int16_t>& out, size_t frames) {
        audio_buffer_t ib{frames, {in.data()}}, ob{frames, {out.data()}};
        return fx_->process(&ib, &ob);
    }

    // One call over the input stream's frames [at, at + frames) in heap buffers of exactly their
    // size: 16-bit, or 8.24 with an output frame count of 0, the output in the input's buffer or
    // in its own (prefilled). *got is what the output buffer holds, back in 16 bits.
    int32_t processExact(const Layout& c, size_t at, size_t frames, std::vector<int16_t>* got) {
        auto in = inputFrames(at, frames, c.inChannels);
        // A 16-bit sample becomes 8.24 by a shift of eight bits, so 4 goes in as 1024 and comes
        // back as 4.
        const int32_t scale = c.wide ? 256 : 1;
        std::vector<int32_t> wideIn(in.begin(), in.end()), wideOut;
        std::vector<int16_t> out;
        for (int32_t& s : wideIn) s *= scale;
        // The filler exposes samples the effect leaves unwritten: 0x1111 in 16 bits, and 0x1111 /
        // 256 = 17 after a wide sample is scaled back. In place both vectors stay empty and their
        // pointers are not used.
        if (!c.inPlace) {
            out.assign(frames * c.outChannels, 0x1111);
            wideOut.assign(frames * c.outChannels, 0x1111);
        }
        void* inData = c.wide ? static_cast<void*>(wideIn.data()) : in.data();
        void* separate = c.wide ? static_cast<void*>(wideOut.data()) : out.data();
        void* outData = c.inPlace ? inData : separate;
        audio_buffer_t ib{frames, {inData}}, ob{c.wide ? 0 : frames, {outData}};
        const int32_t rc = fx_->process(&ib, &ob);
        // The output is handed back whether or not the call succeeded, so a test can check what a
        // failed call left in the buffer.
        if (!c.wide) {
            *got = c.inPlace ? in : out;
            return rc;
        }
        got->clear();
        for (int32_t s : c.inPlace ? wideIn : wideOut) {
            got->push_back(static_cast<int16_t>(s / scale));
        }
        return rc;
    }

    // Members are destroyed in reverse order, so the effect must stay declared after the library:
    // it then goes first, while the library is still loaded.
    std::unique_ptr<EffectLibrary> lib_;
    std::unique_ptr<Effect> fx_;
};

// Checks what the library shows to the outside: its record, the descriptor reached by uuid and by
// handle, the refusal of an unknown uuid, and the exported symbols.
TEST_F(CaptureEffect, LibraryRecordDescriptorsAndExports) {
    const audio_effect_library_t& r = lib_->record();
    EXPECT_STREQ(r.name, "ZYL Audio Processing Library");
    EXPECT_STREQ(r.implementor, "Kovra Technologies");
    effect_descriptor_t d{};
    ASSERT_EQ(lib_->getDescriptor(kUuid, &d), 0);
    EXPECT_EQ(memcmp(&d.type, &kTypeUuid, sizeof(kTypeUuid)), 0);
    EXPECT_EQ(d.apiVersion, 0x20000u);
    EXPECT_EQ(d.flags, 0x3u);
    EXPECT_STREQ(d.name, "ZYL Audio Capture");
    effect_descriptor_t fromHandle{};
    EXPECT_EQ(fx_->getDescriptor(&fromHandle), 0);
    EXPECT_EQ(memcmp(&d, &fromHandle, sizeof(d)), 0);
    EXPECT_EQ(fx_->getDescriptor(nullptr), -22);

    LogCapture log(false);
    EXPECT_EQ(lib_->getDescriptor(kTypeUuid, &d), -22);
    int32_t status = 0;
    EXPECT_EQ(lib_->create(kTypeUuid, 0, 0, &status), nullptr);
    EXPECT_EQ(status, -22);
    // The expected text holds the first four fields of kTypeUuid in uppercase hex, so the log must
    // name the uuid that was asked for.
    EXPECT_TRUE(log.contains("Create: Descriptor not found for uuid=56D6B082-1A83-455A-84A8-..."));

    // RTLD_NOLOAD yields a handle only if the library is already loaded, so the symbols looked up
    // belong to the instance under test. It still takes a reference, which dlclose gives back.
    void* dl = dlopen(ZYLPROCESSING_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(dl, nullptr);
    // The internal handlers must stay out of the dynamic symbol table; the host needs just the
    // AELI record.
    for (const char* hidden : {"Create", "Capture_Process", "Capture_Command"})
        EXPECT_EQ(dlsym(dl, hidden), nullptr) << hidden;
    EXPECT_NE(dlsym(dl, "AELI"), nullptr);
    dlclose(dl);
}

TEST_F(CaptureEffect, CommandSizesAndStates) {
    int32_t word = 0;
    uint32_t size = 0;
    effect_config_t config{};
    // Rows with -22 pass a code, size or pointer that the command refuses. The last four succeed
    // with no reply at all. The 15 in the parameter rows is one byte less than a 12-byte header
    // with a 4-byte id.
    struct Row {
        const char* what;
        uint32_t code, cmdSize;
        void* data;
        uint32_t replySize;
        void* reply;
        int32_t rc;
    } rows[] = {
        {"unknown code", 15, 0, nullptr, 4, &word, -22},
        {"INIT reply too big", EFFECT_CMD_INIT, 0, nullptr, 8, &word, -22},
        {"INIT no reply", EFFECT_CMD_INIT, 0, nullptr, 4, nullptr, -22},
        {"SET_CONFIG short", EFFECT_CMD_SET_CONFIG, sizeof(config) - 1, &config, 4, &word, -22},
        {"SET_CONFIG no data", EFFECT_CMD_SET_CONFIG, sizeof(config), nullptr, 4, &word, -22},
        {"ENABLE reply 0", EFFECT_CMD_ENABLE, 0, nullptr, 0, &word, -22},
        {"DISABLE reply 2", EFFECT_CMD_DISABLE, 0, nullptr, 2, &word, -22},
        {"SET_PARAM short", EFFECT_CMD_SET_PARAM, 15, &config, 4, &word, -22},
        {"GET_PARAM short reply", EFFECT_CMD_GET_PARAM, 16, &config, 15, &config, -22},
        {"GET_CONFIG reply short", EFFECT_CMD_GET_CONFIG, 0, nullptr, sizeof(config) - 1, &config,
         -22},
        {"RESET needs nothing", EFFECT_CMD_RESET, 0, nullptr, 0, nullptr, 0},
        {"SET_DEVICE needs nothing", EFFECT_CMD_SET_DEVICE, 0, nullptr, 0, nullptr, 0},
        {"SET_VOLUME needs nothing", EFFECT_CMD_SET_VOLUME, 0, nullptr, 0, nullptr, 0},
        {"SET_INPUT_DEVICE needs nothing", EFFECT_CMD_SET_INPUT_DEVICE, 0, nullptr, 0, nullptr, 0},
    };
    for (const Row& r : rows) {
        // Set again for each row, since the command receives a pointer to it and may change it.
        size = r.replySize;
        EXPECT_EQ(fx_->command(r.code, r.cmdSize, r.data, &size, r.reply), r.rc) << r.what;
    }
    // A reply buffer without a size pointer is refused too, which the table cannot express because
    // it always passes one.
    EXPECT_EQ(fx_->command(EFFECT_CMD_INIT, 0, nullptr, nullptr, &word), -22);

    // INIT's configuration comes back through GET_CONFIG.
    size = sizeof(config);
    ASSERT_EQ(fx_->command(EFFECT_CMD_GET_CONFIG, 0, nullptr, &size, &config), 0);
    EXPECT_EQ(config.inputCfg.samplingRate, 48000u);
    EXPECT_EQ(config.outputCfg.samplingRate, 48000u);
    EXPECT_EQ(config.inputCfg.channels, kThreeMics);
    EXPECT_EQ(config.outputCfg.channels, kStereo);
    EXPECT_EQ(config.inputCfg.accessMode, EFFECT_BUFFER_ACCESS_READ);
    EXPECT_EQ(config.outputCfg.accessMode, EFFECT_BUFFER_ACCESS_WRITE);
    EXPECT_EQ(config.inputCfg.mask, 0x1F);

    // ENABLE and DISABLE succeed only as a change of state; repeating the current one gives -38.
    // cmd merges return and reply, so these lines do not pin down which of the two carries it.
    EXPECT_EQ(cmd(EFFECT_CMD_DISABLE), -38);
    EXPECT_EQ(enable(), 0);
    EXPECT_EQ(enable(), -38);
    EXPECT_EQ(cmd(EFFECT_CMD_DISABLE), 0);
    EXPECT_EQ(cmd(EFFECT_CMD_DISABLE), -38);
    // DISABLE must destroy the encoder that ENABLE created.
    EXPECT_EQ(enc::record().liveEncoders, 0);
}

// Feeds one rejected configuration after another to an effect holding a good one, and expects that
// one back unchanged at the end.
TEST_F(CaptureEffect, SetConfigValidatesAndKeepsThePreviousOnError) {
    effect_config_t mismatch = makeConfig(kThreeMics, kStereo);
    mismatch.outputCfg.samplingRate = 44100;
    effect_config_t formats = makeConfig(kThreeMics, kStereo);
    formats.outputCfg.format = AUDIO_FORMAT_PCM_8_24_BIT;
    // Both sides agree on 8.24, so this passes the format comparison and reaches the check for a
    // supported format.
    effect_config_t wide = makeConfig(kThreeMics, kStereo);
    wide.inputCfg.format = wide.outputCfg.format = AUDIO_FORMAT_PCM_8_24_BIT;
    // The mask 0xC0000003 counts as 0 channels although two low bits are set, while 0x80000003
    // below is accepted: the top bits of a mask decide how the rest is read.
    struct Row {
        effect_config_t config;
        const char* message;
    } rows[] = {
        {mismatch, "Sample rate mismatch: 48000 44100"},
        {makeConfig(kThreeMics, kStereo, 44100), "Unsupported sample rate: 44100"},
        {makeConfig(kThreeMics, 0x1), "Unsupported channel count: 1"},
        {makeConfig(kThreeMics, 0xC0000003), "Unsupported channel count: 0"},
        {formats, "Format mismatch: 1 4"},
        {wide, "Unsupported format (only 16-bit supported): 4"},
        {makeConfig(kThreeMics, kStereo, 48000, EFFECT_BUFFER_ACCESS_READ),
         "Invalid access mode: 1"},
    };
    // Differs from INIT's configuration in channels and output access, so the final comparison can
    // tell a kept configuration from a return to the default.
    const effect_config_t good =
        makeConfig(0x80000003, kQuad, 48000, EFFECT_BUFFER_ACCESS_ACCUMULATE);
    ASSERT_EQ(setConfig(good), 0);
    for (const Row& r : rows) {
        LogCapture log(false);
        EXPECT_EQ(setConfig(r.config), -22) << r.message;
        // All rows give the same code, so the message is what shows that the intended check
        // refused the configuration.
        EXPECT_TRUE(log.contains(r.message)) << r.message;
    }
    effect_config_t now{};
    uint32_t size = sizeof(now);
    ASSERT_EQ(fx_->command(EFFECT_CMD_GET_CONFIG, 0, nullptr, &size, &now), 0);
    EXPECT_EQ(memcmp(&now, &good, sizeof(now)), 0);
}

// Follows settings through three stages: stored while inactive, read by the encoder at ENABLE,
// then pushed one at a time while active.
TEST_F(CaptureEffect, SetParameterValuesAndRefusals) {
    // The limits are inclusive: 36 characters for the device uuid and 255 for the other texts. One
    // more is refused.
    EXPECT_EQ(setText(kDeviceUuid, std::string(36, 'u')), 0);
    EXPECT_EQ(setText(kDeviceUuid, std::string(37, 'u')), -22);
    EXPECT_EQ(setText(kWnrMode, std::string(255, 'w')), 0);
    EXPECT_EQ(setText(kFocusMode, std::string(256, 'f')), -22);
    EXPECT_EQ(setText(kFocusValue5, std::string(300, '1')), -22);
    // This id lies one past kWindNoise, the highest one named above.
    EXPECT_EQ(setText(0x1b210, "x"), -22);
    EXPECT_EQ(setText(kFocusMode, "front"), 0);
    EXPECT_EQ(setText(kFocusValue1, "1.5"), 0);
    EXPECT_TRUE(enc::record().runtimeCalls.empty()) << "inactive settings are only stored";

    // The encoder reads what was stored when it is enabled.
    ASSERT_EQ(enable(), 0);
    enc::Record r = enc::record();
    EXPECT_EQ(r.initChannels, 3);
    EXPECT_EQ(r.initFocusMode, "front");
    EXPECT_EQ(r.initWnrMode, std::string(255, 'w'));
    EXPECT_EQ(r.initDeviceUuid, std::string(36, 'u'));

    // While active each setting is pushed with its own flag.
    struct Row {
        int32_t id;
        const char* value;
        uint32_t flag;
    } rows[] = {{kFocusMode, "wide", 1}, {kFocusValue1, "0.25", 2}, {0x1b20b, "2", 4},
                {0x1b20c, "3", 8},       {0x1b20d, "4", 16},        {kFocusValue5, "-5.5", 32},
                {kWnrMode, "strong", 64}};
    for (const Row& row : rows) EXPECT_EQ(setText(row.id, row.value), 0) << row.value;
    // The record is held as a copy, so it has to be fetched again to see the calls just made.
    r = enc::record();
    // Exactly seven means that each setting made one call and that ENABLE made none.
    ASSERT_EQ(r.runtimeCalls.size(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(r.runtimeCalls[i].flags, rows[i].flag);
    // A call carries the whole current set and not just the flagged setting: the last one is
    // flagged for the wnr mode yet still holds the focus mode and values sent before it.
    const enc::RuntimeCall& last = r.runtimeCalls.back();
    EXPECT_EQ(last.focusMode, "wide");
    EXPECT_EQ(last.wnrMode, "strong");
    EXPECT_DOUBLE_EQ(last.focusValues[0], 0.25);
    EXPECT_DOUBLE_EQ(last.focusValues[4], -5.5);

    enc::failRuntimeParameters(true);
    LogCapture log(false);
    // An encoder failure comes back as the parameter's status. The text was converted to a number
    // first, which is why the log shows 7.000000.
    EXPECT_EQ(setText(kFocusValue1, "7"), -22);
    EXPECT_TRUE(log.contains("capture_setparameter(): failed to set focus value=7.000000"));
    EXPECT_EQ(setText(kWnrMode, "off"), -22);
    EXPECT_TRUE(log.contains("capture_setparameter(): failed to set wnr mode=off"));
}

// Sends far more settings than the encoder's record holds, to show that its history is bounded.
TEST_F(CaptureEffect, TheEncoderKeepsOnlyItsLatestSettings) {
    ASSERT_EQ(enable(), 0);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(setText(kFocusValue1, std::to_string(i)), 0);
    enc::Record r = enc::record();
    ASSERT_EQ(r.runtimeCalls.size(), 256u);
    // Values 0 to 2999 were sent and 256 calls are kept, so the oldest one left is 2744.
    EXPECT_DOUBLE_EQ(r.runtimeCalls.front().focusValues[0], 3000 - 256);
    EXPECT_DOUBLE_EQ(r.runtimeCalls.back().focusValues[0], 2999);
}

TEST_F(CaptureEffect, SetParameterCommandsThatLieAboutTheirSizes) {
    // A recognisable pattern that must survive each refusal below, since these commands leave the
    // reply untouched.
    int32_t reply = 0x5A5A5A5A;
    uint32_t replySize = 4;
    // A parameter of 8 bytes: security event, nothing answered.
    std::vector<uint8_t> command(24, 0);
    // The sizes add up, 12 + 8 + 4 = 24, so the command is refused for its parameter size and not
    // for its length.
    effect_param_t header{0, 8, 4};
    memcpy(command.data(), &header, sizeof(header));
    LogCapture log(false);
    EXPECT_EQ(fx_->command(EFFECT_CMD_SET_PARAM, 24, command.data(), &replySize, &reply), -22);
    EXPECT_TRUE(log.contains("0x534e4554 63662938"));
    EXPECT_EQ(reply, 0x5A5A5A5A);

    // A value size past the end of the command (or near 2^32) is refused, not read.
    for (uint32_t vsize : {5u, 0xFFFFFFF0u}) {
        header = {0, 4, vsize};
        memcpy(command.data(), &header, sizeof(header));
        const int32_t id = kFocusMode;
        memcpy(command.data() + 12, &id, 4);
        command.resize(20);
        EXPECT_EQ(fx_->command(EFFECT_CMD_SET_PARAM, 20, command.data(), &replySize, &reply), -22);
    }
    EXPECT_EQ(reply, 0x5A5A5A5A);
}

TEST_F(CaptureEffect, GetParameterAnswersWithinTheReply) {
    std::vector<uint8_t> reply;
    uint32_t size = 0;
    ASSERT_EQ(setText(kDeviceUuid, "0123-abcd"), 0);
    // The room of 80 is 16 bytes of header and id plus the 64 claimed. The reply size then shrinks
    // to what was really written, 16 + 9.
    ASSERT_EQ(getParam(kDeviceUuid, 64, 80, &reply, &size), 0);
    EXPECT_EQ(replyStatus(reply), 0);
    EXPECT_EQ(size, 16u + 9);
    EXPECT_EQ(std::string(reply.begin() + 16, reply.begin() + 25), "0123-abcd");
    {
        // The line names the value size asked for, even when the reply's room is what is short.
        LogCapture log(false);
        // A capacity of 24 leaves 8 bytes for a 9-byte value. The command still returns 0, as the
        // refusal is in the reply's status.
        ASSERT_EQ(getParam(kDeviceUuid, 64, 24, &reply, &size), 0);
        EXPECT_TRUE(
            log.contains("Unable to query device UUID: output buffer too short (64 vs 9 bytes)"));
    }

    // In all rows but the successful wind noise one, the reply size is 16 plus the smaller of the
    // claimed size and the room left: 1000 claimed in a 40-byte reply gives 16 + 24 = 40. Wind
    // noise answers a single byte, so 4 claimed gives 17.
    struct Row {
        const char* what;
        int32_t id;
        uint32_t vsize, capacity;
        int32_t status;
        uint32_t replySize;
    } rows[] = {
        {"uuid claims 8", kDeviceUuid, 8, 80, -22, 24},
        {"uuid room 8 of 64 claimed", kDeviceUuid, 64, 24, -22, 24},
        {"wind noise vsize 0", kWindNoise, 0, 64, -22, 16},
        {"wind noise vsize 4", kWindNoise, 4, 64, 0, 17},
        {"wind noise, no room", kWindNoise, 4, 16, -22, 16},
        {"unknown id", 0x1234, 8, 64, 0, 24},
        {"unknown id claims past the reply", 0x1234, 1000, 40, 0, 40},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(getParam(r.id, r.vsize, r.capacity, &reply, &size), 0) << r.what;
        EXPECT_EQ(replyStatus(reply), r.status) << r.what;
        EXPECT_EQ(size, r.replySize) << r.what;
        uint32_t vsize;
        memcpy(&vsize, reply.data() + 8, 4);
        // The value size in the reply's header, at byte 8, must agree with the reported reply
        // size, or a host reading the header would look past the reply.
        EXPECT_EQ(16 + vsize, size) << r.what;
    }
}

TEST_F(CaptureEffect, WindNoiseLevelComesFromThePendingEvent) {
    std::vector<uint8_t> reply;
    uint32_t size = 0;
    // Asks for one byte and expects exactly that, 16 + 1 = 17, then returns the value byte that
    // follows the header and id.
    auto level = [&] {
        EXPECT_EQ(getParam(kWindNoise, 1, 32, &reply, &size), 0);
        EXPECT_EQ(size, 17u);
        return reply[16];
    };
    EXPECT_EQ(level(), 0);
    // The level is half the raised value, rounded down: 0x51 is 81 and gives 40, which is 0x28,
    // and 9 gives 4.
    enc::raiseWindNoise(0x51);
    EXPECT_EQ(level(), 0x28);
    EXPECT_EQ(level(), 0x28) << "the level persists until a new event";
    enc::raiseWindNoise(9);
    EXPECT_EQ(level(), 4);
}

TEST_F(CaptureEffect, FrameCountLimits) {
    ASSERT_EQ(enable(), 0);
    // Counts from 512 to 1024 are accepted, both ends included, and input and output must agree:
    // 600 against 700 fails although each is in range.
    struct Row {
        size_t in, out;
        int32_t rc;
    } rows[] = {{511, 511, -22}, {1025, 1025, -22}, {512, 512, 0},
                {1024, 1024, 0}, {600, 700, -22},   {600, 600, 0}};
    for (const Row& r : rows) {
        // Sized for INIT's three input and two output channels, since this test sets no
        // configuration.
        std::vector<int16_t> in(r.in * 3), out(r.out * 2);
        audio_buffer_t ib{r.in, {in.data()}}, ob{r.out, {out.data()}};
        EXPECT_EQ(fx_->process(&ib, &ob), r.rc) << r.in << " " << r.out;
    }
    // Covers a buffer without data and a missing output buffer, both with a frame count that is
    // itself valid.
    audio_buffer_t none{512, {nullptr}};
    std::vector<int16_t> buf(512 * 3);
    audio_buffer_t some{512, {buf.data()}};
    EXPECT_EQ(fx_->process(&none, &some), -22);
    EXPECT_EQ(fx_->process(&some, nullptr), -22);
}

TEST_F(CaptureEffect, StreamIsTheEncoderOutputDelayedByTheFifo) {
    struct Case {
        uint32_t inMask, outMask;
        size_t inChannels, outChannels;
    } cases[] = {
        {kThreeMics, kStereo, 3, 2}, {0x80000003, kQuad, 2, 4}, {0x8000003F, kStereo, 6, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inMask);
        // Each case restarts the stream at frame 0 and expects 1024 frames of silence again, so
        // ENABLE has to prime the fifo afresh and leave nothing from the case before.
        ASSERT_EQ(setConfig(makeConfig(c.inMask, c.outMask)), 0);
        ASSERT_EQ(enable(), 0);
        size_t at = 0;
        // Uneven sizes show that samples stay continuous across calls of different lengths. They
        // add up to 6272 frames, below the 9000 where sampleAt starts to repeat.
        for (size_t frames : {512, 1024, 700, 900, 512, 1000, 1024, 600}) {
            auto in = inputFrames(at, frames, c.inChannels);
            // A separate output buffer of exactly its own size.
            std::vector<int16_t> out(frames * c.outChannels, 0x7777);
            ASSERT_EQ(process16(in, out, frames), 0) << at;
            ASSERT_EQ(out, expectedFrames(at, frames, c.inChannels, c.outChannels)) << at;
            at += frames;
        }
        // Without this the next case's ENABLE would be refused, as the effect would still be
        // active.
        ASSERT_EQ(cmd(EFFECT_CMD_DISABLE), 0);
    }
}

TEST_F(CaptureEffect, OutputStaysWithinItsBuffer) {
    // In place the buffer holds the input's frames: it gets the first F x Ci samples of the
    // stream, or the stream and then silence when the input is wider. A separate output gets
    // every output channel. Buffers are exactly their size, so a write past one is caught.
    const Layout cases[] = {
        {"in place, narrower input", 0x80000003, kQuad, 2, 4, true, false},
        {"in place 8.24, narrower input", 0x80000003, kQuad, 2, 4, true, true},
        {"in place, wider input", kThreeMics, kStereo, 3, 2, true, false},
        {"in place 8.24, wider input", kThreeMics, kStereo, 3, 2, true, true},
        {"separate, narrower input", 0x80000003, kQuad, 2, 4, false, false},
        {"separate 8.24, narrower input", 0x80000003, kQuad, 2, 4, false, true},
        {"separate, wider input", kThreeMics, kStereo, 3, 2, false, false},
        {"separate 8.24, wider input", kThreeMics, kStereo, 3, 2, false, true},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the zero output frames that the previous case left set in the encoder.
        enc::reset();
        ASSERT_EQ(setConfig(makeConfig(c.inMask, c.outMask)), 0);
        ASSERT_EQ(enable(), 0);
        // Samples of room per frame in the buffer that receives the output.
        const size_t room = c.inPlace ? c.inChannels : c.outChannels;
        std::vector<int16_t> got;
        size_t at = 0;
        for (size_t frames : {1024, 512, 512, 1024}) {
            ASSERT_EQ(processExact(c, at, frames, &got), 0) << at;
            auto expected = expectedFrames(at, frames, c.inChannels, c.outChannels);
            // For 512 frames in place, 2 channels to 4 cuts 2048 stream samples down to the 1024
            // that fit, while 3 channels to 2 pads 1024 samples with zeros to 1536.
            expected.resize(frames * room, 0);
            ASSERT_EQ(got, expected) << at;
            at += frames;
        }
        // An encoder answering nothing runs the primed frames out; then the call fails and the
        // buffer gets silence.
        enc::setOutputFrames(0);
        int32_t rc = 0;
        // Stops at the first failing call, whose buffer is the one checked below. The cap of four
        // keeps the test finite if no call ever fails.
        for (int call = 0; call < 4 && rc == 0; ++call, at += 512) {
            rc = processExact(c, at, 512, &got);
        }
        EXPECT_EQ(rc, -22);
        EXPECT_EQ(got, std::vector<int16_t>(512 * room, 0));
        ASSERT_EQ(cmd(EFFECT_CMD_DISABLE), 0);
    }
}

// Walks one effect through refusals before ENABLE, during it and while active, and shows that it
// recovers once the cause is gone.
TEST_F(CaptureEffect, RefusalsWhileProcessing) {
    std::vector<int16_t> in(1024 * 3), out(1024 * 2);
    {
        LogCapture log(false);
        EXPECT_EQ(process16(in, out, 1024), -22);
        EXPECT_TRUE(log.contains("Capture_Process(): Not in active state"));
    }
    // An input mask without channels cannot be enabled.
    ASSERT_EQ(setConfig(makeConfig(0, kStereo)), 0);
    EXPECT_EQ(enable(), -22);
    ASSERT_EQ(setConfig(makeConfig(kThreeMics, kStereo)), 0);

    enc::failInit(true);
    {
        LogCapture log(false);
        EXPECT_EQ(enable(), -22);
        EXPECT_TRUE(log.contains("Zyl encoder initialization failed"));
    }
    enc::failInit(false);
    // A failed ENABLE must leave no encoder behind and must leave the effect inactive, or the
    // ENABLE that follows would be refused.
    EXPECT_EQ(enc::record().liveEncoders, 0);
    ASSERT_EQ(enable(), 0);

    // A configuration changed while active must still fit what ENABLE built.
    ASSERT_EQ(setConfig(makeConfig(0x8000FFFF, kStereo)), 0);
    std::vector<int16_t> wideIn(1024 * 16);
    EXPECT_EQ(process16(wideIn, out, 1024), -22);
    ASSERT_EQ(setConfig(makeConfig(kThreeMics, 0x80FFFFFF)), 0);
    std::vector<int16_t> wideOut(1024 * 24);
    EXPECT_EQ(process16(in, wideOut, 1024), -22);
    // Going back to the channels that ENABLE saw makes processing work again without another
    // ENABLE.
    ASSERT_EQ(setConfig(makeConfig(kThreeMics, kStereo)), 0);
    EXPECT_EQ(process16(in, out, 1024), 0);

    enc::failEncode(true);
    {
        LogCapture log(false);
        EXPECT_EQ(process16(in, out, 1024), -22);
        EXPECT_TRUE(log.contains("Capture_Process(): Encode failed"));
    }
    enc::failEncode(false);
}

// An encoder that answers with 6000 frames, when a call takes out 1024, fills the fifo within a
// few calls. The surplus is logged as dropped and the calls must still succeed.
TEST_F(CaptureEffect, EncoderOutputBeyondTheFifoIsDropped) {
    ASSERT_EQ(enable(), 0);
    enc::setOutputFrames(6000);
    LogCapture log(false);
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        auto in = inputFrames(at, 1024, 3);
        std::vector<int16_t> out(1024 * 2);
        ASSERT_EQ(process16(in, out, 1024), 0);
        at += 1024;
    }
    EXPECT_TRUE(log.contains("dropped"));
}

TEST_F(CaptureEffect, NoOutputGivesSilence) {
    // An encoder answering nothing: the primed 1024 frames carry two 512-frame calls, then the
    // stream gets silence and the call fails.
    ASSERT_EQ(setConfig(makeConfig(0x80000003, kStereo)), 0);
    ASSERT_EQ(enable(), 0);
    enc::setOutputFrames(0);
    // The input is not zero, so silence in the output cannot be input that was passed through.
    std::vector<int16_t> in(512 * 2, 5), out(512 * 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(process16(in, out, 512), 0);
    // Overwrites what the earlier calls left, so the zeros checked below must have been written by
    // the failing call.
    out.assign(out.size(), 0x1111);
    EXPECT_EQ(process16(in, out, 512), -22);
    EXPECT_EQ(out, std::vector<int16_t>(512 * 2, 0));
}

TEST_F(CaptureEffect, ReleaseCountsProcessedBuffers) {
    ASSERT_EQ(enable(), 0);
    std::vector<int16_t> in(512 * 3), out(512 * 2);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(process16(in, out, 512), 0);
    // Capturing starts after the process calls, so the log checked holds what release writes.
    LogCapture log(false);
    EXPECT_EQ(fx_->release(), 0);
    // The logged number counts process calls: three calls of 512 frames give 3, not 1536.
    EXPECT_TRUE(log.contains("# of frames processed: 3"));
    // The effect was still enabled, so release itself has to destroy the encoder.
    EXPECT_EQ(enc::record().liveEncoders, 0);
}

}  // namespace
