// Driver output: control lines, the stop sequence, chip identification and gun-node reads.
#include <gtest/gtest.h>
#include <log/log_capture.h>

#include "haptic_fixture.h"

using namespace haptic_test;

namespace {

// Nothing here runs the normal initialisation, so SetUp fills in the control path that the steps
// open.
class HapticControl : public ::testing::Test {
  protected:
    HapticRoot root_;
    Context ctx_ = newContext();
    void SetUp() override {
        snprintf(ctx_->control.ctl_path, sizeof(ctx_->control.ctl_path), "%s", kControlNode);
    }
    // One control step; the line it wrote.
    std::string step() {
        root_.clearDriver();
        quorix_haptic_control(&ctx_->control);
        return root_.driver();
    }
};

// The written command is cmd with bit 0 set, plus 16 when tp_flag is on: 0xC1 is 193 and becomes
// 209, while 0x40 becomes 65. The counter takes the values 0 to 31 and then starts again, so 32
// steps bring it back to 0 and the next line leaves it at 1.
TEST_F(HapticControl, LineCarriesCounterCommandAndPlayFields) {
    quorix_control& c = ctx_->control;
    c.cmd = 0xC1;
    c.tp_flag = 1;
    c.play = 1;
    c.wavseq = 3;
    c.loop = 15;
    c.gain = 96;
    EXPECT_EQ(step(), "0 209 1 3 15 96");
    c.tp_flag = 0;
    c.cmd = 0x40;
    EXPECT_EQ(step(), "1 65 1 3 15 96");  // bit 0 always set
    for (int i = 2; i < 32; ++i) step();
    EXPECT_EQ(step().substr(0, 2), "0 ");  // the 33rd line
    EXPECT_EQ(c.cnt, 1);
}

// The expected text is two lines run together, "0 1 2 0 0 0" and "0 255 0 0 0 0". Both carry
// counter 0 and gain 0, so the 9 and 50 set beforehand must not show up. The mode is cleared only
// once the node could be opened, which is why it stays 4 after the failed call.
TEST_F(HapticControl, StopSequenceWritesTwoLinesAndBypasses) {
    ctx_->mode.api_mode = 4;
    ctx_->control.cnt = 9;
    ctx_->control.gain = 50;
    nuvex::log::LogCapture cap(false);
    EXPECT_EQ(quorix_haptic_end(ctx_.get()), 0);
    // Two writes on one open node, no terminators.
    EXPECT_EQ(root_.driver(), "0 1 2 0 0 00 255 0 0 0 0");
    EXPECT_EQ(ctx_->mode.api_mode, 0);
    EXPECT_EQ(ctx_->control.cmd, 255);
    EXPECT_TRUE(cap.contains("[QUORIX] [INF] quorix_haptic_end: haptic audio end \n"));

    root_.root().remove(kControlNode);
    ctx_->mode.api_mode = 4;
    EXPECT_EQ(quorix_haptic_end(ctx_.get()), -1);
    EXPECT_TRUE(cap.contains("open dev /sys/class/leds/vibrator/haptic_audio fail"));
    EXPECT_EQ(ctx_->mode.api_mode, 4);
    EXPECT_EQ(quorix_haptic_end(nullptr), -1);

    // A full node fails the write; the line is best effort and the step goes on.
    root_.root().write(kControlNode, "");
    device::FileSizeLimit full;
    EXPECT_LT(quorix_haptic_end(ctx_.get()), 0);
    EXPECT_TRUE(cap.contains("node write error"));
    EXPECT_EQ(quorix_haptic_control(&ctx_->control), 0);
}

// The result stays 13 even when a newline follows, so the read is capped at 13 bytes. Identifier
// 91 limits the gain to 32 and the other accepted ones to 128. A rejected or short text leaves
// gain_max at the 0 set before the call.
TEST_F(HapticControl, ChipIdentification) {
    struct Case {
        std::string text;
        int result;  // > 0: bytes read
        uint8_t gainMax;
    } cases[] = {
        {registerText("91"), 13, 32},
        {registerText("94"), 13, 128},
        {registerText("95"), 13, 128},
        {registerText("96"), 13, 128},
        {registerText("97"), 13, 128},
        {registerText("23"), 13, 128},
        {registerText("24") + "\n", 13, 128},
        {registerText("90"), -1, 0},
        {registerText("9"), -1, 0},
        {"reg[0x00]:", -1, 0},  // too short to reach the identifier
        {"", -1, 0},
    };
    for (const auto& c : cases) {
        root_.root().write(kRegisterNode, c.text);
        ctx_->control.gain_max = 0;
        nuvex::log::LogCapture cap(false);
        int ret = quorix_haptic_chip_check(ctx_.get(), kRegisterNode);
        EXPECT_EQ(ret, c.result) << c.text;
        EXPECT_EQ(ctx_->control.gain_max, c.gainMax) << c.text;
        if (c.result < 0) {
            EXPECT_TRUE(cap.contains("chip check fail, reg_val = 0x")) << c.text;
        }
    }
    nuvex::log::LogCapture cap(false);
    root_.root().remove(kRegisterNode);
    EXPECT_EQ(quorix_haptic_chip_check(ctx_.get(), kRegisterNode), -1);
    EXPECT_TRUE(cap.contains("open dev /sys/class/leds/vibrator/register fail, fd = -1"));
    EXPECT_TRUE(cap.contains("haptic read reg0x00 error, ret = -1"));
}

// The prefix and fourteen digits fill the sixteen bytes exactly, so parsing has to stop at the
// byte count instead of looking for a terminator. The value is not limited to the gun tables: 0x80
// comes back as 128, one past the last of the 128 types.
TEST_F(HapticControl, GunNodesParseOnlyWhatWasRead) {
    struct Case {
        std::string text;
        uint32_t value;
    } cases[] = {
        {"0x7f\n", 0x7f},
        {"0x80", 128},
        {"0xff", 255},
        {"0x", 0},
        {"0x0000000000000a", 10},           // sixteen bytes, no terminator
        {"0x000000000000000000000001", 0},  // only sixteen bytes are read
    };
    for (const auto& c : cases) {
        root_.root().write(kGunTypeNode, c.text);
        uint32_t v = 999;
        EXPECT_GE(quorix_haptic_read_guntype(kGunTypeNode, &v), 0) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // A failed read must leave the output alone, so the caller keeps its earlier value.
    uint32_t v = 5;
    root_.root().remove(kBulletNode);
    EXPECT_EQ(quorix_haptic_read_bulletnum(kBulletNode, &v), -1);
    EXPECT_EQ(v, 5u);
}

// The first step has play 0: it logs nothing but still dumps its play byte. The next two dump 8
// each, giving three bytes in total. The logged counter of 1 belongs to the second step, since the
// silent one had already used 0.
TEST_F(HapticControl, DebugBitsLogPlayingStepsAndDumpPlay) {
    root_.root().mkdirs("/data/quorix");
    ctx_->control.debug = QDBG_CONTROL | QDBG_DUMP_CONTROL;
    nuvex::log::LogCapture cap(false);
    step();
    EXPECT_FALSE(cap.contains("haptic cnt ="));
    ctx_->control.play = 8;
    ctx_->control.gain = 7;
    step();
    step();
    EXPECT_TRUE(
        cap.contains("haptic cnt =  1, cmd =  1, play =  8, wavseq =  0, loop =  0, gain =   7, "
                     "play_flag =  0"));
    EXPECT_EQ(root_.root().read("/data/quorix/haptic_control.pcm"), std::string("\0\x08\x08", 3));

    haptic_play_info info{};
    EXPECT_EQ(quorix_haptic_get_play_info(ctx_.get(), &info), 0);
    EXPECT_EQ(info.play, 8);
    EXPECT_EQ(info.gain, 7);
    EXPECT_EQ(quorix_haptic_get_play_info(nullptr, &info), -1);
    haptic_peak peak{};
    EXPECT_EQ(quorix_haptic_get_peak(nullptr, &peak), -1);
    EXPECT_TRUE(cap.contains("quorix_haptic is null"));
}

}  // namespace
