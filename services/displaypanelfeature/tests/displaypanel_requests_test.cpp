// Every driver request: its code against the ioctl encoding, its path through the session to
// the simulated driver with the argument layout of its row, and the refusals of what does not
// fit the blocks.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstring>
#include <optional>

#include "DisplayPanelInterface.h"
#include "DisplayPanelSession.h"
#include "Panel.h"

namespace {

using namespace ::vendor::nuvex::hardware::displaypanelfeature::V1_0::implementation;
using ::android::sp;
using Words = std::vector<uint32_t>;

// Views a request block as 32-bit words in host byte order, dropping any bytes after the last full
// word. The empty check keeps memcpy from being given the null pointers an empty vector may
// return.
Words words(const std::vector<uint8_t>& block) {
    Words w(block.size() / 4);
    if (!w.empty()) memcpy(w.data(), block.data(), w.size() * 4);
    return w;
}

// One feature number with the constants the service uses and the same codes written out as
// literals. The literals do not follow the structs, so a changed block size shows up as a
// mismatch.
struct Row {
    uint32_t number;
    unsigned long set, get;  // 0: none
    unsigned long setCode, getCode;
};

// The codes as the driver defines them, beside the service's constants.
const Row kRows[] = {
    {1, DP_SET_POWER, DP_GET_POWER, 0x40086f01, 0xc0106f02},
    {2, DP_SET_POWER, DP_GET_POWER, 0x40086f01, 0xc0106f02},
    {3, DP_SET_POWER, DP_GET_POWER, 0x40086f01, 0xc0106f02},
    {4, DP_SET_SEED, DP_GET_SEED, 0x40046f03, 0xc0046f04},
    {5, 0, DP_GET_PANEL_ID, 0, 0xc00c6f05},
    {6, DP_SET_FFL, DP_GET_FFL, 0x40046f06, 0xc0046f07},
    {7, DP_SET_AOD, DP_GET_AOD, 0x40046f08, 0xc0046f09},
    {8, DP_SET_MAX_BRIGHTNESS, DP_GET_MAX_BRIGHTNESS, 0x40046f0a, 0xc0046f0b},
    {9, 0, DP_GET_PANEL_INFO, 0, 0xc0406f0c},
    {10, 0, DP_GET_CCD_CHECK, 0, 0xc0046f0d},
    {11, 0, DP_GET_SERIAL_NUMBER, 0, 0xc0086f0e},
    {12, DP_SET_HBM, DP_GET_HBM, 0x40046f0f, 0xc0046f10},
    {13, DP_SET_DIM_ALPHA, DP_GET_DIM_ALPHA, 0x40046f11, 0xc0046f12},
    {14, DP_SET_DIM_DC_ALPHA, DP_GET_DIM_DC_ALPHA, 0x40046f13, 0xc0046f14},
    {15, DP_SET_AUDIO_READY, 0, 0x40046f15, 0},
    {16, 0, DP_GET_DUMP_INFO, 0, 0xc0146f16},
    {17, 0, DP_GET_DSC, 0, 0xc0046f17},
    {18, DP_SET_POWER_STATUS, DP_GET_POWER_STATUS, 0x40046f18, 0xc0046f19},
    {19, DP_SET_REGULATOR_CONTROL, 0, 0x40046f1a, 0},
    {20, DP_SET_CLOSEBL_FLAG, DP_GET_CLOSEBL_FLAG, 0x40046f1b, 0xc0046f1c},
    {21, DP_SET_REG, DP_GET_REG, 0x410c6f1d, 0xc1046f1e},
    {22, DP_SET_DIMLAYER_HBM, DP_GET_DIMLAYER_HBM, 0x40046f1f, 0xc0046f20},
    {23, DP_SET_DIMLAYER_BL_EN, DP_GET_DIMLAYER_BL_EN, 0x40046f21, 0xc0046f22},
    {24, DP_SET_PANEL_BLANK, 0, 0x40046f23, 0},
    {25, DP_SET_SPR, DP_GET_SPR, 0x40046f24, 0xc0046f25},
    {26, 0, DP_GET_ROUND_CORNER, 0, 0xc0046f26},
    {27, DP_SET_DYNAMIC_OSC_CLOCK, DP_GET_DYNAMIC_OSC_CLOCK, 0x40046f27, 0xc0046f28},
};

// Takes each code apart with the kernel's own macros. 0xc0106f02 reads as direction 3 (read and
// write), size 0x10 or 16 bytes, type 0x6f or 'o', and number 2.
TEST(DisplayPanelRequests, CodesFollowTheIoctlEncoding) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(r.setCode, r.set);
        EXPECT_EQ(r.getCode, r.get);
        for (unsigned long code : {r.set, r.get}) {
            // A zero marks a direction the feature lacks, and it has no fields to decode.
            if (code == 0) continue;
            EXPECT_EQ('o', _IOC_TYPE(code));
            EXPECT_EQ(code & 0xff, _IOC_NR(code));
        }
        // Sets only write to the driver. Gets go both ways, because the block is also passed in,
        // which is how the rail reaches the driver.
        if (r.set != 0) { EXPECT_EQ(unsigned(_IOC_WRITE), _IOC_DIR(r.set)); }
        if (r.get != 0) { EXPECT_EQ(unsigned(_IOC_READ | _IOC_WRITE), _IOC_DIR(r.get)); }
    }
    // The sizes in plain bytes, for example 268 for DP_SET_REG: 3 header words and 64 values of 4
    // bytes each.
    const std::pair<unsigned long, size_t> sizes[] = {
        {DP_SET_POWER, 8},  {DP_GET_POWER, 16},        {DP_SET_FFL, 4},  {DP_GET_FFL, 4},
        {DP_GET_PANEL_ID, 12}, {DP_GET_PANEL_INFO, 64}, {DP_GET_SERIAL_NUMBER, 8},
        {DP_GET_DUMP_INFO, 20}, {DP_SET_REG, 268},      {DP_GET_REG, 260}};
    for (const auto& [code, size] : sizes) EXPECT_EQ(size, _IOC_SIZE(code)) << std::hex << code;
}

// Sets and then gets every number on one session and one simulated driver. The order within a row
// matters, since the get is expected to return what the set just before it stored.
TEST(DisplayPanelRequests, EveryNumberReachesTheDriverWithItsBlock) {
    PanelDevice panel;
    sp<DisplayPanelSession> session = new DisplayPanelSession();
    ASSERT_GE(session->displayFd, 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.number);
        // The first value differs from row to row, 48 for number 8, so a request sent to the wrong
        // feature cannot pass unnoticed. The other three show which sets pass on more than the
        // first value.
        const uint32_t values[] = {40 + r.number, 1, 0x77, 0x88};
        display_driver::clearRequests();
        int set = session->setDisplayPanelFeatureValue(r.number, values, 4);
        if (r.set == 0) {
            EXPECT_EQ(-1, set);
            EXPECT_TRUE(display_driver::requests().empty());
        } else {
            EXPECT_EQ(0, set);
            ASSERT_EQ(1u, display_driver::requests().size());
            auto req = panel.last();
            EXPECT_EQ(r.set, req.code);
            Words sent = words(req.in);
            if (r.number <= 3) {
                // The rail and then the first value: 41 + 2 - 1 makes {2, 42} for number 2.
                EXPECT_EQ((Words{r.number, 41 + r.number - 1}), sent);
            } else if (r.number == 21) {
                // The full register block of 3 + 64 words. The first value is 40 + 21 = 61, and
                // everything after the four given values has to be zero.
                Words want(67, 0);
                want[0] = 61, want[1] = 1, want[2] = 0x77, want[3] = 0x88;
                EXPECT_EQ(want, sent);
            } else {
                EXPECT_EQ((Words{40 + r.number}), sent);
            }
        }

        display_driver::clearRequests();
        Words got;
        int get = session->getDisplayPanelFeatureValue(r.number, got);
        // Number 9 has a get code, but its answer is strings, so the numeric get refuses it
        // without calling the driver. It is tested after the loop.
        if (r.get == 0 || r.number == 9) {
            EXPECT_EQ(-1, get);
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(display_driver::requests().empty());
            continue;
        }
        EXPECT_EQ(0, get);
        auto req = panel.last();
        EXPECT_EQ(r.get, req.code);
        Words before = words(req.in);
        Words after = words(req.out);
        if (r.number <= 3) {
            EXPECT_EQ((Words{r.number, 0, 0, 0}), before);  // the rail, the rest zero
        } else {
            // The block has to go in fully zeroed, so that no stale memory is passed to the
            // driver.
            EXPECT_EQ(Words(before.size(), 0), before);
        }
        if (r.number == 21) {
            // What the write above left: 1 register value.
            EXPECT_EQ((Words{0x88}), got);
        } else {
            EXPECT_EQ(after, got);
        }
        // Reads back the value just set. Numbers 1 to 3 are checked on the next line because their
        // value sits at index 2, after the rail and the minimum.
        if (r.set != 0 && r.number != 21 && r.number > 3) { EXPECT_EQ((Words{40 + r.number}), got); }
        if (r.number >= 1 && r.number <= 3) { EXPECT_EQ(40 + r.number, got[2]); }
    }
    std::vector<std::string> info;
    EXPECT_EQ(0, session->getDisplayPanelInfo(9, info));
    EXPECT_EQ((std::vector<std::string>{"NVX643A01", "1080x2400 dsc 120hz"}), info);
    // Numbers 5 and 10 have a get of their own, yet the string call takes 9 and nothing else.
    for (uint32_t other : {0u, 5u, 10u, 28u}) {
        std::vector<std::string> none;
        EXPECT_EQ(-1, session->getDisplayPanelInfo(other, none));
        EXPECT_TRUE(none.empty());
    }
}

// Checks which values are logged as well as which are sent, since the two differ: a set given
// three values logs three lines and stores one.
TEST(DisplayPanelRequests, LogsOfSetsAndGets) {
    PanelDevice panel;
    sp<DisplayPanelSession> session = new DisplayPanelSession();
    const uint32_t three[] = {1, 7, 9};
    EXPECT_EQ(0, session->setDisplayPanelFeatureValue(6, three, 3));
    EXPECT_EQ(3u, panel.count("SetDisplayPanelFfl dp_values["));
    // The driver keeps the 1, the first of the three.
    EXPECT_EQ(1u, display_driver::featureValue(6));
    const uint32_t two[] = {3, 4};
    EXPECT_EQ(0, session->setDisplayPanelFeatureValue(24, two, 2));
    // This set is not given the count, so it logs values[0] and knows nothing of the 4.
    EXPECT_EQ(1u, panel.count("SetDisplayPanelBlank panel_blank = 3 "));
    EXPECT_EQ(0u, panel.count("panel_blank = 4"));
    Words got;
    EXPECT_EQ(0, session->getDisplayPanelFeatureValue(5, got));
    EXPECT_EQ(3u, got.size());
    // One log line for each of the three words of the id.
    EXPECT_EQ(3u, panel.count("GetDisplayPanelId [panel_id]= ["));
    got.clear();
    EXPECT_EQ(0, session->getDisplayPanelFeatureValue(1, got));
    // These are the levels of a freshly reset driver, as no set of number 1 has run in this test.
    EXPECT_EQ(1u, panel.count("GetDisplayPanelPower [id min cur max]= [1, 1700, 1800, 1900]"));
    // A header without register values is the shortest write accepted. The block still goes out at
    // its full 67 words, and no value lines are logged.
    const uint32_t reg[] = {0x51, 0, 0};
    display_driver::clearRequests();
    EXPECT_EQ(0, session->setDisplayPanelFeatureValue(21, reg, 3));
    Words want(67, 0);
    want[0] = 0x51;
    EXPECT_EQ(want, words(panel.last().in));
    EXPECT_EQ(0u, panel.count("reg_rw.value["));
    got.clear();
    EXPECT_EQ(0, session->getDisplayPanelFeatureValue(21, got));  // count 0 in the block
    EXPECT_TRUE(got.empty());
}

// Covers the limits on both sides: counts the caller gives, and lengths the driver returns.
TEST(DisplayPanelRequests, WhatDoesNotFitTheBlocksIsRefusedOrBounded) {
    PanelDevice panel;
    sp<DisplayPanelSession> session = new DisplayPanelSession();
    // Longer than the largest count tried, 68, so every count in the table lies within the array.
    const uint32_t many[70] = {1, 2, 3};
    const struct {
        uint32_t number;
        uint32_t count;
        int want;
    } sets[] = {
        {6, 0, -22}, {1, 0, -22}, {15, 0, -22}, {27, 0, -22}, {21, 2, -22}, {21, 68, -22},
        {21, 67, 0}, {10, 0, -1},  {16, 1, -1},  {28, 1, -1},   {0, 1, -1},
    };
    for (const auto& s : sets) {
        SCOPED_TRACE(std::to_string(s.number) + " with " + std::to_string(s.count));
        display_driver::clearRequests();
        EXPECT_EQ(s.want, session->setDisplayPanelFeatureValue(s.number, many, s.count));
        // A refusal has to come before the ioctl, so the driver sees one request for an accepted
        // set and none otherwise.
        EXPECT_EQ(s.want == 0 ? 1u : 0u, display_driver::requests().size());
    }
    // The four rows that expect -1: numbers 10, 16, 28 and 0. The -22 rows are turned away
    // elsewhere and log other text.
    EXPECT_EQ(4u, panel.count("setDisplayPanelFeatureValue default, no choice!"));

    // A register count beyond the array reads the array only.
    std::vector<uint8_t> block(260, 0);
    uint32_t count = 1000;
    // The count lies behind the 64 values, at byte 64 * 4 = 256.
    memcpy(block.data() + 256, &count, 4);
    display_driver::overrideReply(DP_GET_REG, block);
    Words got;
    EXPECT_EQ(0, session->getDisplayPanelFeatureValue(21, got));
    EXPECT_EQ(64u, got.size());

    // Fields without their terminator end with the field.
    display_driver::overrideReply(DP_GET_PANEL_INFO, std::vector<uint8_t>(64, 'x'));
    std::vector<std::string> info;
    EXPECT_EQ(0, session->getDisplayPanelInfo(9, info));
    // Each string stops at 32 characters, and the first one does not run on into the second field.
    EXPECT_EQ((std::vector<std::string>{std::string(32, 'x'), std::string(32, 'x')}), info);
}

// Failed requests have to return -1 and leave the caller's output alone, both when the driver
// refuses and when there is no device to open.
TEST(DisplayPanelRequests, FailingRequestsAndAnAbsentDevice) {
    PanelDevice panel;
    sp<DisplayPanelSession> session = new DisplayPanelSession();
    display_driver::failRequest(0, EIO);
    const uint32_t one[] = {1};
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.number);
        // Gets append, so a vector that already holds a value shows that a failed get neither adds
        // to it nor clears it.
        Words got{7};
        if (r.get != 0 && r.number != 9) {
            EXPECT_EQ(-1, session->getDisplayPanelFeatureValue(r.number, got));
            EXPECT_EQ((Words{7}), got);
        }
        // Number 21 is skipped because a single value is too few for it, and it would give -22
        // without reaching the failing driver.
        if (r.set != 0 && r.number != 21) {
            EXPECT_EQ(-1, session->setDisplayPanelFeatureValue(r.number, one, 1));
        }
    }
    // One line from each of the 23 numeric gets in the table. The failed sets add none, and the
    // string get runs only after this count.
    EXPECT_EQ(23u, panel.count(" ret = -1"));
    // The driver answered no block, and none was read.
    for (const auto& req : display_driver::requests()) EXPECT_TRUE(req.out.empty());
    std::vector<std::string> info{"kept"};
    EXPECT_EQ(-1, session->getDisplayPanelInfo(9, info));
    EXPECT_EQ((std::vector<std::string>{"kept"}), info);
    display_driver::failRequest(0, 0);

    // The first session opened its descriptor before the node went away, so a second session is
    // needed to meet the failing open.
    panel.root.remove(display_driver::kNode);
    sp<DisplayPanelSession> absent = new DisplayPanelSession();
    EXPECT_EQ(-1, absent->displayFd);
    EXPECT_EQ(1u, panel.count("open_device_by_path opening device /dev/nuvex_display fail"));
    Words got;
    // The ioctl is still attempted, on descriptor -1, and fails there. The session has no check of
    // its own for a missing device.
    EXPECT_EQ(-1, absent->getDisplayPanelFeatureValue(6, got));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(-1, absent->setDisplayPanelFeatureValue(6, one, 1));
}

}  // namespace
