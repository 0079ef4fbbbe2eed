// Turns panel reads and writes into single ioctl calls on a descriptor that the caller opened and
// keeps. Setters copy the values into a local block and return the ioctl result as it is; getters
// append what the driver filled in and return 0, or leave the caller's list alone and return the
// negative result. Most of them go through three shared helpers, while requests with a larger
// block have their own code. No state is kept between calls, so nothing here puts them in order or
// guards the descriptor.
#define LOG_TAG "DisplayPanelInterface"

#include "DisplayPanelInterface.h"

#include <errno.h>
#include <log/log.h>
#include <service_common/log_items.h>
#include <string.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace displaypanelfeature {
namespace V1_0 {
namespace implementation {

namespace {

// Prints a value from a callback that receives its index; which indexes are asked for is up to
// logItems.
void logValues(const char* name, const uint32_t values[], uint32_t count) {
    service_common::logItems(ANDROID_LOG_ERROR, LOG_TAG, name, "dp_values", count, [&](size_t i) {
        ALOGE("%s dp_values[%d] = %d ", name, static_cast<int>(i), values[i]);
    });
}

// Sets that log the values given and send the first.
int setLoggingEach(const char* name, int fd, unsigned long code, const uint32_t values[],
                   uint32_t count) {
    // Has to come before values[0] is read, since an empty list has no first element.
    if (count == 0) return -EINVAL;  // nothing to send
    logValues(name, values, count);
    // The driver gets the address of a local copy, so the caller's const array can't be changed
    // through the ioctl.
    uint32_t value = values[0];
    return ioctl(fd, code, &value);
}

// Sets that log and send the first value only.
int setFirst(const char* name, const char* format, int fd, unsigned long code,
             const uint32_t values[]) {
    uint32_t value = values[0];
    // The format is chosen by the setter and has to take the name first and the value second, as
    // "%s audio_ready = %d " does.
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, format, name, value);
    return ioctl(fd, code, &value);
}

// Gets of one value.
int getOne(const char* name, const char* format, int fd, unsigned long code, Values& values) {
    // Starts at zero, so the driver is never handed an undefined value.
    uint32_t value = 0;
    int ret = ioctl(fd, code, &value);
    if (ret < 0) {
        ALOGE("%s ret = %d", name, ret);
        return ret;
    }
    values.push_back(value);
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, format, name, value);
    return 0;
}

}  // namespace

int SetDisplayPanelPower(int fd, uint32_t rail, const uint32_t values[], uint32_t count) {
    if (count == 0) return -EINVAL;
    logValues(__func__, values, count);
    // Only the first value is sent. Rail 2 with the values 5 and 9 sends {2, 5}, and the 9 is at
    // most logged.
    dp_rail_set block = {rail, values[0]};
    // A failed ioctl gives -1 with the reason in errno, while an empty list gives -EINVAL
    // directly, so callers should test for a negative result and not for one code.
    return ioctl(fd, DP_SET_POWER, &block);
}

int GetDisplayPanelPower(int fd, uint32_t rail, Values& values) {
    // The rail is the only input; the other three fields are zero until the driver fills them in.
    dp_rail_get block = {rail, 0, 0, 0};
    int ret = ioctl(fd, DP_GET_POWER, &block);
    if (ret < 0) {
        ALOGE("%s ret = %d", __func__, ret);
        return ret;
    }
    // The order is fixed as rail, min, cur, max, and callers have to pick the values by position.
    // The rail is the one in the block after the call.
    values.insert(values.end(), {block.rail, block.min, block.cur, block.max});
    ALOGE("%s [id min cur max]= [%u, %u, %u, %u]", __func__, block.rail, block.min, block.cur,
          block.max);
    return 0;
}

int SetDisplayPanelSeed(int fd, const uint32_t values[], uint32_t count) {
    // __func__ is passed down so that the shared helper logs under the name of this setter and not
    // its own.
    return setLoggingEach(__func__, fd, DP_SET_SEED, values, count);
}
int GetDisplayPanelSeed(int fd, Values& values) {
    return getOne(__func__, "%s [seed_mode]= [%u]", fd, DP_GET_SEED, values);
}

int GetDisplayPanelId(int fd, Values& values) {
    dp_panel_id block = {};
    int ret = ioctl(fd, DP_GET_PANEL_ID, &block);
    if (ret < 0) {
        ALOGE("%s ret = %d", __func__, ret);
        return ret;
    }
    // Appends each word of the block in array order, so the list grows by the size of the array,
    // whatever the words hold.
    for (uint32_t v : block.value) {
        values.push_back(v);
        ALOGE("%s [panel_id]= [%u]", __func__, v);
    }
    return 0;
}

int SetDisplayPanelFfl(int fd, const uint32_t values[], uint32_t count) {
    return setLoggingEach(__func__, fd, DP_SET_FFL, values, count);
}
int GetDisplayPanelFfl(int fd, Values& values) {
    return getOne(__func__, "%s [ffl_get]= [%u]", fd, DP_GET_FFL, values);
}
int SetDisplayPanelAod(int fd, const uint32_t values[], uint32_t count) {
    return setLoggingEach(__func__, fd, DP_SET_AOD, values, count);
}
int GetDisplayPanelAod(int fd, Values& values) {
    return getOne(__func__, "%s [aod_get]= [%u]", fd, DP_GET_AOD, values);
}
int SetDisplayPanelMaxBrightness(int fd, const uint32_t values[], uint32_t count) {
    return setLoggingEach(__func__, fd, DP_SET_MAX_BRIGHTNESS, values, count);
}
int GetDisplayPanelMaxBrightness(int fd, Values& values) {
    return getOne(__func__, "%s [max_brightness]= [%u]", fd, DP_GET_MAX_BRIGHTNESS, values);
}

int GetDisplayPanelInfo_Str(int fd, std::vector<std::string>& values) {
    // Cleared first, so a field the driver leaves untouched gives an empty string.
    dp_panel_info block = {};
    int ret = ioctl(fd, DP_GET_PANEL_INFO, &block);
    if (ret < 0) {
        ALOGE("%s ret = %d", __func__, ret);
        return ret;
    }
    // A field the driver left without a terminator ends with the field.
    values.emplace_back(block.first, strnlen(block.first, kPanelInfoField));
    // Both strings are appended even when empty, so the second keeps its position in the list.
    values.emplace_back(block.second, strnlen(block.second, kPanelInfoField));
    return 0;
}

int GetDisplayPanelCCDCheck(int fd, Values& values) {
    return getOne(__func__, "%s [dim_alpha]= [%u]", fd, DP_GET_CCD_CHECK, values);
}

int GetDisplayPanelSerialNumber(int fd, Values& values) {
    dp_serial_number block = {};
    int ret = ioctl(fd, DP_GET_SERIAL_NUMBER, &block);
    if (ret < 0) {
        ALOGE("%s ret = %d", __func__, ret);
        return ret;
    }
    // The date comes first and the precise time second; both are appended together or not at all.
    values.insert(values.end(), {block.date, block.precise_time});
    ALOGE("%s [date] = [%u], [precise_time] = [%u]", __func__, block.date, block.precise_time);
    return 0;
}

int SetDisplayPanelHBM(int fd, const uint32_t values[], uint32_t count) {
    return setLoggingEach(__func__, fd, DP_SET_HBM, values, count);
}
int GetDisplayPanelHBM(int fd, Values& values) {
    return getOne(__func__, "%s [HBM_get]= [%u]", fd, DP_GET_HBM, values);
}
int SetDisplayPanelDimAlpha(int fd, const uint32_t values[], uint32_t count) {
    return setLoggingEach(__func__, fd, DP_SET_DIM_ALPHA, values, count);
}
int GetDisplayPanelDimAlpha(int fd, Values& values) {
    return getOne(__func__, "%s [dim_alpha]= [%u]", fd, DP_GET_DIM_ALPHA, values);
}
int SetDisplayPanelDimDCAlpha(int fd, const uint32_t values[], uint32_t count) {
    return setLoggingEach(__func__, fd, DP_SET_DIM_DC_ALPHA, values, count);
}
int GetDisplayPanelDimDCAlpha(int fd, Values& values) {
    return getOne(__func__, "%s [dim_alpha]= [%u]", fd, DP_GET_DIM_DC_ALPHA, values);
}

// Has no count parameter, so at least one value has to be there before the call.
int SetDisplayPanelAudioReady(int fd, const uint32_t values[]) {
    return setFirst(__func__, "%s audio_ready = %d ", fd, DP_SET_AUDIO_READY, values);
}

int GetDisplayPanelDumpInfo(int fd, Values& values) {
    dp_dump_info block = {};
    int ret = ioctl(fd, DP_GET_DUMP_INFO, &block);
    if (ret < 0) {
        ALOGE("%s ret = %d", __func__, ret);
        return ret;
    }
    // Takes the whole array in its own order, so the number of appended values follows the block's
    // definition.
    values.insert(values.end(), std::begin(block.value), std::end(block.value));
    ALOGE("%s [id min cur max]= [%u, %u, %u, %u, %u]", __func__, block.value[0], block.value[1],
          block.value[2], block.value[3], block.value[4]);
    return 0;
}

int GetDisplayPanelDSC(int fd, Values& values) {
    return getOne(__func__, "%s [PANEL_DSC]= [%u]", fd, DP_GET_DSC, values);
}
int SetDisplayPanelPowerStatus(int fd, const uint32_t values[]) {
    return setFirst(__func__, "%s power_status = %d ", fd, DP_SET_POWER_STATUS, values);
}
int GetDisplayPanelPowerStatus(int fd, Values& values) {
    return getOne(__func__, "%s [power_status]= [%u]", fd, DP_GET_POWER_STATUS, values);
}
int SetDisplayPanelRC(int fd, const uint32_t values[]) {
    // Control of the regulator is write-only here: there is no matching getter.
    return setFirst(__func__, "%s regulator_status = %d ", fd, DP_SET_REGULATOR_CONTROL, values);
}
int SetDisplayPanelCloseBLFlag(int fd, const uint32_t values[]) {
    return setFirst(__func__, "%s closebl_flag = %d ", fd, DP_SET_CLOSEBL_FLAG, values);
}
int GetDisplayPanelCloseBLFlag(int fd, Values& values) {
    return getOne(__func__, "%s [closebl_flag]= [%u]", fd, DP_GET_CLOSEBL_FLAG, values);
}

int SetDisplayPanelReg(int fd, const uint32_t values[], uint32_t count) {
    // Three leading values are required and up to kRegValues may follow. The lower bound covers
    // the copy into arg, and the upper one keeps i - 3 inside block.value.
    if (count < 3 || count > 3 + kRegValues) {
        ALOGE("%s count = %u, takes 3 to %u values", __func__, count, 3 + kRegValues);
        return -EINVAL;
    }
    // Slots that get no value stay zero, because the block is cleared first.
    reg_rw block = {};
    memcpy(block.arg, values, sizeof(block.arg));
    // With five values, the first three are the arguments, and values[3] and values[4] go to
    // value[0] and value[1]. With exactly three the loop does nothing, and the block is sent with
    // all its value slots zero.
    for (uint32_t i = 3; i < count; ++i) {
        ALOGE("%s reg_rw.value[%d] = %d ", __func__, i - 3, values[i]);
        block.value[i - 3] = values[i];
    }
    return ioctl(fd, DP_SET_REG, &block);
}

int GetDisplayPanelReg(int fd, Values& values) {
    dp_reg_read block = {};
    int ret = ioctl(fd, DP_GET_REG, &block);
    if (ret < 0) {
        ALOGE("%s ret = %d", __func__, ret);
        return ret;
    }
    // Works on a copy of the driver's count that can be lowered. A count of 0 is a success that
    // appends nothing.
    uint32_t count = block.count;
    if (count > kRegValues) {
        // The array holds no more, whatever the driver says.
        ALOGE("%s count = %u, only %u read", __func__, count, kRegValues);
        count = kRegValues;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Only the register values are appended, not their count; the caller gets that from how
        // much the list has grown.
        values.push_back(block.value[i]);
        ALOGE("%s reg_get[%d] = [%u]", __func__, i, block.value[i]);
    }
    return 0;
}

int SetDisplayPanelDimlayHBM(int fd, const uint32_t values[]) {
    return setFirst(__func__, "%s dimlay_hbm = %d ", fd, DP_SET_DIMLAYER_HBM, values);
}
int GetDisplayPanelDimlayHBM(int fd, Values& values) {
    return getOne(__func__, "%s [dimlay_hbm]= [%u]", fd, DP_GET_DIMLAYER_HBM, values);
}
int SetDisplayPanelDimlayerBLEN(int fd, const uint32_t values[]) {
    return setFirst(__func__, "%s dimlay_bl_en = %d ", fd, DP_SET_DIMLAYER_BL_EN, values);
}
int GetDisplayPanelDimlayerBLEN(int fd, Values& values) {
    return getOne(__func__, "%s [dimlay_bl_en]= [%u]", fd, DP_GET_DIMLAYER_BL_EN, values);
}
// Blanking can be set but not read back through these functions.
int SetDisplayPanelBlank(int fd, const uint32_t values[]) {
    return setFirst(__func__, "%s panel_blank = %d ", fd, DP_SET_PANEL_BLANK, values);
}
int SetDisplayPanelSpr(int fd, const uint32_t values[]) {
    return setFirst(__func__, "%s spr = %d ", fd, DP_SET_SPR, values);
}
int GetDisplayPanelSpr(int fd, Values& values) {
    return getOne(__func__, "%s [spr]= [%u]", fd, DP_GET_SPR, values);
}
// Can only be read; no setter goes with it.
int GetDisplayPanelRoundCorner(int fd, Values& values) {
    return getOne(__func__, "%s [round_corner]= [%u]", fd, DP_GET_ROUND_CORNER, values);
}
int SetDisplayPanelDOC(int fd, const uint32_t values[]) {
    return setFirst(__func__, "%s dynamic_osc_clock = %d ", fd, DP_SET_DYNAMIC_OSC_CLOCK, values);
}
int GetDisplayPanelDOC(int fd, Values& values) {
    // Sends a different request code from the setter above, as each get and set pair here does.
    return getOne(__func__, "%s [dynamic_osc_clock]= [%u]", fd, DP_GET_DYNAMIC_OSC_CLOCK, values);
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace displaypanelfeature
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
