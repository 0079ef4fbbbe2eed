// Start-up of the algorithm: chip and node checks, both files, media check, record choice.
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <sys/stat.h>

#include <functional>

#include "haptic_fixture.h"

using namespace haptic_test;

namespace {

// Passes the parameter, register and control paths in that order. Init reads the files behind them
// on each call, so a test can rewrite one and call this again on the same context to see the new
// content taken over or refused.
int initContext(quorix_haptic* ctx, const HapticMediaInfo& media) {
    return quorix_haptic_init(ctx, &media, kParamNode, kRegisterNode, kControlNode);
}

TEST(HapticParams, InitLoadsBothFilesAndSetsUpTheChosenRecord) {
    ModeRecord r = passRecord(480);
    r.trig_mode = 1;
    r.multi_lvl = 5;
    r.gain_max = 100;
    r.tp_flag = 0x101;  // low 8 bits used
    // Bit 16 is set on top of 6, and the trigger is expected to hold just 6, so the upper part of
    // this field is dropped.
    r.hold_frames = 0x10006;
    // The table has an entry for each volume level from 0 to 15, and agc.gain below is expected to
    // pick up this last one.
    r.gain[15] = 7;
    ParamFile p = paramsWith(r);
    // Marks the record that API mode 2 must select: mode n uses record n - 1, so record_index is
    // expected to be 1 and audio_mode 6.
    p.modes[1].audio_mode = 6;
    HapticRoot root(p);

    nuvex::log::LogCapture cap(false);
    auto ctx = newContext();
    ASSERT_EQ(initContext(ctx.get(), defaultMedia(2)), 0);
    EXPECT_TRUE(cap.contains("[QUORIX] [INF] quorix_haptic_init: firmware version:1.1.8.19 \n"));
    EXPECT_TRUE(cap.contains("quorix chip check pass"));
    EXPECT_TRUE(cap.contains("quorix node check pass"));
    EXPECT_TRUE(cap.contains("quorix haptic init ok"));
    EXPECT_EQ(ctx->mode.record_index, 1);
    EXPECT_EQ(ctx->mode.audio_mode, 6);
    EXPECT_EQ(ctx->agc.gain, 7);
    EXPECT_EQ(ctx->average.cnt_max, 480u);
    EXPECT_EQ(ctx->trigger.multi_lvl, 5);
    EXPECT_EQ(ctx->trigger.hold_frames, 6);
    EXPECT_EQ(ctx->control.gain_max, 100);  // chip 0x94 gives 128, the record lowers it
    EXPECT_EQ(ctx->control.tp_flag, 1);
    EXPECT_STREQ(ctx->control.ctl_path, kControlNode);
    EXPECT_STREQ(ctx->control.reg_path, kRegisterNode);
}

// The context is initialised once from a good file and then reused for each bad one. Every case
// therefore checks that a failed init leaves no trace of the refused file in params or in the
// trigger.
TEST(HapticParams, RefusedFilesChangeNothing) {
    HapticRoot root;
    auto ctx = newContext();
    ASSERT_EQ(initContext(ctx.get(), defaultMedia(1)), 0);
    const int32_t trigBefore = ctx->trigger.trig_mode;

    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    ParamFile wrongVersion = paramsWith(passRecord());
    // The version is stored lowest part first: 0x13 is 19, so these bytes print as 2.1.8.19. The
    // differing leading 2 is enough for a refusal.
    wrongVersion.version = {0x13, 0x08, 0x01, 0x02};
    wrongVersion.modes[0].trig_mode = 3;
    ParamFile forcedTooHigh = paramsWith(passRecord());
    // One past the highest mode, 16. The value 0 would not do as a bad case, because it means that
    // no mode is forced.
    forcedTooHigh.cfg_mode = 17;
    ParamFile forcedNegative = paramsWith(passRecord());
    forcedNegative.cfg_mode = -1;
    // One byte less than the 3980 that init asks for, so this tests the exact limit of the length
    // check.
    std::string shortFile = packed(paramsWith(passRecord())).substr(0, 3979);
    Case cases[] = {
        {"version", packed(wrongVersion),
         "[QUORIX] [ERR] quorix_haptic_init: fw/cfg version is no match, cfg version = 2.1.8.19 "
         "\n"},
        {"cfg 17", packed(forcedTooHigh), "cfg haptic mode 17 out of range"},
        {"cfg -1", packed(forcedNegative), "cfg haptic mode -1 out of range"},
        {"short", shortFile, "params bytes is not enough, bytes is 3979, request is 3980"},
        {"empty", "", "read quorix params file failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.root().write(kParamNode, c.file);
        // A new capture for each case keeps a message logged by an earlier case from satisfying
        // this one.
        nuvex::log::LogCapture cap(false);
        EXPECT_EQ(initContext(ctx.get(), defaultMedia(1)), -1);
        EXPECT_TRUE(cap.contains(c.message));
        EXPECT_EQ(ctx->trigger.trig_mode, trigBefore);
        EXPECT_EQ(ctx->params[0], 0x13);
        // Byte 3 is 1 in the good file and 2 in wrongVersion, so this fails if the refused version
        // bytes were copied.
        EXPECT_EQ(ctx->params[3], 0x01);
    }
    nuvex::log::LogCapture cap(false);
    root.root().write(kParamNode, packed(wrongVersion));
    initContext(ctx.get(), defaultMedia(1));
    EXPECT_TRUE(
        cap.contains("[QUORIX] [ERR] quorix_haptic_init: quorix version check error, ret = -1 \n"));
}

TEST(HapticParams, FallbackPathsAndMissingNodes) {
    HapticRoot root;
    auto ctx = newContext();
    {
        // Only the fallback parameter file exists.
        std::string file = root.root().read(kParamNode);
        root.root().remove(kParamNode);
        root.root().write("/odm/firmware/firmware/quorix_haptic_params.bin", file);
        nuvex::log::LogCapture cap(false);
        // A missing first file is logged as an open failure, yet init still succeeds because the
        // fallback path supplies the same content.
        EXPECT_EQ(initContext(ctx.get(), defaultMedia(1)), 0);
        EXPECT_TRUE(cap.contains("open /odm/firmware quorix params file failed"));
        // Removes the whole fallback directory, so that neither path holds a parameter file and
        // init has to fail.
        root.root().remove("/odm/firmware/firmware");
        EXPECT_EQ(initContext(ctx.get(), defaultMedia(1)), -1);
        EXPECT_TRUE(cap.contains("open /odm/firmware/firmware quorix params file failed"));
        EXPECT_TRUE(cap.contains("read param [/odm/firmware/quorix_haptic_params.bin] failed"));
        root.root().write(kParamNode, file);
    }
    {
        // The gun file is named relative to the device's "/", with its own fallback.
        std::string gun = root.root().read("/odm/firmware/quorix_haptic_gun_params.bin");
        root.root().remove("/odm/firmware/quorix_haptic_gun_params.bin");
        nuvex::log::LogCapture cap(false);
        // The fallback directory is still gone from the block above, so both gun paths are missing
        // here. The parameter file was put back, which leaves the gun file as the sole cause of
        // the failure.
        EXPECT_EQ(initContext(ctx.get(), defaultMedia(1)), -1);
        EXPECT_TRUE(cap.contains("open /odm/firmware/firmware quorix gun params file failed"));
        EXPECT_TRUE(
            cap.contains("read  gun param [odm/firmware/quorix_haptic_gun_params.bin] failed"));
        root.root().write("/odm/firmware/firmware/quorix_haptic_gun_params.bin", gun);
        EXPECT_EQ(initContext(ctx.get(), defaultMedia(1)), 0);
        // A complete gun file still lies at the fallback path, but init fails all the same: the
        // fallback stands in for a file that cannot be opened, not for one that is too short.
        root.root().write("/odm/firmware/quorix_haptic_gun_params.bin", gun.substr(0, 100));
        EXPECT_EQ(initContext(ctx.get(), defaultMedia(1)), -1);
        EXPECT_TRUE(cap.contains("gun params bytes is not enough, bytes is 100, request is 1536"));
        root.root().write("/odm/firmware/quorix_haptic_gun_params.bin", gun);
    }
    {
        nuvex::log::LogCapture cap(false);
        root.root().remove(kControlNode);
        EXPECT_EQ(initContext(ctx.get(), defaultMedia(1)), -1);
        EXPECT_TRUE(cap.contains("open node /sys/class/leds/vibrator/haptic_audio fail"));
        EXPECT_TRUE(cap.contains("quorix haptic node check error, ret = -1"));
        // The control node comes back before the register node goes, so that the next failure can
        // come only from the chip check.
        root.root().write(kControlNode, "");
        root.root().remove(kRegisterNode);
        EXPECT_EQ(initContext(ctx.get(), defaultMedia(1)), -1);
        EXPECT_TRUE(cap.contains("quorix chip check error, ret = -1"));
    }
}

TEST(HapticParams, ForcedModeOverridesTheApiMode) {
    ParamFile p = paramsWith(passRecord());
    // Forced mode 3 must win over API mode 5. It selects record 2 with audio mode 2, whereas mode
    // 5 would give record 4 with audio mode 4. The forced value is also what api_mode reports
    // afterwards.
    p.cfg_mode = 3;
    for (int i = 0; i < 16; ++i) p.modes[i].audio_mode = i % 8;
    HapticRoot root(p);
    auto ctx = newContext();
    ASSERT_EQ(initContext(ctx.get(), defaultMedia(5)), 0);
    EXPECT_EQ(ctx->mode.record_index, 2);
    EXPECT_EQ(ctx->mode.api_mode, 3);
    EXPECT_EQ(ctx->mode.audio_mode, 2);

    // No forced mode and no API mode: record 1 parameterises, the algorithm is bypassed.
    p.cfg_mode = 0;
    p.debug = QDBG_HANDLE;
    root.setParams(p);
    // Mode 0 has no record of its own, as 0 - 1 would fall before the table, so index 0 is used
    // for the set-up.
    ASSERT_EQ(initContext(ctx.get(), defaultMedia(0)), 0);
    EXPECT_EQ(ctx->mode.record_index, 0);
    nuvex::log::LogCapture cap(false);
    int16_t pcm[8] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    quorix_haptic_handle(ctx.get(), pcm, sizeof(pcm));
    EXPECT_TRUE(cap.contains("haptic algo bypass"));
    // The samples are not zero, so a count still at 0 shows that the bypass leaves before the
    // averaging stage.
    EXPECT_EQ(ctx->average.count, 0u);
}

// Each row spoils one field of an otherwise accepted description, so the message identifies the
// check that refused it. The stored media must keep the values from init, since a refused
// description may not be copied even in part.
TEST(HapticParams, MediaCheckRefusesAndKeepsTheContext) {
    HapticRoot root;
    auto ctx = newContext();
    ASSERT_EQ(initContext(ctx.get(), defaultMedia(1)), 0);
    struct Case {
        HapticMediaInfo media;
        const char* message;
    } cases[] = {
        {{2, 8, 48000, 1, 15, 16, 4, 1}, "only 16/24/32 bit data supported. received 8"},
        {{2, 16, 48000, 0, 15, 16, 4, 1}, " only signed data supported. received 0"},
        {{2, 16, 32000, 1, 15, 16, 4, 1}, "smaple rate 48K supported. received 32000"},
        {{3, 16, 48000, 1, 15, 16, 4, 1}, " 1 or 2 channel supported. received 3"},
        {{2, 16, 48000, 1, 16, 16, 4, 1}, "0-15 volume level support, received 16"},
        {{2, 16, 48000, 1, 15, 16, 4, 17}, "0-16 haptic mode support, received 17"},
    };
    for (const auto& c : cases) {
        nuvex::log::LogCapture cap(false);
        EXPECT_EQ(quorix_update_mediainfo(ctx.get(), &c.media), -2) << c.message;
        EXPECT_TRUE(cap.contains(c.message)) << c.message;
        EXPECT_TRUE(cap.contains("[QUORIX] [ERR] is_supported_media_type: "));
        EXPECT_TRUE(cap.contains("media type check error"));
        EXPECT_EQ(ctx->media.fs, 48000);
        EXPECT_EQ(ctx->media.mode, 1);
    }
    // Takes the accepted ends of several ranges at once: one channel, volume 0 and mode 16, which
    // selects the last record, 15. A rate of 44100 passes as well as 48000.
    HapticMediaInfo ok = {1, 24, 44100, 1, 0, 16, 4, 16};
    EXPECT_EQ(quorix_update_mediainfo(ctx.get(), &ok), 0);
    EXPECT_EQ(ctx->mode.record_index, 15);
}

TEST(HapticParams, ReinitialisationOnlyLowersTheDriveLimitAndGuardsEmptyWindows) {
    ModeRecord r = passRecord(0);  // a window of no samples
    // Higher than both chip limits used here, 32 and 128, so for record 0 the chip alone decides
    // the result.
    r.gain_max = 200;
    ParamFile p = paramsWith(r);
    p.modes[1].gain_max = 64;
    p.modes[2].gain_max = 100;
    p.modes[3].gain_max = -1;
    HapticRoot root(p, GunFile{}, "91");
    auto ctx = newContext();
    ASSERT_EQ(initContext(ctx.get(), defaultMedia(1)), 0);
    EXPECT_EQ(ctx->control.gain_max, 32);  // chip 0x91
    EXPECT_EQ(ctx->average.cnt_max, 1u);
    // A full init reads the chip again and starts from its limit, so the value can rise from 32 to
    // 128. A media update, as in the loop below, does not do this.
    root.root().write(kRegisterNode, registerText("95"));
    ASSERT_EQ(initContext(ctx.get(), defaultMedia(1)), 0);
    EXPECT_EQ(ctx->control.gain_max, 128);
    // The order matters, because each update starts from the limit left by the one before. Record
    // 1 lowers 128 to 64, record 2 asks for 100 and may not raise it, and record 3 holds -1, which
    // is not taken as a limit.
    for (int mode : {2, 3, 4}) {
        HapticMediaInfo m = defaultMedia(mode);
        ASSERT_EQ(quorix_update_mediainfo(ctx.get(), &m), 0);
        EXPECT_EQ(ctx->control.gain_max, 64) << "mode " << mode;
    }
    // The window of one sample averages without dividing by zero.
    int16_t pcm[6] = {100, 0, -200, 0, 300, 0};
    HapticMediaInfo m = defaultMedia(1);
    quorix_update_mediainfo(ctx.get(), &m);
    quorix_haptic_handle(ctx.get(), pcm, sizeof(pcm));
    // This equals the mean magnitude of the samples at even positions, (100 + 200 + 300) / 3 =
    // 200. A signed mean would be 66.
    EXPECT_EQ(ctx->average.main_avg, 200);
}

TEST(HapticParams, DebugBitsLogTheSetUp) {
    ParamFile p = paramsWith(passRecord());
    p.debug = QDBG_INIT_PARAMS | QDBG_MODE;
    HapticRoot root(p);
    auto ctx = newContext();
    ASSERT_EQ(initContext(ctx.get(), defaultMedia(1)), 0);
    // The capture starts after init, so the lines checked below must come from the media update
    // alone.
    nuvex::log::LogCapture cap(false);
    HapticMediaInfo m = defaultMedia(1);
    ASSERT_EQ(quorix_update_mediainfo(ctx.get(), &m), 0);
    for (const char* text :
         {"api haptic mode = 1", "haptic debug = 0x000000c0",
          "haptic butter coeff[0] = 0x00004000,    16384", "haptic average cnt_max =        4",
          "haptic control gain_max =      128", "media info mode=1", "haptic agc gain = 1"}) {
        EXPECT_TRUE(cap.contains(text)) << text;
    }
    // Reset clears the mode and control state but keeps the media description and the loaded file
    // bytes.
    EXPECT_EQ(quorix_haptic_reset(ctx.get()), 0);
    EXPECT_EQ(ctx->mode.api_mode, 0);
    EXPECT_EQ(ctx->control.gain_max, 0);
    EXPECT_EQ(ctx->media.mode, 1);  // media copy and files stay
    EXPECT_EQ(ctx->params[0], 0x13);
    uint32_t size = 0;
    EXPECT_EQ(quorix_haptic_get_size(&size), 0);
    // The reported size is fixed here, so a change that alters it must update this number too.
    EXPECT_EQ(size, 8368u);
    EXPECT_EQ(quorix_haptic_get_size(nullptr), -1);
}

// A link out of the device, or a FIFO, in the place of a node or a file is met as a missing one:
// the call answers at once as it does without it, and the host's file stays as it was.
TEST(HapticParams, NodesAndFilesOutOfTheDeviceAreMissing) {
    device::HostFolder host;
    ASSERT_FALSE(host.dir.empty());
    struct Case {
        const char* name;
        const char* node;
        std::function<int(quorix_haptic*)> call;
        int answer;
        const char* message;
    };
    auto init = [](quorix_haptic* ctx) { return initContext(ctx, defaultMedia(1)); };
    const Case cases[] = {
        {"node check", kControlNode, init, -1,
         "open node /sys/class/leds/vibrator/haptic_audio fail"},
        {"stop", kControlNode, quorix_haptic_end, -1,
         "open dev /sys/class/leds/vibrator/haptic_audio fail"},
        {"parameters", kParamNode, init, -1,
         "read param [/odm/firmware/quorix_haptic_params.bin] failed"},
        {"gun type", kGunTypeNode,
         [](quorix_haptic*) {
             uint32_t v = 0;
             return quorix_haptic_read_guntype(kGunTypeNode, &v);
         },
         -1, "open dev /sys/class/leds/vibrator/gun_type fail"},
        {"dump", "/data/quorix/haptic_control.pcm",
         [](quorix_haptic* ctx) {
             // The dump file is opened only on request, so the case sets its debug bit first. The
             // expected answer is 0, because a dump that cannot be opened does not make the
             // control call fail.
             ctx->control.debug = QDBG_DUMP_CONTROL;
             return quorix_haptic_control(&ctx->control);
         },
         0, "fopen /data/quorix/haptic_control.pcm failed"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ways = host.targets();
        ways.push_back("FIFO");
        for (const std::string& way : ways) {
            SCOPED_TRACE(std::string(c.name) + " " + way);
            // A new device tree for each way, so that a link or FIFO from the previous round is
            // not left in place.
            HapticRoot root;
            std::vector<std::string> fifos;
            if (way == "FIFO") {
                const std::string node = c.node;
                // mkfifo is a plain system call and knows nothing of device paths, so it needs the
                // path as the host sees it.
                fifos.push_back(root.root().host(node));
                ASSERT_TRUE(root.root().remove(node));
                ASSERT_TRUE(root.root().mkdirs(node.substr(0, node.rfind('/'))));
                ASSERT_EQ(0, mkfifo(fifos.back().c_str(), 0666));
            } else {
                ASSERT_TRUE(root.root().link(c.node, way + "/" + host.name));
            }
            auto ctx = newContext();
            // The stop case runs without init, which would otherwise fill in this path.
            snprintf(ctx->control.ctl_path, sizeof(ctx->control.ctl_path), "%s", kControlNode);
            nuvex::log::LogCapture cap(false);
            int answer = 0;
            // Opening a FIFO normally blocks until its other end is opened, so a call that treats
            // it as a regular file could hang. The answer is written through a reference and
            // compared only after this returns.
            EXPECT_TRUE(device::returnsPromptly([&] { answer = c.call(ctx.get()); }, fifos));
            EXPECT_EQ(answer, c.answer);
            EXPECT_TRUE(cap.contains(c.message));
            // Catches a call that follows the link and writes to its target, even if its answer
            // and message are right.
            EXPECT_TRUE(host.untouched());
        }
    }
}

}  // namespace
