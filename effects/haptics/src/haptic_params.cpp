// Parameter files, start-up and the per-stage set-up from the chosen mode record.
#include <device/path.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "fixed_point.h"
#include "quorix_haptic.h"
#include "quorix_log.h"

using quorix::le32;

namespace {

// Loads the tuning files, validates the audio format and derives the settings of each processing
// stage from one mode record. quorix_haptic_init checks the hardware, reads both files into the
// context and ends in quorix_update_mediainfo, which stores format and volume and calls
// quorix_update_param. That runs the stage set-up in a fixed order, starting with the choice of
// record that quorix_record_field then reads from. Later format, volume or mode changes enter at
// quorix_update_mediainfo and repeat the set-up from the stored files without reading them again.
constexpr const char* kParamFallback = "/odm/firmware/firmware/quorix_haptic_params.bin";
// Relative on purpose: the audio server runs from "/".
constexpr const char* kGunPath = "odm/firmware/quorix_haptic_gun_params.bin";
constexpr const char* kGunFallback = "odm/firmware/firmware/quorix_haptic_gun_params.bin";

int openDevice(const char* path) { return device::openFile(path, O_RDONLY); }

// One read of up to size bytes; the count read, or -1.
int readOnce(int fd, uint8_t* buf, uint32_t size) {
    // A short read isn't continued; callers compare the count with the full size and refuse the
    // file.
    ssize_t n = read(fd, buf, size);
    // The descriptor is closed here on success and failure alike, so callers must not close it
    // again.
    close(fd);
    return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace

// Fills the buffer with exactly QUORIX_PARAM_FILE_SIZE bytes or returns -1. The fallback is tried
// when the first file can't be opened; a file that opens but is empty or short is refused without
// trying it. Bytes beyond the expected size are not looked at.
static int quorix_read_param(const char* path, uint8_t* buf) {
    int fd = openDevice(path);
    if (fd < 0) {
        QX_LOGE("open /odm/firmware quorix params file failed");
        fd = openDevice(kParamFallback);
        if (fd < 0) {
            QX_LOGE("open /odm/firmware/firmware quorix params file failed");
            return -1;
        }
    }
    int n = readOnce(fd, buf, QUORIX_PARAM_FILE_SIZE);
    if (n <= 0) {
        QX_LOGE("read quorix params file failed");
        return -1;
    }
    if (n != static_cast<int>(QUORIX_PARAM_FILE_SIZE)) {
        QX_LOGE("params bytes is not enough, bytes is %d, request is %d", n,
                static_cast<int>(QUORIX_PARAM_FILE_SIZE));
        return -1;
    }
    return 0;
}

// Works like quorix_read_param, but both locations are fixed instead of coming from the caller.
static int quorix_read_gun_param(uint8_t* buf) {
    int fd = openDevice(kGunPath);
    if (fd < 0) {
        QX_LOGE("open /odm/firmware quorix gun params file failed");
        fd = openDevice(kGunFallback);
        if (fd < 0) {
            QX_LOGE("open /odm/firmware/firmware quorix gun params file failed");
            return -1;
        }
    }
    int n = readOnce(fd, buf, QUORIX_GUN_FILE_SIZE);
    if (n <= 0) {
        QX_LOGE("read quorix gun params file failed");
        return -1;
    }
    if (n != static_cast<int>(QUORIX_GUN_FILE_SIZE)) {
        QX_LOGE("gun params bytes is not enough, bytes is %d, request is %d", n,
                static_cast<int>(QUORIX_GUN_FILE_SIZE));
        return -1;
    }
    return 0;
}

// Opens the node for reading and writing to prove that it is usable, then closes it at once. The
// path is stored after that test, and the control writes open the node again through it.
static int quorix_haptic_node_check(quorix_haptic* ctx, const char* path) {
    int fd = device::openFile(path, O_RDWR, 0, device::Kind::kDriver);
    if (fd < 0) {
        QX_LOGE("open node %s fail, fd = %d", path, fd);
        return -1;
    }
    close(fd);
    snprintf(ctx->control.ctl_path, sizeof(ctx->control.ctl_path), "%s", path);
    return 0;
}

// HapticLib_Create allocates this many bytes and requires the figure to be at least the size of
// quorix_haptic.
int quorix_haptic_get_size(uint32_t* size) {
    if (size == nullptr) {
        QX_LOGE("get size pointer is NULL");
        return -1;
    }
    *size = QUORIX_CONTEXT_SIZE;
    return 0;
}

// The forced mode picks a record; one outside the sixteen has none.
static int quorix_check_cfg_mode(const uint8_t* file) {
    // The forced mode is the 32-bit value at byte 4 of the file. Zero means that none is forced
    // and the mode from the media description applies.
    const int32_t cfgMode = le32(file + 4);
    if (cfgMode < 0 || cfgMode > static_cast<int32_t>(QUORIX_MODE_COUNT)) {
        QX_LOGE("cfg haptic mode %d out of range", cfgMode);
        return -1;
    }
    return 0;
}

// Brings the engine up in order: version, chip, node, files, then the stages. A negative result
// means failure at that step; steps already done, such as the stored paths, stay in place. It can
// be called again on the same context to reload everything.
int quorix_haptic_init(quorix_haptic* ctx, const HapticMediaInfo* media, const char* param_path,
                       const char* reg_path, const char* ctl_path) {
    if (ctx == nullptr) {
        QX_LOGE("quorix haptic is NULL");
        return -1;
    }
    // Stored first because the file check below compares against this copy.
    memcpy(ctx->mode.version, QUORIX_VERSION, sizeof(QUORIX_VERSION));
    QX_LOGI("firmware version:%d.%d.%d.%d", QUORIX_VERSION[3], QUORIX_VERSION[2], QUORIX_VERSION[1],
            QUORIX_VERSION[0]);

    // Success is a positive byte count. This also sets the chip's gain limit afresh, which the
    // stage set-up at the end may then lower.
    int ret = quorix_haptic_chip_check(ctx, reg_path);
    if (ret < 0) {
        QX_LOGE("quorix chip check error, ret = %d", ret);
        return ret;
    }
    QX_LOGI("quorix chip check pass");

    if (quorix_haptic_node_check(ctx, ctl_path) < 0) {
        QX_LOGE("quorix haptic node check error, ret = %d", -1);
        return -1;
    }
    QX_LOGI("quorix node check pass");

    // Both files are read and checked before either is taken, so a refused file never
    // parameterises the stages.
    uint8_t param[QUORIX_PARAM_FILE_SIZE];
    uint8_t gun[QUORIX_GUN_FILE_SIZE];
    if (quorix_read_param(param_path, param) < 0) {
        QX_LOGE("read param [%s] failed", param_path);
        return -1;
    }
    if (quorix_read_gun_param(gun) < 0) {
        QX_LOGE("read  gun param [%s] failed", kGunPath);
        return -1;
    }
    // The file begins with its version, which must equal the built-in one byte for byte; an older
    // or newer file is refused alike. The log prints the highest byte first.
    if (memcmp(param, ctx->mode.version, sizeof(ctx->mode.version)) != 0) {
        QX_LOGE("fw/cfg version is no match, cfg version = %d.%d.%d.%d", param[3], param[2],
                param[1], param[0]);
        QX_LOGE("quorix version check error, ret = %d", -1);
        return -1;
    }
    if (quorix_check_cfg_mode(param) < 0) return -1;
    // From here on the context owns the data, and later set-ups read these copies.
    memcpy(ctx->params, param, sizeof(param));
    memcpy(ctx->gun, gun, sizeof(gun));

    ret = quorix_update_mediainfo(ctx, media);
    if (ret != 0) {
        QX_LOGE("quorix update mediainfo error, ret = %d", ret);
        return ret;
    }
    QX_LOGI("quorix haptic init ok");
    return 0;
}

// States what the engine accepts, independently of the effect layer: 24-bit samples pass here
// although Haptic_setConfig doesn't produce them. Both the level range 0 to 15 and the mode range
// 0 to 16 include their ends.
static int is_supported_media_type(const HapticMediaInfo* m) {
    if (m->bits_per_sample != 16 && m->bits_per_sample != 24 && m->bits_per_sample != 32) {
        QX_LOGE("only 16/24/32 bit data supported. received %u", m->bits_per_sample);
        return -1;
    }
    if (m->signed_flag != 1) {
        QX_LOGE(" only signed data supported. received %u", m->signed_flag);
        return -1;
    }
    if (m->fs != 44100 && m->fs != 48000) {
        QX_LOGE("smaple rate 48K supported. received %u", m->fs);
        return -1;
    }
    if (m->channel != 1 && m->channel != 2) {
        QX_LOGE(" 1 or 2 channel supported. received %u", m->channel);
        return -1;
    }
    if (m->vol_level < 0 || m->vol_level > 15) {
        QX_LOGE("0-15 volume level support, received %u", m->vol_level);
        return -1;
    }
    if (m->mode < 0 || m->mode > static_cast<int32_t>(QUORIX_MODE_COUNT)) {
        QX_LOGE("0-16 haptic mode support, received %d", m->mode);
        return -1;
    }
    return 0;
}

// Copies the media description into the context and sets the stages up again. Returns -1 for a
// null argument, -2 for an unsupported format and otherwise the result of the set-up. The caller
// keeps its own record.
int quorix_update_mediainfo(quorix_haptic* ctx, const HapticMediaInfo* media) {
    if (ctx == nullptr || media == nullptr) {
        QX_LOGE("quorix haptic is NULL");
        return -1;
    }
    // Comes before the first assignment, so an unsupported description leaves the context as it
    // was.
    if (is_supported_media_type(media) != 0) {
        QX_LOGE("media type check error");
        return -2;
    }
    QX_LOGI("media type check pass");
    ctx->media = *media;
    // Must be in place before the set-up below, which picks the gain by this level.
    ctx->agc.vol_level = media->vol_level;
    ctx->agc.vol_ratio = media->vol_ratio;
    ctx->agc.vol_coeff = media->vol_coeff;
    ctx->mode.api_mode = media->mode;
    // Still the mask from the previous set-up; the new one is loaded by quorix_haptic_mode_init
    // further down.
    if (ctx->mode.debug & QDBG_MODE) {
        QX_LOGD("media info bits_per_sample=%d", media->bits_per_sample);
        QX_LOGD("media info vol level=%d", media->vol_level);
        QX_LOGD("media info vol ratio=%d", media->vol_ratio);
        QX_LOGD("media info vol coeff=%d", media->vol_coeff);
        QX_LOGD("media info mode=%d", media->mode);
        QX_LOGD("agc volume level=%d", ctx->agc.vol_level);
        QX_LOGD("agc volume ratio=%d", ctx->agc.vol_ratio);
        QX_LOGD("agc volume coeff=%d", ctx->agc.vol_coeff);
        QX_LOGD("agc gain=%d", ctx->agc.gain);
    }
    int ret = quorix_update_param(ctx);
    if (ret != 0) QX_LOGE("quorix haptic param error");
    return ret;
}

// Reads one 32-bit little-endian field of the selected record. With record_index 2 it skips the
// base and two whole records before adding the offset. The index isn't checked here, so
// quorix_haptic_mode_init must have set it.
int32_t quorix_record_field(const quorix_haptic* ctx, uint32_t offset) {
    return le32(ctx->params + QUORIX_RECORD_BASE +
                static_cast<uint32_t>(ctx->mode.record_index) * QUORIX_RECORD_SIZE + offset);
}

// Chooses the record that the later steps read and loads the debug mask. The choice is checked
// before anything is stored, so a failure keeps the previous one.
int quorix_haptic_mode_init(quorix_haptic* ctx) {
    if (ctx->mode.debug & QDBG_MODE) {
        QX_LOGD("api haptic mode = %d", ctx->mode.api_mode);
        QX_LOGD("cfg haptic mode = %d", le32(ctx->params + 4));
    }
    int32_t mode = le32(ctx->params + 4);
    // A nonzero mode in the file overrides the requested one.
    if (mode == 0) mode = ctx->mode.api_mode;
    // Modes count from 1 and records from 0: mode 3 uses index 2 and mode 16 index 15. Mode 0
    // shares index 0 with mode 1.
    int32_t index = mode > 0 ? mode - 1 : 0;
    if (mode < 0 || index >= static_cast<int32_t>(QUORIX_MODE_COUNT)) return -1;
    ctx->mode.api_mode = mode;
    // Has to precede the next line, whose field lookup uses this index.
    ctx->mode.record_index = index;
    ctx->mode.audio_mode = quorix_record_field(ctx, REC_AUDIO_MODE);
    // Taken from byte 8 of the file, not from the record, so the mask is the same for all modes.
    ctx->mode.debug = static_cast<uint32_t>(le32(ctx->params + 8));
    if (ctx->mode.debug & QDBG_MODE) {
        QX_LOGD("haptic mode = %d", ctx->mode.api_mode);
        QX_LOGD("haptic audio_mode = %d", ctx->mode.audio_mode);
        QX_LOGD("haptic debug = 0x%08x", ctx->mode.debug);
    }
    return 0;
}

// Gives each stage its own copy of the mask. The steps that follow test theirs to decide on
// logging, so this has to run before them.
static int quorix_haptic_debug_init(quorix_haptic* ctx) {
    uint32_t d = ctx->mode.debug;
    ctx->agc.debug = d;
    ctx->butter.debug = d;
    ctx->average.debug = d;
    ctx->peak.debug = d;
    ctx->trigger.debug = d;
    ctx->control.debug = d;
    return 0;
}

static int quorix_haptic_agc_init(quorix_haptic* ctx) {
    quorix_agc& a = ctx->agc;
    a.gain_coeff = quorix_record_field(ctx, REC_GAIN_COEFF);
    // Sixteen consecutive 32-bit gains, one for each volume level; level 15 lies 60 bytes after
    // level 0.
    for (uint32_t i = 0; i < 16; ++i) a.gains[i] = quorix_record_field(ctx, REC_GAIN + 4 * i);
    // The mask keeps the index inside the table even if the level was set without the range check.
    a.gain = a.gains[a.vol_level & 15];
    if (a.debug & QDBG_INIT_PARAMS) {
        QX_LOGD("haptic agc vol level = %d", a.vol_level);
        QX_LOGD("haptic agc vol ratio = %d", a.vol_ratio);
        QX_LOGD("haptic agc vol coeff = %d", a.vol_coeff);
        QX_LOGD("haptic agc gain = %d", a.gain);
        QX_LOGD("haptic agc gain_coeff = %d", a.gain_coeff);
    }
    return 0;
}

// Reads six consecutive 32-bit coefficients, 24 bytes in all. Their order in the file must match
// the member order of quorix_biquad_coeffs.
static quorix_biquad_coeffs readFilter(const quorix_haptic* ctx, uint32_t off) {
    return {quorix_record_field(ctx, off),      quorix_record_field(ctx, off + 4),
            quorix_record_field(ctx, off + 8),  quorix_record_field(ctx, off + 12),
            quorix_record_field(ctx, off + 16), quorix_record_field(ctx, off + 20)};
}

static int quorix_haptic_butter_init(quorix_haptic* ctx) {
    quorix_butter& b = ctx->butter;
    b.set1 = readFilter(ctx, REC_FILTER1);
    b.set2 = readFilter(ctx, REC_FILTER2);
    b.set3 = readFilter(ctx, REC_FILTER3);
    if (b.debug & QDBG_INIT_PARAMS) {
        // Walks the structure as an array, which relies on its six members being adjacent 32-bit
        // integers with b0 first.
        const int32_t* c = &b.set1.b0;
        for (int i = 0; i < 6; ++i) {
            QX_LOGD("haptic butter coeff[%d] = 0x%08x, %8d", i, static_cast<uint32_t>(c[i]), c[i]);
        }
    }
    return 0;
}

static int quorix_haptic_average_init(quorix_haptic* ctx) {
    uint32_t cntMax = static_cast<uint32_t>(quorix_record_field(ctx, REC_CNT_MAX));
    // A window of no samples has no average; the shortest window is one sample.
    ctx->average.cnt_max = cntMax == 0 ? 1 : cntMax;
    if (ctx->average.debug & QDBG_INIT_PARAMS) {
        // Logs the value as it stands in the record, so a zero shows up here although the window
        // is then one sample.
        QX_LOGD("haptic average cnt_max = %8d", static_cast<int32_t>(cntMax));
    }
    return 0;
}

static int quorix_haptic_peak_detect_init(quorix_haptic* ctx) {
    ctx->peak.att_coeff = quorix_record_field(ctx, REC_ATT_COEFF);
    ctx->peak.rel_coeff = quorix_record_field(ctx, REC_REL_COEFF);
    if (ctx->peak.debug & QDBG_INIT_PARAMS) {
        QX_LOGD("haptic peakdetect att_coeff = %8d", ctx->peak.att_coeff);
        QX_LOGD("haptic peakdetect rel_coeff = %8d", ctx->peak.rel_coeff);
    }
    return 0;
}

// Loads the trigger thresholds, wave numbers and gun tables. The counters are cleared as well, so
// a volume or mode change in the middle of playback also restarts them.
static int quorix_haptic_schmidt_init(quorix_haptic* ctx) {
    quorix_trigger& t = ctx->trigger;
    t.trig_mode = quorix_record_field(ctx, REC_TRIG_MODE);
    t.att_thr[0] = quorix_record_field(ctx, REC_ATT_THR);
    t.rel_thr = quorix_record_field(ctx, REC_REL_THR);
    t.multi_lvl = quorix_record_field(ctx, REC_MULTI_LVL);
    for (uint32_t i = 1; i <= 11; ++i) {
        // Entry 0 has its own field above; entries 1 to 11 follow each other from REC_ATT_THR1, so
        // entry 3 lies 8 bytes into that block.
        t.att_thr[i] = quorix_record_field(ctx, REC_ATT_THR1 + 4 * (i - 1));
    }
    t.short_wavseq = quorix_record_field(ctx, REC_SHORT_WAVSEQ);
    t.long_wavseq = quorix_record_field(ctx, REC_LONG_WAVSEQ);
    // Keeps the low 16 bits of the field.
    t.hold_frames = static_cast<uint16_t>(quorix_record_field(ctx, REC_HOLD_FRAMES));
    t.filter_abs_max = quorix_record_field(ctx, REC_FILTER_ABS_MAX);
    t.hf_shield_max = quorix_record_field(ctx, REC_HF_SHIELD_MAX);
    t.frame_lbp_att = quorix_record_field(ctx, REC_FRAME_LBP_ATT);
    // The gun data is one set for all modes, so it comes from the context and not from the record.
    memcpy(t.gun, ctx->gun, sizeof(t.gun));
    t.max_att_cnt = 0;
    t.bp_att_cnt = 0;
    t.gainplus_cnt = 0;
    if (t.debug & QDBG_INIT_PARAMS) {
        QX_LOGD("haptic schmidt trig_mode = %8d", t.trig_mode);
        QX_LOGD("haptic schmidt att_thr = %8d", t.att_thr[0]);
        QX_LOGD("haptic schmidt rel_thr = %8d", t.rel_thr);
        QX_LOGD("haptic schmidt multi_lvl = %8d", t.multi_lvl);
        for (int i = 1; i <= 11; ++i) QX_LOGD("haptic schmidt att_thr%d = %8d", i, t.att_thr[i]);
        QX_LOGD("haptic schmidt short_wavseq = %8d", t.short_wavseq);
        QX_LOGD("haptic schmidt long_wavseq = %8d", t.long_wavseq);
        QX_LOGD("haptic schmidt hold_frames = %8d", t.hold_frames);
        QX_LOGD("haptic schmidt filter_abs_max = %8d", t.filter_abs_max);
        QX_LOGD("haptic schmidt hf_shield_max = %8d", t.hf_shield_max);
        QX_LOGD("haptic schmidt frame_lbp_att = %8d", t.frame_lbp_att);
        QX_LOGD("haptic schmidt wavseq = %d", t.gun[GUN_WAVSEQ + 1]);
        QX_LOGD("haptic schmidt loop = %d", t.gun[GUN_LOOP + 1]);
        QX_LOGD("haptic schmidt gain = %d", t.gun[GUN_GAIN + 1]);
        QX_LOGD("haptic schmidt ftd = %d", t.gun[GUN_FTD + 1]);
        QX_LOGD("haptic schmidt atd = %d", le32(t.gun + GUN_ATD + 4));
    }
    return 0;
}

static int quorix_haptic_control_init(quorix_haptic* ctx) {
    quorix_control& c = ctx->control;
    c.cnt = 0;
    c.cmd = 0;
    uint32_t recordMax = static_cast<uint32_t>(quorix_record_field(ctx, REC_GAIN_MAX));
    // The record can lower the chip's limit but not raise it: with a chip limit of 128, a record
    // value of 100 gives 100 and 200 leaves 128. A negative field reads as a huge unsigned number
    // and leaves the limit alone. The narrowing is lossless because the value is below an 8-bit
    // one.
    if (recordMax < c.gain_max) c.gain_max = static_cast<uint8_t>(recordMax);
    c.tp_flag = static_cast<uint8_t>(quorix_record_field(ctx, REC_TP_FLAG));
    if (c.debug & QDBG_INIT_PARAMS) {
        QX_LOGD("haptic control gain_max = %8d", c.gain_max);
        QX_LOGD("haptic control tp_flag = %8d", c.tp_flag);
    }
    return 0;
}

// Runs the set-up steps from a table. The first two must stay in front: the mode step selects the
// record and the debug step hands out the mask that the others use.
int quorix_update_param(quorix_haptic* ctx) {
    struct Step {
        int (*run)(quorix_haptic*);
        const char* failure;
    };
    static const Step kSteps[] = {
        {quorix_haptic_mode_init, "haptic mode init error"},
        {quorix_haptic_debug_init, "haptic debug init error"},
        {quorix_haptic_agc_init, "haptic agc init error"},
        {quorix_haptic_butter_init, "haptic butter init error"},
        {quorix_haptic_average_init, "haptic average init error"},
        {quorix_haptic_peak_detect_init, "haptic peak detect init error"},
        {quorix_haptic_schmidt_init, "haptic schmidt init error"},
        {quorix_haptic_control_init, "haptic control init error"},
    };
    for (const Step& s : kSteps) {
        int ret = s.run(ctx);
        if (ret != 0) {
            QX_LOGE("%s", s.failure);
            // Stops at the first failure; later stages keep their previous settings.
            return ret;
        }
    }
    return 0;
}

// Zeroes the mode state and everything from agc to the end of the context. Coefficients and volume
// in that range are lost, so the media description has to be sent again before the stages are
// usable.
int quorix_haptic_reset(quorix_haptic* ctx) {
    if (ctx == nullptr) {
        QX_LOGE("quorix haptic is NULL");
        return -1;
    }
    memset(&ctx->mode, 0, sizeof(ctx->mode));
    // The cleared range depends on member order: a field moved behind agc is wiped, while one
    // placed before it survives unless it belongs to mode.
    auto* start = reinterpret_cast<uint8_t*>(&ctx->agc);
    auto* end = reinterpret_cast<uint8_t*>(ctx) + sizeof(*ctx);
    memset(start, 0, static_cast<size_t>(end - start));
    return 0;
}
