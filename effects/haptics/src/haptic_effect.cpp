// The effect as the audio effect framework sees it: library record, handle, commands, process.
#include <effect_common/channel_count.h>
#include <effect_common/command_checks.h>
#include <hardware/audio_effect.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <new>

#include "fixed_point.h"
#include "quorix_haptic.h"
#include "quorix_log.h"

namespace {

// Presents the haptic engine as an Android audio effect that analyses the stream and passes the
// sound on unchanged. The exported library record leads the framework to HapticLib_Create, which
// builds a HapticHandle and initialises the engine; later calls arrive through the function table
// in that handle. Commands change its configuration, parameters and state, and Haptic_process
// feeds audio to quorix_haptic_handle while the state is active. The handle owns the engine
// context, the media description and the scratch buffer until HapticLib_Release frees them.
constexpr int32_t kEINVAL = -22;
// Negated Linux error numbers, as the effect interface expects. This one answers an enable or
// disable that doesn't fit the current state.
constexpr int32_t kENOSYS = -38;
// Room for 4096 frames of 16-bit stereo or 2048 frames of 32-bit stereo. Haptic_process cuts
// longer buffers into pieces of this size.
constexpr uint32_t kScratchSize = 16384;

// The preferred location; the parameter reader has a second one to try when this can't be opened.
constexpr const char* kParamPath = "/odm/firmware/quorix_haptic_params.bin";
constexpr const char* kRegisterNode = "/sys/class/leds/vibrator/register";
constexpr const char* kControlNode = "/sys/class/leds/vibrator/haptic_audio";

// NONE makes commands fail, which covers a handle still being built or already being released.
// READY accepts commands but leaves the audio unanalysed, and ACTIVE also feeds it to the engine.
enum : uint8_t { STATE_NONE = 0, STATE_READY = 1, STATE_ACTIVE = 2 };

// The first two can be set and the last two can be read; asking for the opposite direction is
// answered with -22.
enum : int32_t { PARAM_MODE = 0, PARAM_VOLUME_RATIO = 1, PARAM_PEAK = 2, PARAM_PLAY_INFO = 3 };

// Used in the descriptor both as the effect type and as the implementation identifier.
const effect_uuid_t kHapticUuid = {
    0x17852d51, 0x161e, 0x11e2, 0x892e, {0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66}};

const effect_descriptor_t kHapticDescriptor = {
    kHapticUuid,
    kHapticUuid,
    EFFECT_CONTROL_API_VERSION,
    // Kept as shipped: 0x288 reads as insert-first, volume-indication and device-indication.
    0x288,
    0,
    1,
    "haptic",
    "quorix",
};

// The framework treats the handle as a pointer to an interface pointer, so itf has to stay the
// first member. The ctx, media and scratch blocks come from calloc and belong to the handle.
struct HapticHandle {
    const effect_interface_s* itf;
    effect_config_t config;
    uint8_t state;
    // Stored and logged on command; the audio path doesn't read it. The same holds for device.
    int32_t audio_mode;
    int32_t device;
    // Linear volume, 1.0 from creation, which Haptic_init turns into a fixed-point ratio.
    float volume;
    quorix_haptic* ctx;
    // The media description last given to the engine. Mode and volume changes edit one field here
    // and send the whole record again, so the other settings carry over.
    HapticMediaInfo* media;
    uint8_t* scratch;
    // Channels times sample bits divided by 8, for example 4 for 16-bit stereo. It turns frame
    // counts into byte counts in Haptic_process.
    uint8_t bytes_per_frame;
};

// One mutex for the whole library, so commands to different handles also wait for each other.
pthread_mutex_t gHapticLock = PTHREAD_MUTEX_INITIALIZER;

// Holds the mutex for the enclosing scope, so the many early returns in Haptic_command all release
// it.
class Lock {
  public:
    Lock() { pthread_mutex_lock(&gHapticLock); }
    ~Lock() { pthread_mutex_unlock(&gHapticLock); }
};

// A byte comparison is valid here because the UUID structure has no padding.
bool isHapticUuid(const effect_uuid_t* uuid) {
    return memcmp(uuid, &kHapticUuid, sizeof(kHapticUuid)) == 0;
}

// Copies bytes instead of storing through an int pointer, since the reply buffer may not be
// aligned.
void putInt(void* reply, int32_t value) { memcpy(reply, &value, sizeof(value)); }


// Also used for a half-built handle: its pointers start as null, and free accepts null. The
// context was constructed inside calloc memory, so it goes back through free, not delete.
void freeHandle(HapticHandle* h) {
    free(h->media);
    free(h->ctx);
    free(h->scratch);
    delete h;
}

}  // namespace

static int32_t Haptic_process(effect_handle_t self, audio_buffer_t* inBuffer,
                              audio_buffer_t* outBuffer);
static int32_t Haptic_command(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize,
                              void* pCmdData, uint32_t* replySize, void* pReplyData);
static int32_t Haptic_getDescriptor(effect_handle_t self, effect_descriptor_t* pDescriptor);

// The last entry would process a reverse stream, which this effect doesn't offer.
static const effect_interface_s gHapticInterface = {Haptic_process, Haptic_command,
                                                    Haptic_getDescriptor, nullptr};

// Checks a configuration, offers it to the engine and then keeps it. Rate, channel mask and format
// must match on both sides because Haptic_process copies bytes across without converting them.
static int Haptic_setConfig(HapticHandle* h, const effect_config_t* config) {
    const buffer_config_t& in = config->inputCfg;
    const buffer_config_t& out = config->outputCfg;
    if (in.samplingRate != out.samplingRate || in.channels != out.channels ||
        in.format != out.format ||
        (out.accessMode != EFFECT_BUFFER_ACCESS_WRITE &&
         out.accessMode != EFFECT_BUFFER_ACCESS_ACCUMULATE)) {
        return kEINVAL;
    }
    int32_t bits;
    if (in.format == AUDIO_FORMAT_PCM_16_BIT) {
        bits = 16;
    } else if (in.format == AUDIO_FORMAT_PCM_32_BIT || in.format == AUDIO_FORMAT_PCM_FLOAT) {
        // Float shares the 32-bit setting because Haptic_process turns each float into a 32-bit
        // fixed-point sample before the engine sees it.
        bits = 32;
    } else {
        QX_LOGE("unsupport format %d", in.format);
        return kEINVAL;
    }
    // Everything is checked before anything is kept, so a refused configuration changes nothing.
    HapticMediaInfo media = *h->media;
    media.fs = static_cast<int32_t>(in.samplingRate);
    // The buffers hold as many samples a frame as the mask names channels; the algorithm takes
    // one or two and refuses the rest.
    media.channel = static_cast<int32_t>(effect_checks::channelCount(in.channels));
    media.bits_per_sample = bits;
    QX_LOGD("audio info: fs=%d, channel=%d, format=%d, bit_per_sample=%d", media.fs, media.channel,
            in.format, bits);
    // The engine applies its own limits here, such as 44100 or 48000 Hz. The record passed in also
    // carries the current volume and mode, so a format change keeps them.
    if (quorix_update_mediainfo(h->ctx, &media) != 0) {
        QX_LOGE("update media info failed");
        return kEINVAL;
    }
    h->config = *config;
    *h->media = media;
    h->bytes_per_frame = static_cast<uint8_t>(media.channel * bits / 8);
    return 0;
}

static void Haptic_getConfig(HapticHandle* h, effect_config_t* config) { *config = h->config; }

// Puts the handle back to 48 kHz 16-bit stereo with mode 0 and restarts the engine, which checks
// the chip and node and reads both parameter files again. It runs at creation and on each
// EFFECT_CMD_INIT.
static int Haptic_init(HapticHandle* h) {
    // Starts from the stored configuration, so buffer fields not assigned below keep their values.
    effect_config_t config = h->config;
    for (buffer_config_t* b : {&config.inputCfg, &config.outputCfg}) {
        b->samplingRate = 48000;
        b->channels = AUDIO_CHANNEL_OUT_STEREO;
        b->bufferProvider = {nullptr, nullptr, nullptr};
        b->format = AUDIO_FORMAT_PCM_16_BIT;
        b->mask = EFFECT_CONFIG_ALL;
    }
    config.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    config.outputCfg.accessMode = EFFECT_BUFFER_ACCESS_ACCUMULATE;
    h->config = config;

    // Four fractional bits: a volume of 1.0 becomes 1.0 * 16 = 16, which stands for unity.
    const int32_t volCoeff = 4;
    *h->media = {2,        16,
                 48000,    1,
                 15,       static_cast<int32_t>(static_cast<uint32_t>(h->volume * (1 << volCoeff))),
                 volCoeff, 0};
    // Sets the frame size and the stored configuration. At creation the parameter files aren't
    // loaded yet; quorix_haptic_init below loads them and sends the same media again, and its
    // result decides whether initialisation succeeded.
    Haptic_setConfig(h, &config);
    h->device = 0;
    if (quorix_haptic_init(h->ctx, h->media, kParamPath, kRegisterNode, kControlNode) != 0) {
        QX_LOGE("failed");
        return kEINVAL;
    }
    return 0;
}

static int Haptic_End(HapticHandle* h) {
    if (quorix_haptic_end(h->ctx) != 0) {
        QX_LOGE("failed");
        return kEINVAL;
    }
    return 0;
}

static void Haptic_reset(HapticHandle*) { QX_LOGD("start"); }

// Applies one parameter and returns the status that Haptic_command places in the reply. Values are
// copied out bytewise because their address in the command may not be aligned. Either change goes
// to the engine through quorix_update_mediainfo, which sets up its stages again.
static int Haptic_setParameters(HapticHandle* h, int32_t param, const void* value, uint32_t size) {
    switch (param) {
        case PARAM_MODE: {
            int16_t mode;
            if (size < sizeof(mode)) return kEINVAL;
            memcpy(&mode, value, sizeof(mode));
            // Mode m selects record m; there are sixteen.
            if (mode < 0 || mode > static_cast<int16_t>(QUORIX_MODE_COUNT)) {
                QX_LOGE("unsupported mode %d", mode);
                return kEINVAL;
            }
            // Mode 0 is accepted too and leads to the first record, unless the parameter file
            // forces a mode of its own.
            h->media->mode = mode;
            quorix_update_mediainfo(h->ctx, h->media);
            QX_LOGD("set Mode Done");
            return 0;
        }
        case PARAM_VOLUME_RATIO: {
            int32_t v;
            if (size < sizeof(v)) return kEINVAL;
            memcpy(&v, value, sizeof(v));
            QX_LOGD("set volume ratio=%d", v);
            const int32_t coeff = h->media->vol_coeff;
            // The ratio is the inverse of the value, with 4096 as unity. With coeff 4 the dividend
            // is 65536, so 4096 gives 16 (unchanged volume) and 8192 gives 8. The 64-bit type
            // holds the largest shift, and a coeff outside 0 to 31 gives 0 because such a shift
            // would be undefined.
            const int64_t unity = coeff >= 0 && coeff < 32 ? int64_t{4096} << coeff : 0;
            // Zero is handled apart because it can't be a divisor.
            h->media->vol_ratio = v == 0 ? 0 : quorix::low32(unity / v);
            quorix_update_mediainfo(h->ctx, h->media);
            QX_LOGD("set Volime Done");
            return 0;
        }
        default:
            QX_LOGE("unsupported cmd %d", param);
            return kEINVAL;
    }
}

// Writes the value of a readable parameter; its size, or -22 for an unknown one.
static int Haptic_getParameters(HapticHandle* h, int32_t param, uint32_t* size, void* value) {
    switch (param) {
        case PARAM_PEAK: {
            haptic_peak peak{};
            quorix_haptic_get_peak(h->ctx, &peak);
            // The reply is packed as two 16-bit values, hit first and drift at byte 2.
            memcpy(value, &peak.hit, 2);
            memcpy(static_cast<uint8_t*>(value) + 2, &peak.drift, 2);
            *size = 4;
            return 0;
        }
        case PARAM_PLAY_INFO: {
            haptic_play_info info{};
            quorix_haptic_get_play_info(h->ctx, &info);
            // Collects the fields in a byte array, so the five-byte reply doesn't depend on how
            // the structure is laid out.
            const uint8_t bytes[5] = {info.play, info.wavseq, info.loop, info.gain, info.play_flag};
            memcpy(value, bytes, sizeof(bytes));
            *size = 5;
            return 0;
        }
        default:
            QX_LOGE("unkown cmd");
            *size = 0;
            return kEINVAL;
    }
}

// Must agree with the sizes Haptic_getParameters writes, because the reply buffer is checked
// against this before that method runs. An unknown parameter needs no room, since no value is
// written for it.
static uint32_t valueSizeOf(int32_t param) {
    return param == PARAM_PEAK ? 4 : param == PARAM_PLAY_INFO ? 5 : 0;
}

// Two results travel separately: the return value tells whether the command was well formed and
// allowed, while the reply carries the outcome of the operation. A failed parameter change
// therefore returns 0 here with -22 in the reply.
static int32_t Haptic_command(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize,
                              void* pCmdData, uint32_t* replySize, void* pReplyData) {
    Lock lock;
    auto* h = reinterpret_cast<HapticHandle*>(self);
    QX_LOGD("Haptic_command command %u cmdSize %u", cmdCode, cmdSize);
    if (h == nullptr || h->state == STATE_NONE) return kEINVAL;

    using namespace effect_checks;
    auto replyIs = [&](uint32_t size) { return replyHoldsExactly(pReplyData, replySize, size); };

    switch (cmdCode) {
        case EFFECT_CMD_INIT:
            if (!replyIs(sizeof(int32_t))) return kEINVAL;
            putInt(pReplyData, Haptic_init(h));
            QX_LOGD("EFFECT_CMD_INIT() OK");
            return 0;

        case EFFECT_CMD_SET_CONFIG: {
            if (!holdsExactly(pCmdData, cmdSize, sizeof(effect_config_t)) ||
                !replyIs(sizeof(int32_t))) {
                return kEINVAL;
            }
            // A local copy gives the structure proper alignment, whatever the address of the
            // command data.
            effect_config_t config;
            memcpy(&config, pCmdData, sizeof(config));
            putInt(pReplyData, Haptic_setConfig(h, &config));
            QX_LOGD("EFFECT_CMD_SET_CONFIG() OK");
            return 0;
        }

        case EFFECT_CMD_RESET:
            if (!replyIs(sizeof(int32_t))) return kEINVAL;
            QX_LOGD("EFFECT_CMD_RESET() start");
            Haptic_reset(h);
            QX_LOGD("EFFECT_CMD_RESET() OK");
            return 0;

        case EFFECT_CMD_ENABLE:
            if (!replyIs(sizeof(int32_t))) return kEINVAL;
            // Enabling twice is refused with -38 and leaves the reply unwritten.
            if (h->state != STATE_READY) return kENOSYS;
            h->state = STATE_ACTIVE;
            putInt(pReplyData, 0);
            QX_LOGD("EFFECT_CMD_ENABLE() OK");
            return 0;

        case EFFECT_CMD_DISABLE:
            if (!replyIs(sizeof(int32_t))) return kEINVAL;
            if (h->state != STATE_ACTIVE) return kENOSYS;
            // The state drops before the stop sequence is written, so audio processed from then on
            // is passed through without analysis.
            h->state = STATE_READY;
            Haptic_End(h);
            putInt(pReplyData, 0);
            QX_LOGD("EFFECT_CMD_DISABLE() OK");
            return 0;

        case EFFECT_CMD_SET_PARAM: {
            // The smallest usable command is the header plus a 32-bit parameter number; the sizes
            // named inside the header are checked once it has been copied.
            if (!holdsAtLeast(pCmdData, cmdSize, sizeof(effect_param_t) + sizeof(int32_t)) ||
                !replyIs(sizeof(int32_t))) {
                return kEINVAL;
            }
            effect_param_t header;
            memcpy(&header, pCmdData, sizeof(header));
            // The parameter and the value must lie inside the command.
            if (header.psize < sizeof(int32_t) || paramRecordSize(header, true) > cmdSize) {
                return kEINVAL;
            }
            const uint8_t* data = static_cast<const uint8_t*>(pCmdData) + sizeof(header);
            int32_t param;
            memcpy(&param, data, sizeof(param));
            putInt(pReplyData, Haptic_setParameters(h, param, data + header.psize, header.vsize));
            QX_LOGD("EFFECT_CMD_SET_PARAM() OK");
            return 0;
        }

        case EFFECT_CMD_GET_PARAM: {
            if (!holdsAtLeast(pCmdData, cmdSize, sizeof(effect_param_t) + sizeof(int32_t)) ||
                !replyHoldsAtLeast(pReplyData, replySize,
                                   sizeof(effect_param_t) + sizeof(int32_t))) {
                return kEINVAL;
            }
            effect_param_t header;
            memcpy(&header, pCmdData, sizeof(header));
            if (header.psize < sizeof(int32_t) || paramRecordSize(header, false) > cmdSize) {
                return kEINVAL;
            }
            const uint8_t* data = static_cast<const uint8_t*>(pCmdData) + sizeof(header);
            int32_t param;
            memcpy(&param, data, sizeof(param));
            // The reply must hold the header, the padded parameter and the value.
            const uint64_t valueAt = sizeof(header) + padded(header.psize);
            // Checked before anything is written. With a four-byte parameter the value starts at
            // 12 + 4 = 16, so the play information needs a 21-byte reply and the peak needs 20.
            if (valueAt + valueSizeOf(param) > *replySize) return kEINVAL;

            auto* reply = static_cast<uint8_t*>(pReplyData);
            memcpy(reply, pCmdData, sizeof(header) + header.psize);
            uint32_t vsize = 0;
            // An unknown parameter is reported through this status with a value size of 0, while
            // the command itself returns 0.
            header.status = Haptic_getParameters(h, param, &vsize, reply + valueAt);
            header.vsize = vsize;
            // The header goes in again because its status and value size are known only after the
            // value has been read.
            memcpy(reply, &header, sizeof(header));
            *replySize = static_cast<uint32_t>(valueAt + vsize);
            int16_t words[2] = {0, 0};
            // The log shows the first four bytes of the value, or zeros when there is none.
            if (vsize >= sizeof(words)) memcpy(words, reply + valueAt, sizeof(words));
            QX_LOGD("EFFECT_CMD_GET_PARAM *pCmdData %d, *replySize %d, *pReplyData %04x %04x",
                    param, *replySize, words[0], words[1]);
            QX_LOGD(" EFFECT_CMD_GET_PARAM() OK");
            return 0;
        }

        case EFFECT_CMD_SET_DEVICE: {
            if (pCmdData == nullptr) {
                QX_LOGE("EFFECT_CMD_SET_DEVICE :cmd data NULL");
                return kEINVAL;
            }
            if (cmdSize < sizeof(int32_t)) {
                QX_LOGE("EFFECT_CMD_SET_DEVICE :cmdSize is issue");
                return kEINVAL;
            }
            const int32_t old = h->device;
            memcpy(&h->device, pCmdData, sizeof(h->device));
            QX_LOGI("EFFECT_CMD_SET_DEVICE :old device %d, new device %d", old, h->device);
            return 0;
        }

        // The two 32-bit volumes are checked for size and then ignored. The ratio used by the
        // engine changes through PARAM_VOLUME_RATIO instead.
        case EFFECT_CMD_SET_VOLUME:
            if (!holdsExactly(pCmdData, cmdSize, 2 * sizeof(uint32_t))) {
                QX_LOGE("EFFECT_CMD_SET_VOLUME :%s",
                        pCmdData != nullptr ? "cmdSize is issue" : "pcmddata is NUll");
                return kEINVAL;
            }
            return 0;

        case EFFECT_CMD_SET_AUDIO_MODE: {
            if (!holdsExactly(pCmdData, cmdSize, sizeof(int32_t))) {
                QX_LOGE("EFFECT_CMD_SET_AUDIO_MODE :cmd data NULL");
                return kEINVAL;
            }
            const int32_t old = h->audio_mode;
            memcpy(&h->audio_mode, pCmdData, sizeof(h->audio_mode));
            QX_LOGI("EFFECT_CMD_SET_AUDIO_MODE :old mode %d, new mode %d", old, h->audio_mode);
            return 0;
        }

        case EFFECT_CMD_GET_CONFIG:
            if (!replyIs(sizeof(effect_config_t))) return kEINVAL;
            Haptic_getConfig(h, static_cast<effect_config_t*>(pReplyData));
            QX_LOGD("EFFECT_CMD_GET_CONFIG() OK");
            return 0;

        default:
            // Commands not handled above are accepted without effect and leave the reply
            // untouched.
            return 0;
    }
}

// Feeds a copy of the input to the engine when active, then hands the input on as output. Both
// buffers must have the same nonzero frame count. Input and output may be the same buffer, in
// which case nothing is moved; partial overlap is handled too.
static int32_t Haptic_process(effect_handle_t self, audio_buffer_t* inBuffer,
                              audio_buffer_t* outBuffer) {
    auto* h = reinterpret_cast<HapticHandle*>(self);
    if (h == nullptr || inBuffer == nullptr || outBuffer == nullptr || inBuffer->raw == nullptr ||
        outBuffer->raw == nullptr || inBuffer->frameCount == 0 ||
        inBuffer->frameCount != outBuffer->frameCount) {
        return kEINVAL;
    }
    const size_t n = inBuffer->frameCount * h->bytes_per_frame;
    if (h->state == STATE_ACTIVE) {
        const bool isFloat = h->config.inputCfg.format == AUDIO_FORMAT_PCM_FLOAT;
        // The scratch holds 16384 bytes; longer buffers go through it in pieces of whole
        // frames (every frame size divides 16384).
        for (size_t off = 0; off < n; off += kScratchSize) {
            // The last piece may be shorter: 5000 frames of 8 bytes are 40000 bytes and go through
            // as 16384, 16384 and 7232.
            const size_t len = n - off < kScratchSize ? n - off : kScratchSize;
            if (isFloat) {
                for (size_t i = 0; i < len / 4; ++i) {
                    float f;
                    memcpy(&f, inBuffer->u8 + off + 4 * i, sizeof(f));
                    const int32_t s = quorix::float_to_q31(f);
                    memcpy(h->scratch + 4 * i, &s, sizeof(s));
                }
            } else {
                // The engine is given the scratch copy, so nothing it does to that buffer can
                // reach the output.
                memcpy(h->scratch, inBuffer->u8 + off, len);
            }
            // The result isn't used, so a haptic failure doesn't interrupt the sound.
            quorix_haptic_handle(h->ctx, h->scratch, static_cast<uint32_t>(len));
        }
    }
    // Pass-through: the effect only listens, so the output is the input whatever the access mode.
    if (outBuffer->raw != inBuffer->raw) memmove(outBuffer->raw, inBuffer->raw, n);
    return 0;
}

static int32_t Haptic_getDescriptor(effect_handle_t self, effect_descriptor_t* pDescriptor) {
    if (self == nullptr || pDescriptor == nullptr) {
        QX_LOGI(" Haptic_getDescriptor() invalid param");
        return kEINVAL;
    }
    *pDescriptor = kHapticDescriptor;
    return 0;
}

// Builds a handle in stages and publishes it after initialisation has succeeded. Each failure
// frees what was allocated up to that point, returns -22 and leaves pHandle unwritten.
static int32_t HapticLib_Create(const effect_uuid_t* uuid, int32_t sessionId, int32_t ioId,
                                effect_handle_t* pHandle) {
    if (uuid == nullptr || pHandle == nullptr || !isHapticUuid(uuid)) return kEINVAL;

    // The empty braces zero all members, which lets freeHandle run at any later stage.
    auto* h = new (std::nothrow) HapticHandle{};
    if (h == nullptr) {
        QX_LOGE("alloc memory failed!");
        return kEINVAL;
    }
    h->itf = &gHapticInterface;
    h->state = STATE_NONE;
    h->volume = 1.0f;
    h->media = static_cast<HapticMediaInfo*>(calloc(1, sizeof(HapticMediaInfo)));
    uint32_t size = 0;
    // The engine names its own context size; less than the structure itself would leave no room
    // for the construction below.
    if (quorix_haptic_get_size(&size) != 0 || size < sizeof(quorix_haptic)) {
        QX_LOGE("get size failed");
        freeHandle(h);
        return kEINVAL;
    }
    void* mem = calloc(1, size);
    h->scratch = static_cast<uint8_t*>(calloc(1, kScratchSize));
    if (mem == nullptr || h->media == nullptr || h->scratch == nullptr) {
        QX_LOGE("alloc memory failed!");
        // This block isn't attached to the handle yet, so freeHandle wouldn't release it.
        free(mem);
        freeHandle(h);
        return kEINVAL;
    }
    h->ctx = new (mem) quorix_haptic();

    if (Haptic_init(h) != 0) {
        QX_LOGE("Hapticlib_create() init failed");
        freeHandle(h);
        return kEINVAL;
    }
    *pHandle = reinterpret_cast<effect_handle_t>(h);
    // Set last: until now Haptic_command would have refused the handle.
    h->state = STATE_READY;
    QX_LOGD("HapticLib_Create %p", static_cast<void*>(h));
    return 0;
}

static int32_t HapticLib_Release(effect_handle_t handle) {
    QX_LOGD("Haptic_Release %p", static_cast<void*>(handle));
    auto* h = reinterpret_cast<HapticHandle*>(handle);
    if (h == nullptr) return kEINVAL;
    h->state = STATE_NONE;
    // The stop sequence needs the context, so it has to come before the memory is freed. A failed
    // stop doesn't keep the handle alive.
    quorix_haptic_end(h->ctx);
    freeHandle(h);
    return 0;
}

// Answers by UUID without needing an instance, unlike Haptic_getDescriptor.
static int32_t HapticLib_GetDescriptor(const effect_uuid_t* uuid,
                                       effect_descriptor_t* pDescriptor) {
    if (uuid == nullptr || pDescriptor == nullptr) {
        QX_LOGE(" HapticLib_GetDescriptor() called with NULL pointer");
        return kEINVAL;
    }
    if (!isHapticUuid(uuid)) return kEINVAL;
    *pDescriptor = kHapticDescriptor;
    return 0;
}

// The framework looks this record up by symbol name after loading the library, so it needs C
// linkage and default visibility.
extern "C" __attribute__((visibility("default")))
const audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM = {
    AUDIO_EFFECT_LIBRARY_TAG, EFFECT_LIBRARY_API_VERSION, "haptic Library",        "quorix",
    HapticLib_Create,         HapticLib_Release,          HapticLib_GetDescriptor,
};
