/*
 * Declares the state and entry points that turn PCM audio into vibrator play commands.
 * quorix_haptic_handle cuts a buffer into blocks and converts them to 16-bit main, left and right
 * samples, which then pass through gain, filtering and averaging. A finished averaging window
 * feeds the peak followers, and the trigger logic turns their result into the play fields that the
 * control step writes to the driver. Filter history, averages and peaks stay in the context
 * between calls, so consecutive buffers of one stream have to use the same context.
 */
#pragma once
// The haptic algorithm behind the effect: parameter files, signal chain, trigger logic and the
// driver output. Everything lives in one zero-initialised context.

#include <stddef.h>
#include <stdint.h>

// Header plus one record per mode: 12 + 16 * 248 = 3980 bytes, so these constants have to change
// together.
constexpr uint32_t QUORIX_PARAM_FILE_SIZE = 3980;
constexpr uint32_t QUORIX_GUN_FILE_SIZE = 1536;
constexpr uint32_t QUORIX_MODE_COUNT = 16;
constexpr uint32_t QUORIX_RECORD_SIZE = 248;
constexpr uint32_t QUORIX_RECORD_BASE = 12;
constexpr uint32_t QUORIX_BLOCK_FRAMES = 1024;
constexpr uint32_t QUORIX_HISTORY = 10;
constexpr uint32_t QUORIX_GUN_TYPES = 128;
constexpr uint32_t QUORIX_CONTEXT_SIZE = 8368;
constexpr uint8_t QUORIX_VERSION[4] = {0x13, 0x08, 0x01, 0x01};

// Offsets inside a mode record.
enum QuorixRecordField : uint32_t {
    REC_AUDIO_MODE = 0,
    REC_GAIN_COEFF = 4,
    REC_GAIN = 8,
    // Each filter slot spans 24 bytes, the size of the six 32-bit values in quorix_biquad_coeffs:
    // 72 + 24 = 96 and 96 + 24 = 120.
    REC_FILTER1 = 72,
    REC_FILTER2 = 96,
    REC_FILTER3 = 120,
    REC_CNT_MAX = 144,
    REC_ATT_COEFF = 148,
    REC_REL_COEFF = 152,
    REC_TRIG_MODE = 156,
    REC_ATT_THR = 160,
    REC_REL_THR = 164,
    REC_MULTI_LVL = 168,
    // The 44 bytes up to REC_SHORT_WAVSEQ hold eleven thresholds. The first threshold sits apart
    // at 160 with two other fields in between, so att_thr[12] cannot be filled by one contiguous
    // copy.
    REC_ATT_THR1 = 172,
    REC_SHORT_WAVSEQ = 216,
    REC_LONG_WAVSEQ = 220,
    REC_HOLD_FRAMES = 224,
    REC_FILTER_ABS_MAX = 228,
    REC_HF_SHIELD_MAX = 232,
    REC_FRAME_LBP_ATT = 236,
    REC_GAIN_MAX = 240,
    REC_TP_FLAG = 244,
};

// Offsets of the gun file's tables.
enum QuorixGunTable : uint32_t {
    // With 128 types, the spacing gives one byte per type in the first four tables, four bytes in
    // GUN_ATD and two in the last pair, which ends at 1280 + 256 = 1536.
    GUN_WAVSEQ = 0,
    GUN_LOOP = 128,
    GUN_GAIN = 256,
    GUN_FTD = 384,
    GUN_ATD = 512,
    GUN_BULLETMAX = 1024,
    GUN_SHOTBULLET = 1280,
};

// Debug flag bits.
enum : uint32_t {
    QDBG_HANDLE = 1u << 0,
    QDBG_CONTROL = 1u << 1,
    QDBG_BULLET = 1u << 2,
    QDBG_PEAK = 1u << 3,
    QDBG_TEMPMAX = 1u << 4,
    QDBG_INIT_PARAMS = 1u << 6,
    QDBG_MODE = 1u << 7,
    QDBG_DUMP_CONTROL = 1u << 24,
    QDBG_DUMP_PEAK = 1u << 26,
    QDBG_DUMP_AVERAGE = 1u << 27,
    QDBG_DUMP_FILTER = 1u << 28,
    QDBG_DUMP_AGC = 1u << 29,
    QDBG_DUMP_FORMAT = 1u << 30,
    QDBG_DUMP_INPUT = 1u << 31,
};

struct HapticMediaInfo {
    int32_t channel;
    int32_t bits_per_sample;
    int32_t fs;
    int32_t signed_flag;
    int32_t vol_level;
    int32_t vol_ratio;
    int32_t vol_coeff;
    int32_t mode;
};

struct quorix_mode_block {
    uint8_t version[4];
    int32_t api_mode;
    int32_t record_index;
    uint32_t debug;
    int32_t audio_mode;
};

// Gain is a wrapping 32-bit multiply followed by a right shift toward zero: gain 3 with gain_coeff
// 1 turns -1001 into -3003 and then -1501. Volume works the same way, so vol_ratio 16 with
// vol_coeff 4 is unity and ratio 0 is silence.
struct quorix_agc {
    uint32_t debug;
    int32_t vol_level;
    int32_t vol_ratio;
    int32_t vol_coeff;
    int32_t gain;
    int32_t gain_coeff;
    int32_t gains[16];
};

// The factors are fixed point: b0 = 1 << 14 with shift 14 passes a sample unchanged. Only the low
// 16 bits of shift count.
struct quorix_biquad_coeffs {
    int32_t b0, b1, b2, shift, a1, a2;
};

// Outputs are kept here as full 32-bit values, although the sample stored in the block is cut to
// its low 16 bits. Feeding the cut value back would change the filter's response.
struct quorix_biquad_history {
    int32_t x2, x1, y2, y1;
};

// Each channel and cascade stage needs its own history, because left and right share the
// coefficients of set2 and set3. Two signals in one history would corrupt each other's next
// samples.
struct quorix_butter {
    uint32_t debug;
    quorix_biquad_history main;
    quorix_biquad_coeffs set1;
    quorix_biquad_history left1;
    quorix_biquad_history right1;
    quorix_biquad_coeffs set2;
    quorix_biquad_coeffs set3;
    quorix_biquad_history left2;
    quorix_biquad_history left3;
    quorix_biquad_history right2;
    quorix_biquad_history right3;
};

struct quorix_average {
    uint32_t debug;
    uint8_t ready;
    uint32_t cnt_max;
    uint32_t count;
    int64_t main_sum;
    uint16_t main_avg;
    uint16_t frame_max;
    int64_t left_sum;
    uint16_t left_avg;
    int64_t right_sum;
    uint16_t right_avg;
};

// On the rising side each peak moves toward its input by the gap shifted right by att_coeff, so a
// smaller coefficient reacts faster and 0 jumps straight to the input.
struct quorix_peak {
    uint32_t debug;
    uint16_t main_in;
    uint16_t peak;
    int32_t att_coeff;
    int32_t rel_coeff;
    uint16_t left_in;
    uint16_t lpeak;
    uint16_t right_in;
    uint16_t rpeak;
};

// State of the gun detection of multi_lvl 10.
struct quorix_gun_detect {
    uint16_t max_avg;
    uint16_t prev_max;
    uint16_t ref_max;
    uint16_t avg_thr;
    uint16_t counter;
    uint16_t history[QUORIX_HISTORY];
};

struct quorix_trigger {
    uint32_t debug;
    uint16_t peak;
    int16_t rise_state;
    uint16_t held_level;
    int16_t turn_state;
    int16_t armed;
    int16_t pending;
    uint16_t trig_cnt;
    uint16_t hold_frames;
    uint16_t gain_cnt;
    uint16_t max_att_cnt;
    int32_t bp_att_cnt;
    int32_t gainplus_cnt;
    int32_t trig_mode;
    int32_t rel_thr;
    int32_t multi_lvl;
    // The ladder tests index 5 first and index 0 last, as unsigned values, so the first six
    // thresholds have to rise with the index. With g = 128 the gains from top to bottom are 128,
    // 96, 64, 48, 32 and 24.
    int32_t att_thr[12];  // att_thr, att_thr1 .. att_thr11
    int32_t short_wavseq;
    int32_t long_wavseq;
    int32_t h_peak[QUORIX_HISTORY];
    int32_t h_fmax[QUORIX_HISTORY];
    int32_t filter_abs_max;
    int32_t ref_level;
    int32_t h_lpeak[QUORIX_HISTORY];
    int32_t h_rpeak[QUORIX_HISTORY];
    int32_t hf_shield_max;
    int32_t frame_lbp_att;
    uint32_t guntype;
    uint32_t bullet_nr;
    uint32_t match_status;
    int32_t lastguntype;
    int32_t prev_bullets;
    int32_t cur_bullets;
    int32_t gun_active;
    int32_t bullet_diff;
    int32_t trig_num;
    uint8_t gun[QUORIX_GUN_FILE_SIZE];
    quorix_gun_detect gd;
};

struct quorix_control {
    uint32_t debug;
    uint8_t play_flag;
    uint8_t cmd;
    uint8_t cnt;
    uint8_t play;
    uint8_t wavseq;
    uint8_t loop;
    uint8_t gain;
    uint8_t gain_max;
    uint8_t tp_flag;
    char ctl_path[256];
    char reg_path[256];
};

struct quorix_haptic {
    quorix_mode_block mode;
    HapticMediaInfo media;
    uint8_t params[QUORIX_PARAM_FILE_SIZE];
    uint8_t gun[QUORIX_GUN_FILE_SIZE];
    quorix_agc agc;
    quorix_butter butter;
    quorix_average average;
    quorix_peak peak;
    quorix_trigger trigger;
    quorix_control control;
};

// Growing a member past 8368 bytes stops the build here, before a caller that allocates the
// reported size could end up with too little memory.
static_assert(sizeof(quorix_haptic) <= QUORIX_CONTEXT_SIZE, "context outgrew its reported size");

struct haptic_peak {
    uint16_t hit;
    uint16_t drift;
};

struct haptic_play_info {
    uint8_t play;
    uint8_t wavseq;
    uint8_t loop;
    uint8_t gain;
    uint8_t play_flag;
};

constexpr const char* QUORIX_GUN_TYPE_NODE = "/sys/class/leds/vibrator/gun_type";
constexpr const char* QUORIX_BULLET_NR_NODE = "/sys/class/leds/vibrator/bullet_nr";

// Set-up.
int quorix_haptic_get_size(uint32_t* size);
int quorix_haptic_init(quorix_haptic* ctx, const HapticMediaInfo* media, const char* param_path,
                       const char* reg_path, const char* ctl_path);
int quorix_update_mediainfo(quorix_haptic* ctx, const HapticMediaInfo* media);
int quorix_update_param(quorix_haptic* ctx);
int quorix_haptic_mode_init(quorix_haptic* ctx);
int quorix_haptic_reset(quorix_haptic* ctx);
// Field of the chosen mode record.
int32_t quorix_record_field(const quorix_haptic* ctx, uint32_t offset);

// Signal chain.
int quorix_haptic_handle(quorix_haptic* ctx, const void* data, uint32_t length);
int quorix_data_format(quorix_haptic* ctx, const uint8_t* data, uint32_t total, uint32_t* remaining,
                       int16_t* main, uint32_t* frames, int16_t* left, int16_t* right);
int quorix_haptic_algo(quorix_haptic* ctx, int16_t* main, uint32_t frames, int16_t* left,
                       int16_t* right);
int quorix_haptic_agc_process(quorix_agc* agc, int16_t* main, uint32_t n, int16_t* left,
                              int16_t* right);
void quorix_biquad(const quorix_biquad_coeffs& c, quorix_biquad_history& h, int16_t* data,
                   uint32_t n);
int quorix_haptic_butter_process(quorix_butter* b, int16_t* main, uint32_t n, int16_t* left,
                                 int16_t* right, int32_t audio_mode);
int quorix_haptic_average_process(quorix_average* avg, int16_t* main, uint32_t n, int16_t* left,
                                  int16_t* right);
int quorix_haptic_peak_detect_process(quorix_peak* peak);
int quorix_haptic_get_peak(quorix_haptic* ctx, haptic_peak* out);

// Trigger logic.
int quorix_haptic_schmidt_trig(quorix_haptic* ctx);
int quorix_haptic_gun_detect_process(quorix_haptic* ctx);
int quorix_haptic_sustained_trig(quorix_haptic* ctx);

// Control output, driver nodes and diagnostics.
int quorix_haptic_control(quorix_control* ctl);
int quorix_haptic_control_node(quorix_control* ctl);
// Returns -1 for a null context or a node that cannot be opened; api_mode keeps its value in the
// second case.
int quorix_haptic_end(quorix_haptic* ctx);
int quorix_haptic_chip_check(quorix_haptic* ctx, const char* path);
int quorix_haptic_read_reg(const char* path, uint8_t reg, uint8_t* value);
int quorix_haptic_read_guntype(const char* path, uint32_t* value);
int quorix_haptic_read_bulletnum(const char* path, uint32_t* value);
int quorix_haptic_read_match_status(const char* path, uint32_t* value);
int quorix_write_pcm(const char* path, const void* data, size_t length);
int quorix_haptic_get_play_info(quorix_haptic* ctx, haptic_play_info* out);
// Hexadecimal number at the start of text[0..len): digits only as far as bytes were read.
uint32_t quorix_parse_hex(const char* text, size_t len);
