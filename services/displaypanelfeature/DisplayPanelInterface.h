/*
 * Fixes the binary contract with the panel driver: the argument blocks, the request codes computed
 * from their sizes, and the calls that carry them. The caller opens the device and passes the
 * descriptor to each function, so no state is kept here. A set takes an array of 32-bit values,
 * but apart from the register write only the first value reaches the driver. A get fills a block
 * and hands its contents back through a vector, which stays as it was when the ioctl fails.
 */
#pragma once
// The display-panel driver's requests on "/dev/nuvex_display": one function per request, each
// making exactly one ioctl. Sets return the ioctl's result; gets append what they read.

#include <stdint.h>
#include <sys/ioctl.h>

#include <string>
#include <vector>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace displaypanelfeature {
namespace V1_0 {
namespace implementation {

// Eight bytes, sent by the sets of numbers 1 to 3: setting rail 2 to 42 sends the words {2, 42}.
struct dp_rail_set {
    uint32_t rail;
    uint32_t value;
};
// Goes in with the rail filled and the rest zero, and comes back with the three levels. The field
// order is also the order of the values a caller gets, so the current level is at index 2.
struct dp_rail_get {
    uint32_t rail;
    uint32_t min;
    uint32_t cur;
    uint32_t max;
};
struct dp_panel_id {
    uint32_t value[3];
};
// A field may fill all 32 bytes and then has no terminator, so a reader has to stop at this length
// as well as at a zero.
constexpr size_t kPanelInfoField = 32;
struct dp_panel_info {
    char first[kPanelInfoField];
    char second[kPanelInfoField];
};
// Both words reach the caller in this order, for example 20260101 and then 1234567.
struct dp_serial_number {
    uint32_t date;
    uint32_t precise_time;
};
struct dp_dump_info {
    uint32_t value[5];
};
constexpr uint32_t kRegValues = 64;
// Three header words and up to 64 register values, 268 bytes in all. The whole block is sent
// whatever the count, with the unused values zero.
struct reg_rw {
    uint32_t arg[3];
    uint32_t value[kRegValues];
};
// Here the count follows the array, at byte 256 of 260. It comes from the driver and can exceed
// the array, so the reader limits it to kRegValues before copying.
struct dp_reg_read {
    uint32_t value[kRegValues];
    uint32_t count;
};

// A code packs the direction, the size of the block, the type 'o' (0x6f) and the request number.
// DP_SET_POWER is 0x40086f01: write, 8 bytes, 'o', 1. Adding a field to a block therefore changes
// its code, and the driver would no longer recognize the request.
constexpr unsigned long DP_SET_POWER = _IOW('o', 0x01, dp_rail_set);
constexpr unsigned long DP_GET_POWER = _IOWR('o', 0x02, dp_rail_get);
constexpr unsigned long DP_SET_SEED = _IOW('o', 0x03, uint32_t);
constexpr unsigned long DP_GET_SEED = _IOWR('o', 0x04, uint32_t);
constexpr unsigned long DP_GET_PANEL_ID = _IOWR('o', 0x05, dp_panel_id);
constexpr unsigned long DP_SET_FFL = _IOW('o', 0x06, uint32_t);
constexpr unsigned long DP_GET_FFL = _IOWR('o', 0x07, uint32_t);
constexpr unsigned long DP_SET_AOD = _IOW('o', 0x08, uint32_t);
constexpr unsigned long DP_GET_AOD = _IOWR('o', 0x09, uint32_t);
constexpr unsigned long DP_SET_MAX_BRIGHTNESS = _IOW('o', 0x0a, uint32_t);
constexpr unsigned long DP_GET_MAX_BRIGHTNESS = _IOWR('o', 0x0b, uint32_t);
constexpr unsigned long DP_GET_PANEL_INFO = _IOWR('o', 0x0c, dp_panel_info);
constexpr unsigned long DP_GET_CCD_CHECK = _IOWR('o', 0x0d, uint32_t);
constexpr unsigned long DP_GET_SERIAL_NUMBER = _IOWR('o', 0x0e, dp_serial_number);
constexpr unsigned long DP_SET_HBM = _IOW('o', 0x0f, uint32_t);
constexpr unsigned long DP_GET_HBM = _IOWR('o', 0x10, uint32_t);
constexpr unsigned long DP_SET_DIM_ALPHA = _IOW('o', 0x11, uint32_t);
constexpr unsigned long DP_GET_DIM_ALPHA = _IOWR('o', 0x12, uint32_t);
constexpr unsigned long DP_SET_DIM_DC_ALPHA = _IOW('o', 0x13, uint32_t);
constexpr unsigned long DP_GET_DIM_DC_ALPHA = _IOWR('o', 0x14, uint32_t);
constexpr unsigned long DP_SET_AUDIO_READY = _IOW('o', 0x15, uint32_t);
constexpr unsigned long DP_GET_DUMP_INFO = _IOWR('o', 0x16, dp_dump_info);
constexpr unsigned long DP_GET_DSC = _IOWR('o', 0x17, uint32_t);
constexpr unsigned long DP_SET_POWER_STATUS = _IOW('o', 0x18, uint32_t);
constexpr unsigned long DP_GET_POWER_STATUS = _IOWR('o', 0x19, uint32_t);
// Reached as feature number 19 through SetDisplayPanelRC. Request numbers are not feature numbers:
// this one is 0x1a, which is 26.
constexpr unsigned long DP_SET_REGULATOR_CONTROL = _IOW('o', 0x1a, uint32_t);
constexpr unsigned long DP_SET_CLOSEBL_FLAG = _IOW('o', 0x1b, uint32_t);
constexpr unsigned long DP_GET_CLOSEBL_FLAG = _IOWR('o', 0x1c, uint32_t);
constexpr unsigned long DP_SET_REG = _IOW('o', 0x1d, reg_rw);
constexpr unsigned long DP_GET_REG = _IOWR('o', 0x1e, dp_reg_read);
constexpr unsigned long DP_SET_DIMLAYER_HBM = _IOW('o', 0x1f, uint32_t);
constexpr unsigned long DP_GET_DIMLAYER_HBM = _IOWR('o', 0x20, uint32_t);
constexpr unsigned long DP_SET_DIMLAYER_BL_EN = _IOW('o', 0x21, uint32_t);
constexpr unsigned long DP_GET_DIMLAYER_BL_EN = _IOWR('o', 0x22, uint32_t);
constexpr unsigned long DP_SET_PANEL_BLANK = _IOW('o', 0x23, uint32_t);
constexpr unsigned long DP_SET_SPR = _IOW('o', 0x24, uint32_t);
constexpr unsigned long DP_GET_SPR = _IOWR('o', 0x25, uint32_t);
constexpr unsigned long DP_GET_ROUND_CORNER = _IOWR('o', 0x26, uint32_t);
// Feature number 27 uses this pair, through the functions ending in DOC.
constexpr unsigned long DP_SET_DYNAMIC_OSC_CLOCK = _IOW('o', 0x27, uint32_t);
constexpr unsigned long DP_GET_DYNAMIC_OSC_CLOCK = _IOWR('o', 0x28, uint32_t);

using Values = std::vector<uint32_t>;

// The request for numbers 1 to 3 carries the number as the rail.
int SetDisplayPanelPower(int fd, uint32_t rail, const uint32_t values[], uint32_t count);
// Appends four values, the rail first and then min, cur and max, as in 1, 1700, 1800, 1900.
int GetDisplayPanelPower(int fd, uint32_t rail, Values& values);
// With a count of 3, values[0] alone goes to the driver. The count has to be at least 1, which the
// session checks beforehand.
int SetDisplayPanelSeed(int fd, const uint32_t values[], uint32_t count);
int GetDisplayPanelSeed(int fd, Values& values);
int GetDisplayPanelId(int fd, Values& values);
int SetDisplayPanelFfl(int fd, const uint32_t values[], uint32_t count);
int GetDisplayPanelFfl(int fd, Values& values);
int SetDisplayPanelAod(int fd, const uint32_t values[], uint32_t count);
int GetDisplayPanelAod(int fd, Values& values);
int SetDisplayPanelMaxBrightness(int fd, const uint32_t values[], uint32_t count);
int GetDisplayPanelMaxBrightness(int fd, Values& values);
// Appends two strings, each at most 32 characters long.
int GetDisplayPanelInfo_Str(int fd, std::vector<std::string>& values);
int GetDisplayPanelCCDCheck(int fd, Values& values);
int GetDisplayPanelSerialNumber(int fd, Values& values);
int SetDisplayPanelHBM(int fd, const uint32_t values[], uint32_t count);
int GetDisplayPanelHBM(int fd, Values& values);
int SetDisplayPanelDimAlpha(int fd, const uint32_t values[], uint32_t count);
int GetDisplayPanelDimAlpha(int fd, Values& values);
int SetDisplayPanelDimDCAlpha(int fd, const uint32_t values[], uint32_t count);
int GetDisplayPanelDimDCAlpha(int fd, Values& values);
// The one-value sets below take at least one value; the caller sees to it.
int SetDisplayPanelAudioReady(int fd, const uint32_t values[]);
int GetDisplayPanelDumpInfo(int fd, Values& values);
int GetDisplayPanelDSC(int fd, Values& values);
int SetDisplayPanelPowerStatus(int fd, const uint32_t values[]);
int GetDisplayPanelPowerStatus(int fd, Values& values);
int SetDisplayPanelRC(int fd, const uint32_t values[]);
int SetDisplayPanelCloseBLFlag(int fd, const uint32_t values[]);
int GetDisplayPanelCloseBLFlag(int fd, Values& values);
// Takes 3 to 67 values (the header, then up to 64 register values); -22 otherwise.
int SetDisplayPanelReg(int fd, const uint32_t values[], uint32_t count);
// Appends only as many register values as the block's count says: none for 0, and 64 for a count
// of 1000.
int GetDisplayPanelReg(int fd, Values& values);
int SetDisplayPanelDimlayHBM(int fd, const uint32_t values[]);
int GetDisplayPanelDimlayHBM(int fd, Values& values);
int SetDisplayPanelDimlayerBLEN(int fd, const uint32_t values[]);
int GetDisplayPanelDimlayerBLEN(int fd, Values& values);
int SetDisplayPanelBlank(int fd, const uint32_t values[]);
int SetDisplayPanelSpr(int fd, const uint32_t values[]);
int GetDisplayPanelSpr(int fd, Values& values);
int GetDisplayPanelRoundCorner(int fd, Values& values);
int SetDisplayPanelDOC(int fd, const uint32_t values[]);
int GetDisplayPanelDOC(int fd, Values& values);

}  // namespace implementation
}  // namespace V1_0
}  // namespace displaypanelfeature
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
