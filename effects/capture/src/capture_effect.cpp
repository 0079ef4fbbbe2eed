// libzylprocessing: spatial-audio capture pre-processing. Multi-microphone 16-bit PCM goes
// through an input FIFO to the encoder in blocks of 1024 frames; its two-channel output comes
// back through an output FIFO primed with 1024 frames of silence.
#define LOG_TAG "ZylAudioEffects"

#include <audio_utils/format.h>
#include <effect_common/channel_count.h>
#include <effect_common/command_checks.h>
#include <hardware/audio_effect.h>
#include <log/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zylencoder/zylencoder.h>

#include <algorithm>
#include <new>
#include <string>

#include "capture_fifo.h"

namespace {

// Negated errno values. A malformed command returns one directly; a well-formed command that fails
// puts it in the reply's status instead.
constexpr int32_t kEINVAL = -22;
constexpr int32_t kENOSYS = -38;
constexpr int32_t kENOMEM = -12;

// The encoder takes exactly this many frames at a time, and it is also the largest buffer
// Capture_Process accepts.
constexpr size_t kBlockFrames = 1024;
constexpr size_t kMinFrames = 512;
// Enough for the worst case on the input side: fewer than 1024 frames left over from earlier calls
// plus at most 1024 new ones.
constexpr size_t kFifoFrames = 2 * kBlockFrames;
constexpr uint32_t kSampleRate = 48000;
constexpr uint32_t kUuidTextMax = 37;  // 36 characters and the terminator
constexpr uint32_t kTextMax = 256;
constexpr int kSecurityEventTag = 0x534E4554;
// The fixed part of a parameter record: 12 bytes of status, psize and vsize, then the 4-byte
// identifier, so the value starts at byte 16.
constexpr size_t kParamHeader = sizeof(effect_param_t) + sizeof(int32_t);

// The five focus values must stay consecutive, since the identifier minus PARAM_FOCUS_VALUE_1 is
// the index into focusValues. The wind noise level can be read but not set.
enum : int32_t {
    PARAM_DEVICE_UUID = 0x1b207,
    PARAM_WNR_MODE = 0x1b208,
    PARAM_FOCUS_MODE = 0x1b209,
    PARAM_FOCUS_VALUE_1 = 0x1b20a,
    PARAM_FOCUS_VALUE_5 = 0x1b20e,
    PARAM_WIND_NOISE_LEVEL = 0x1b20f,
};

// Bits that tell setRuntimeParameters which field of the parameters changed. The focus values take
// the bits between these two, computed as 2 << index.
constexpr uint32_t kRuntimeFocusMode = 1;  // focus values: 2, 4, 8, 16, 32
constexpr uint32_t kRuntimeWnrMode = 64;

enum { STATE_INACTIVE = 0, STATE_ACTIVE = 1 };

const effect_descriptor_t kDescriptor = {
    {0x56d6b082, 0x1a83, 0x455a, 0x84a8, {0x9d, 0xb3, 0xa3, 0x5c, 0xf5, 0x32}},
    {0x7e384a3b, 0x7850, 0x4a64, 0xa097, {0x88, 0x42, 0x50, 0xd8, 0xa7, 0x37}},
    EFFECT_CONTROL_API_VERSION,
    0x3,
    0,
    0,
    "ZYL Audio Capture",
    "Kovra Technologies",
};

// Holds two lifetimes: params lives from Create to Release, while the FIFOs, the work buffer and
// the encoder exist from a successful ENABLE to the next DISABLE or Release.
struct zylaudio_object_t {
    // Goes up by one for each successful Capture_Process call, whatever its frame count; INIT and
    // ENABLE set it back to zero.
    uint64_t buffersProcessed;
    int32_t state;
    int32_t encoderChannels;
    CaptureFifo* inputFifo;
    CaptureFifo* outputFifo;
    // Scratch for three steps of one Capture_Process call in turn: the input converted to 16 bits,
    // the block handed to the encoder, and the output being widened. Each step must be done with
    // it before the next begins.
    int16_t* workBuffer;
    ZylEncoderWrapper* encoder;
    // Owned by the context together with the emitters listed in it; Release deletes both.
    ZylEncoderParams_s* params;
    // The last level taken from an event. It is reported again as long as no new event is pending,
    // and ENABLE clears it.
    uint8_t windNoiseLevel;
    // What ENABLE built the FIFOs and the work buffer for.
    size_t inputChannels;
    // Size of the work buffer in samples, not bytes or frames.
    size_t workSamples;
};

// What an effect handle really points to. The interface pointer must stay the first member,
// because the host calls the effect by reading that pointer through the handle.
struct CaptureEffectContext {
    const effect_interface_s* itfe;
    effect_config_t config;
    zylaudio_object_t object;
};

int32_t Capture_Process(effect_handle_t self, audio_buffer_t* in, audio_buffer_t* out);
int32_t Capture_Command(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize, void* pCmdData,
                        uint32_t* replySize, void* pReplyData);
int32_t Capture_GetDescriptor(effect_handle_t self, effect_descriptor_t* pDescriptor);

// The last entry is the reverse-stream process function, which this effect does not offer.
const effect_interface_s kInterface = {Capture_Process, Capture_Command, Capture_GetDescriptor,
                                       nullptr};

// Shortened text for log lines; the last six bytes of the UUID are left out. Create and
// GetDescriptor log before they check their arguments, so null has to be handled here.
std::string uuidText(const effect_uuid_t* uuid) {
    if (uuid == nullptr) return "(null)";
    char text[40];
    snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-...", uuid->timeLow, uuid->timeMid,
             uuid->timeHiAndVersion, uuid->clockSeq);
    return text;
}

// Compares all 16 bytes against the implementation UUID, not the type UUID. The caller must have
// ruled out null.
bool isCaptureUuid(const effect_uuid_t* uuid) {
    return memcmp(uuid, &kDescriptor.uuid, sizeof(effect_uuid_t)) == 0;
}

size_t channelCount(uint32_t mask) { return effect_checks::channelCount(mask); }

// Copies the bytes, so the reply buffer need not be aligned for an int32_t.
void putStatus(void* reply, int32_t status) { memcpy(reply, &status, sizeof(status)); }

CaptureEffectContext* contextOf(effect_handle_t self) {
    return reinterpret_cast<CaptureEffectContext*>(self);
}

// Can be called at any time and repeatedly: deleting null does nothing, and each pointer is
// cleared after its delete. ENABLE relies on this to clean up when only some of the objects were
// made. The state and params are left to the caller.
void zylaudio_object_release(zylaudio_object_t* object) {
    delete object->inputFifo;
    delete object->outputFifo;
    delete object->encoder;
    delete[] object->workBuffer;
    object->inputFifo = nullptr;
    object->outputFifo = nullptr;
    object->encoder = nullptr;
    object->workBuffer = nullptr;
    object->inputChannels = 0;
    object->workSamples = 0;
}

// Sets the default configuration: an input mask with three bits set, an output mask with two, both
// 16-bit. The rate comes from the encoder parameters. Neither the state nor the buffers change, so
// an effect that is already enabled keeps running on what ENABLE built.
void capture_init(CaptureEffectContext* ctx) {
    ALOGD("capture_init()");
    ctx->object.buffersProcessed = 0;
    const uint32_t rate = static_cast<uint32_t>(ctx->object.params->sampleRate);
    buffer_config_t& in = ctx->config.inputCfg;
    buffer_config_t& out = ctx->config.outputCfg;
    in.samplingRate = out.samplingRate = rate;
    in.channels = 0x1C;
    out.channels = 0x3;
    in.format = out.format = AUDIO_FORMAT_PCM_16_BIT;
    in.accessMode = EFFECT_BUFFER_ACCESS_READ;
    out.accessMode = EFFECT_BUFFER_ACCESS_WRITE;
    in.mask = out.mask = EFFECT_CONFIG_ALL;
    in.bufferProvider = out.bufferProvider = buffer_provider_t{};
}

// Checks everything before storing anything, so a refused configuration leaves the previous one in
// force. Buffers are not rebuilt here; Capture_Process checks on each call that the stored
// channels still fit them.
int32_t capture_setconfig(CaptureEffectContext* ctx, const effect_config_t& config) {
    ALOGD("capture_setconfig()");
    const buffer_config_t& in = config.inputCfg;
    const buffer_config_t& out = config.outputCfg;
    if (in.samplingRate != out.samplingRate) {
        ALOGE("Sample rate mismatch: %i %i", in.samplingRate, out.samplingRate);
        return kEINVAL;
    }
    // The two rates are known to be equal by now, so testing one covers both; the format check
    // below works the same way.
    if (in.samplingRate != kSampleRate) {
        ALOGE("Unsupported sample rate: %i", in.samplingRate);
        return kEINVAL;
    }
    const size_t outChannels = channelCount(out.channels);
    if (outChannels <= 1) {
        ALOGE("Unsupported channel count: %i", static_cast<int>(outChannels));
        return kEINVAL;
    }
    if (in.format != out.format) {
        ALOGE("Format mismatch: %i %i", in.format, out.format);
        return kEINVAL;
    }
    if (in.format != AUDIO_FORMAT_PCM_16_BIT) {
        ALOGE("Unsupported format (only 16-bit supported): %i", in.format);
        return kEINVAL;
    }
    if (out.accessMode != EFFECT_BUFFER_ACCESS_WRITE &&
        out.accessMode != EFFECT_BUFFER_ACCESS_ACCUMULATE) {
        ALOGE("Invalid access mode: %i", in.accessMode);
        return kEINVAL;
    }
    ctx->config = config;
    return 0;
}

// Builds all that processing needs, sized from the current configuration. The caller makes sure
// the effect is inactive. Every failure after the first allocation releases what was made and
// leaves the state inactive, so ENABLE can be tried again.
int32_t capture_enable(CaptureEffectContext* ctx) {
    zylaudio_object_t& o = ctx->object;
    zylaudio_object_release(&o);
    o.buffersProcessed = 0;
    // Must be set before the sizes below are computed, as the output FIFO and the work buffer
    // depend on it.
    o.encoderChannels = 2;
    o.windNoiseLevel = 0;

    const size_t inChannels = channelCount(ctx->config.inputCfg.channels);
    // A zero count would give an input FIFO without room and an encoder without input.
    if (inChannels == 0) {
        ALOGE("capture_enable(): no input channels in mask %#x", ctx->config.inputCfg.channels);
        return kEINVAL;
    }
    // Has to be in place before the encoder's init, which is given these parameters.
    o.params->inputChannels = static_cast<int32_t>(inChannels);

    // The work buffer also holds one block widened to the output's channels.
    const size_t widest = std::max({inChannels, channelCount(ctx->config.outputCfg.channels),
                                    static_cast<size_t>(o.encoderChannels)});
    // Sizes are in samples: three inputs need 3 * 2048 = 6144, the two-channel output 2 * 2048 =
    // 4096.
    o.inputFifo = CaptureFifo::create(inChannels * kFifoFrames);
    o.outputFifo = CaptureFifo::create(o.encoderChannels * kFifoFrames);
    o.workBuffer = new (std::nothrow) int16_t[widest * kFifoFrames]();
    if (o.inputFifo == nullptr || o.outputFifo == nullptr || o.workBuffer == nullptr) {
        zylaudio_object_release(&o);
        return kENOMEM;
    }
    o.inputChannels = inChannels;
    o.workSamples = widest * kFifoFrames;
    // The head start keeps the output from running dry while a block fills up. With 960-frame
    // buffers the first call takes 960 of the 1024 frames and leaves 64; the second completes a
    // block, so 64 + 1024 - 960 leaves 128. As long as the encoder returns 1024 frames a block,
    // the two FIFOs together hold 1024 frames after each call, which is also the delay.
    o.outputFifo->count = o.encoderChannels * kBlockFrames;  // 1024 frames of silence

    o.encoder = new (std::nothrow) ZylEncoderWrapper();
    if (o.encoder == nullptr) {
        zylaudio_object_release(&o);
        return kENOMEM;
    }
    if (!o.encoder->init(o.params)) {
        ALOGE("Zyl encoder initialization failed");
        zylaudio_object_release(&o);
        return kEINVAL;
    }
    // Comes last, so that Capture_Process, which checks the state first, finds complete buffers
    // and an initialized encoder.
    o.state = STATE_ACTIVE;
    return 0;
}

// Copies a text value into a cleared buffer of `room` bytes and terminates it; false when it
// would not fit.
bool copyText(const uint8_t* value, uint32_t size, char* buffer, uint32_t room) {
    // Equality is refused too, since one byte must remain for the terminator: a room of 37 takes
    // at most 36 characters.
    if (size >= room) return false;
    memset(buffer, 0, room);
    memcpy(buffer, value, size);
    return true;
}

// Stores a value in the encoder parameters and, when an encoder exists, tells it which field
// changed. Without one the value waits in params and reaches the encoder through init at ENABLE. A
// value the encoder refuses stays stored although the status is an error. The value need not be
// terminated; size alone bounds it.
int32_t capture_setparameter(CaptureEffectContext* ctx, int32_t id, const uint8_t* value,
                             uint32_t size) {
    ZylEncoderParams_s* params = ctx->object.params;
    ZylEncoderWrapper* encoder = ctx->object.encoder;
    // The UUID is only stored, not announced to a running encoder. Its length is checked, its form
    // is not.
    if (id == PARAM_DEVICE_UUID) {
        char uuid[64];
        if (!copyText(value, size, uuid, kUuidTextMax)) {
            ALOGE("capture_setparameter(): invalid uuid size=%u", size);
            return kEINVAL;
        }
        params->deviceUuid = uuid;
        ALOGD("capture_setparameter(): device uuid=%s", uuid);
        return 0;
    }
    if (id == PARAM_WNR_MODE || id == PARAM_FOCUS_MODE) {
        const bool wnr = id == PARAM_WNR_MODE;
        const char* what = wnr ? "wnr" : "focus";
        char text[kTextMax];
        if (!copyText(value, size, text, kTextMax)) {
            ALOGE("capture_setparameter(): %s mode of %u bytes is too long", what, size);
            return kEINVAL;
        }
        (wnr ? params->wnrMode : params->focusMode) = text;
        ALOGD("capture_setparameter(): %s mode=%s", what, text);
        if (encoder != nullptr &&
            !encoder->setRuntimeParameters(params, wnr ? kRuntimeWnrMode : kRuntimeFocusMode)) {
            ALOGE("capture_setparameter(): failed to set %s mode=%s", what, text);
            return kEINVAL;
        }
        return 0;
    }
    if (id >= PARAM_FOCUS_VALUE_1 && id <= PARAM_FOCUS_VALUE_5) {
        // Runs from 0 to 4. For identifier 0x1b20c it is 2, so focusValues[2] is set and the flag
        // passed on is 2 << 2 = 8.
        const int index = id - PARAM_FOCUS_VALUE_1;
        char text[kTextMax];
        if (!copyText(value, size, text, kTextMax)) {
            ALOGE("capture_setparameter(): %s value of %u bytes is too long", "focus", size);
            return kEINVAL;
        }
        // Text that does not start with a number gives 0, and anything after the number is
        // ignored.
        const double number = strtod(text, nullptr);
        params->focusValues[index] = number;
        ALOGD("capture_setparameter(): %s value=%f", "focus", number);
        if (encoder != nullptr && !encoder->setRuntimeParameters(params, 2u << index)) {
            ALOGE("capture_setparameter(): failed to set %s value=%f", "focus", number);
            return kEINVAL;
        }
        return 0;
    }
    ALOGE("capture_setparameter(): unknown parameter %d", id);
    return kEINVAL;
}

// Takes the first pending wind-noise event of the emitters, clearing each emitter it looks at.
void takeWindNoiseEvent(zylaudio_object_t* o) {
    // Stops at the first match, so events of later emitters stay pending for the next query.
    // Emitters passed on the way are cleared even when their event is of another kind.
    for (WnrEventEmitter* emitter : o->params->eventEmitters) {
        const uint32_t id = emitter->eventId;
        const bool pending = emitter->pending;
        emitter->pending = false;
        emitter->eventData = 0;
        if (id == WnrEventEmitter::kWindNoiseEvent && pending) {
            // The reported level is half the emitter's, rounded down: 7 becomes 3.
            o->windNoiseLevel = emitter->level >> 1;
            return;
        }
    }
}

// GET_PARAM: the reply keeps the request's header; the value goes after the 4-byte identifier,
// never past the reply's capacity.
void capture_getparameter(CaptureEffectContext* ctx, const void* cmd, uint32_t* replySize,
                          uint8_t* reply) {
    effect_param_t header;
    int32_t id;
    // Copying the request's header first lets the reply echo the identifier and psize. The caller
    // has checked that both buffers hold these 16 bytes.
    memcpy(reply, cmd, kParamHeader);
    memcpy(&header, reply, sizeof(header));
    memcpy(&id, reply + sizeof(header), sizeof(id));
    ALOGD("Capture_Command: EFFECT_CMD_GET_PARAM param %d, replySize %u", id, header.vsize);

    // The subtraction cannot wrap because the caller required at least kParamHeader bytes of
    // reply. With vsize 36 and a 20-byte reply the room is 4.
    const uint32_t room = std::min<uint32_t>(header.vsize, *replySize - kParamHeader);
    uint8_t* value = reply + kParamHeader;
    header.status = 0;
    if (id == PARAM_DEVICE_UUID) {
        const std::string& uuid = ctx->object.params->deviceUuid;
        // The text is sent without a terminator, so 36 characters need 36 bytes and vsize tells
        // the reader where they end.
        if (room < uuid.size()) {
            ALOGD("Unable to query device UUID: output buffer too short (%u vs %zu bytes)",
                  header.vsize, uuid.size());
            header.status = kEINVAL;
        } else {
            memcpy(value, uuid.data(), uuid.size());
            header.vsize = static_cast<uint32_t>(uuid.size());
        }
    } else if (id == PARAM_WIND_NOISE_LEVEL) {
        // Tested before the event is taken, so a query with too little room does not use it up.
        if (room < 1) {
            ALOGD("Unable to query wind noise level: output buffer too short (%u vs %zu bytes)",
                  room, sizeof(uint8_t));
            header.status = kEINVAL;
        } else {
            takeWindNoiseEvent(&ctx->object);
            value[0] = ctx->object.windNoiseLevel;
            header.vsize = 1;
        }
    }
    // After a refusal vsize still holds what the request asked for, so it is cut to what the reply
    // can hold before the reply size is computed from it.
    header.vsize = std::min<uint32_t>(header.vsize, *replySize - kParamHeader);
    memcpy(reply, &header, sizeof(header));
    *replySize = static_cast<uint32_t>(kParamHeader + header.vsize);
}

// Two results must be kept apart. The return value says whether the command was well formed; the
// outcome of the work goes into the reply. A configuration with a wrong rate therefore returns 0
// with -22 in the reply, while a reply buffer of the wrong size returns -22 and changes nothing.
int32_t Capture_Command(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize, void* pCmdData,
                        uint32_t* replySize, void* pReplyData) {
    ALOGV("Capture_Command %u cmdSize %u", cmdCode, cmdSize);
    CaptureEffectContext* ctx = contextOf(self);
    if (ctx == nullptr) return kEINVAL;
    // Shuts out later standard codes and vendor codes, which leaves the default case below with a
    // single command.
    if (cmdCode > EFFECT_CMD_GET_CONFIG) {
        ALOGW("Capture_Command: invalid command %u", cmdCode);
        return kEINVAL;
    }
    using namespace effect_checks;
    auto replyIs = [&](uint32_t size) { return replyHoldsExactly(pReplyData, replySize, size); };

    switch (cmdCode) {
        case EFFECT_CMD_INIT:
            if (!replyIs(sizeof(int32_t))) return kEINVAL;
            ALOGD("Capture_Command: EFFECT_CMD_INIT");
            capture_init(ctx);
            putStatus(pReplyData, 0);
            return 0;

        case EFFECT_CMD_SET_CONFIG: {
            if (!holdsExactly(pCmdData, cmdSize, sizeof(effect_config_t)) ||
                !replyIs(sizeof(int32_t))) {
                return kEINVAL;
            }
            ALOGD("Capture_Command: EFFECT_CMD_SET_CONFIG");
            effect_config_t config;
            // Works on a local copy, as the command data need not be aligned for the structure.
            memcpy(&config, pCmdData, sizeof(config));
            putStatus(pReplyData, capture_setconfig(ctx, config));
            return 0;
        }

        case EFFECT_CMD_ENABLE:
            if (!replyIs(sizeof(int32_t))) return kEINVAL;
            ALOGD("Capture_Command: EFFECT_CMD_ENABLE");
            // Enabling an active effect is refused rather than repeated, because capture_enable
            // would throw away the queued audio and the encoder.
            putStatus(pReplyData,
                      ctx->object.state == STATE_INACTIVE ? capture_enable(ctx) : kENOSYS);
            return 0;

        case EFFECT_CMD_DISABLE:
            if (!replyIs(sizeof(int32_t))) return kEINVAL;
            ALOGD("Capture_Command: EFFECT_CMD_DISABLE");
            if (ctx->object.state != STATE_ACTIVE) {
                putStatus(pReplyData, kENOSYS);
                return 0;
            }
            // Audio still queued is dropped, and the next ENABLE starts from silence again. The
            // configuration and the encoder parameters survive.
            zylaudio_object_release(&ctx->object);
            ctx->object.state = STATE_INACTIVE;
            putStatus(pReplyData, 0);
            return 0;

        case EFFECT_CMD_SET_PARAM: {
            if (!holdsAtLeast(pCmdData, cmdSize, kParamHeader) || !replyIs(sizeof(int32_t))) {
                return kEINVAL;
            }
            effect_param_t header;
            memcpy(&header, pCmdData, sizeof(header));
            // The identifier is read as one int32_t and the value is looked for right behind it,
            // so no other identifier size can be accepted.
            if (header.psize != sizeof(int32_t)) {
                android_errorWriteLog(kSecurityEventTag, "63662938");
                return kEINVAL;
            }
            // vsize comes from the caller and decides how many bytes are copied later, so it is
            // held against the real command size first: a 20-byte command claiming a 100-byte
            // value is refused.
            if (paramRecordSize(header, true) > cmdSize) {
                ALOGE("Capture_Command: EFFECT_CMD_SET_PARAM value of %u bytes past the command",
                      header.vsize);
                return kEINVAL;
            }
            const auto* data = static_cast<const uint8_t*>(pCmdData) + sizeof(header);
            int32_t id;
            memcpy(&id, data, sizeof(id));
            ALOGD("Capture_Command: EFFECT_CMD_SET_PARAM param %d, size=%i, value=%i", id,
                  static_cast<int>(sizeof(int32_t)), header.vsize);
            putStatus(pReplyData,
                      capture_setparameter(ctx, id, data + sizeof(int32_t), header.vsize));
            return 0;
        }

        case EFFECT_CMD_GET_PARAM:
            // The reply only has a minimum size here, since the length of the value depends on the
            // parameter.
            if (!holdsAtLeast(pCmdData, cmdSize, kParamHeader) ||
                !replyHoldsAtLeast(pReplyData, replySize, kParamHeader)) {
                return kEINVAL;
            }
            capture_getparameter(ctx, pCmdData, replySize, static_cast<uint8_t*>(pReplyData));
            return 0;

        case EFFECT_CMD_GET_CONFIG:
            if (!replyIs(sizeof(effect_config_t))) return kEINVAL;
            memcpy(pReplyData, &ctx->config, sizeof(effect_config_t));
            return 0;

        // This and the commands below are accepted without effect: queued audio, encoder and
        // configuration stay as they are, and no status is written to the reply.
        case EFFECT_CMD_RESET:
            ALOGD("Capture_Command: EFFECT_CMD_RESET (pass)");
            return 0;
        case EFFECT_CMD_SET_PARAM_DEFERRED:
            ALOGD("Capture_Command: EFFECT_CMD_SET_PARAM_DEFERRED (pass)");
            return 0;
        case EFFECT_CMD_SET_PARAM_COMMIT:
            ALOGD("Capture_Command: EFFECT_CMD_SET_PARAM_COMMIT (pass)");
            return 0;
        case EFFECT_CMD_SET_DEVICE:
            ALOGD("Capture_Command: EFFECT_CMD_SET_DEVICE (pass)");
            return 0;
        case EFFECT_CMD_SET_VOLUME:
            ALOGD("Capture_Command: EFFECT_CMD_SET_VOLUME: (pass)");
            return 0;
        case EFFECT_CMD_SET_AUDIO_MODE:
        case EFFECT_CMD_SET_CONFIG_REVERSE:
            ALOGD("Capture_Command: EFFECT_CMD_SET_AUDIO_MODE (pass)");
            return 0;
        default:  // EFFECT_CMD_SET_INPUT_DEVICE
            ALOGD("Capture_Command: EFFECT_CMD_SET_INPUT_DEVICE (pass)");
            return 0;
    }
}

// Writes the first `samples` 16-bit samples of the work buffer (none when there is no work
// buffer) to the output, back to 8.24 when the host handed 8.24 data, and silence after them up
// to the `room` samples the output holds.
void writeOutput(audio_buffer_t* out, const int16_t* work, size_t samples, size_t room,
                 bool wide) {
    const size_t bytes = wide ? sizeof(int32_t) : sizeof(int16_t);
    // Cutting the count to the room also keeps the subtraction in the memset below from wrapping.
    samples = work != nullptr ? std::min(samples, room) : 0;
    if (samples > 0 && wide) {
        memcpy_by_audio_format(out->raw, AUDIO_FORMAT_PCM_8_24_BIT, work, AUDIO_FORMAT_PCM_16_BIT,
                               samples);
    } else if (samples > 0) {
        memcpy(out->raw, work, samples * bytes);
    }
    memset(out->u8 + samples * bytes, 0, (room - samples) * bytes);
}

// Queues the input, encodes one block once 1024 frames are there, then takes as many frames from
// the output FIFO as came in and fits them to the output's channels. Output thus lags behind
// input, and a call may return audio without encoding any. The checks up front refuse a buffer
// before anything is queued or written.
int32_t Capture_Process(effect_handle_t self, audio_buffer_t* in, audio_buffer_t* out) {
    CaptureEffectContext* ctx = contextOf(self);
    if (ctx == nullptr || in == nullptr || out == nullptr || in->raw == nullptr ||
        out->raw == nullptr) {
        return kEINVAL;
    }
    zylaudio_object_t& o = ctx->object;
    if (o.state != STATE_ACTIVE) {
        ALOGE("Capture_Process(): Not in active state");
        return kEINVAL;
    }
    if (o.encoder == nullptr) {
        ALOGE("Capture_Process(): No encoder handle");
        return kEINVAL;
    }
    const size_t frames = in->frameCount;
    // At most one block per call, which is what lets the FIFOs do with two blocks of room.
    if (frames > kBlockFrames) {
        ALOGE("Capture_Process(): Input buffer frame count %zu exceeds %i", frames,
              static_cast<int>(kBlockFrames));
        return kEINVAL;
    }
    if (frames < kMinFrames) {
        ALOGE("Capture_Process(): Input buffer frame count %zu is too low", frames);
        return kEINVAL;
    }
    const size_t inChannels = channelCount(ctx->config.inputCfg.channels);
    const size_t outChannels = channelCount(ctx->config.outputCfg.channels);
    // Zero is allowed because it marks 8.24 data, as used further down.
    if (out->frameCount != 0 && out->frameCount != frames) {
        ALOGE("Capture_Process(): Input and output buffer count mismatch occured %zu %zu", frames,
              out->frameCount);
        return kEINVAL;
    }
    // The FIFOs and the work buffer are built at ENABLE; a later configuration must fit them.
    if (inChannels != o.inputChannels || outChannels == 0 || frames * outChannels > o.workSamples) {
        ALOGE("Capture_Process(): channels %zu in, %zu out do not fit the buffers enabled for %zu",
              inChannels, outChannels, o.inputChannels);
        return kEINVAL;
    }
    const size_t n = frames * inChannels;
    ALOGV("Capture_Process(): %zu %u %u %u %zu %zu %zu %zu %p",
          static_cast<size_t>(o.buffersProcessed), ctx->config.inputCfg.format,
          ctx->config.inputCfg.channels, ctx->config.outputCfg.channels, frames, out->frameCount,
          inChannels, outChannels, in->raw);

    // An output frame count of zero means that both buffers carry 8.24 samples. The count is
    // filled in below, so the host must set it to zero again before each such call.
    const bool wide = out->frameCount == 0;
    const int16_t* source = in->s16;
    if (wide) {
        out->frameCount = frames;
        memcpy_by_audio_format(o.workBuffer, AUDIO_FORMAT_PCM_16_BIT, in->raw,
                               AUDIO_FORMAT_PCM_8_24_BIT, n);
        source = o.workBuffer;
    }
    // The input is queued before the output is written, so both may be the same memory.
    o.inputFifo->push(source, n);

    // One test is enough, no loop: fewer than 1024 frames were left over and at most 1024 came in,
    // so there is never a second full block.
    if (o.inputFifo->count >= inChannels * kBlockFrames) {
        o.inputFifo->pop(o.workBuffer, inChannels * kBlockFrames);
        zylaudiocodec::AudioDataContainer container;
        // Fields that encode leaves alone then read as null and zero, which counts as a block
        // without output rather than a failure.
        memset(&container, 0, sizeof(container));
        if (!o.encoder->encode(o.workBuffer, container) ||
            (container.data == nullptr && container.byteCount != 0)) {
            ALOGE("Capture_Process(): Encode failed");
            return kEINVAL;
        }
        // The encoder reports bytes, the FIFO counts samples: 4096 bytes are 2048 samples, or 1024
        // two-channel frames.
        const size_t produced = container.byteCount / sizeof(int16_t);
        const size_t kept = o.outputFifo->push(container.data, produced);
        if (kept < produced) {
            ALOGE("Capture_Process(): encoder output of %zu samples exceeds the FIFO, %zu dropped",
                  produced, produced - kept);
        }
    }

    const size_t encChannels = static_cast<size_t>(o.encoderChannels);
    // Counted in the encoder's two channels, unlike outSamples: 960 frames are 1920 samples here
    // but 3840 for a four-channel output.
    const size_t m = frames * encChannels;
    const size_t outSamples = frames * outChannels;
    // In place the buffer holds only the input's samples.
    const size_t room = out->raw == in->raw ? n : outSamples;
    // The host gets silence together with the error, and the samples already queued stay for a
    // later call.
    if (o.outputFifo->count < m) {
        ALOGV("No output data available");
        writeOutput(out, nullptr, 0, room, wide);
        return kEINVAL;
    }
    o.outputFifo->pop(o.workBuffer, m);
    int16_t* work = o.workBuffer;
    if (outChannels > encChannels) {
        // Widening happens in place, so it must run from the last sample to the first. From two to
        // four channels, frame 1 moves from samples 2 and 3 to 4 and 5; going forward, frame 0
        // would have zeroed 2 and 3 before they were read. Channels the encoder does not supply
        // become silent.
        for (size_t f = frames; f-- > 0;) {
            for (size_t c = outChannels; c-- > 0;) {
                work[f * outChannels + c] = c < encChannels ? work[f * encChannels + c] : 0;
            }
        }
    } else if (outChannels < encChannels) {
        for (size_t f = 0; f < frames; ++f) {
            for (size_t c = 0; c < outChannels; ++c)
                work[f * outChannels + c] = work[f * encChannels + c];
        }
    }
    // In place, room follows the input's channels: 960 frames with three inputs and two outputs
    // write 1920 samples and 960 of silence, while an output wider than the input is cut to fit.
    writeOutput(out, work, outSamples, room, wide);
    ++o.buffersProcessed;
    return 0;
}

int32_t Capture_GetDescriptor(effect_handle_t self, effect_descriptor_t* pDescriptor) {
    ALOGD("Capture_GetDescriptor");
    if (self == nullptr || pDescriptor == nullptr) return kEINVAL;
    *pDescriptor = kDescriptor;
    return 0;
}

// Makes an inactive instance with encoder parameters but no encoder or buffers; those come with
// ENABLE. The configuration starts zeroed, so INIT or SET_CONFIG has to come first. The caller
// owns the handle and gives it back through Release.
int32_t Create(const effect_uuid_t* uuid, int32_t /*sessionId*/, int32_t /*ioId*/,
               effect_handle_t* pHandle) {
    ALOGV("Create() for uuid=%s", uuidText(uuid).c_str());
    if (uuid == nullptr || pHandle == nullptr) return kEINVAL;
    if (!isCaptureUuid(uuid)) {
        ALOGE("Create: Descriptor not found for uuid=%s", uuidText(uuid).c_str());
        return kEINVAL;
    }
    auto* ctx = new (std::nothrow) CaptureEffectContext();
    auto* params = new (std::nothrow) ZylEncoderParams_s();
    auto* emitter = params != nullptr ? new (std::nothrow) WnrEventEmitter() : nullptr;
    // A null emitter also covers params that could not be allocated, and deleting null is
    // harmless, so one branch handles every combination.
    if (ctx == nullptr || emitter == nullptr) {
        ALOGE("Create: Unable to create module");
        delete emitter;
        delete params;
        delete ctx;
        return kENOMEM;
    }
    ctx->itfe = &kInterface;
    // The defaults go in first, so that the settings below are not overwritten by them.
    init_default_zylparams(params);
    params->eventEmitters.push_back(emitter);
    params->sampleBits = 16;
    params->name = "zylaudio";
    params->emitEvents = true;
    params->outputMode = 1;
    ctx->object.params = params;
    ctx->object.state = STATE_INACTIVE;
    *pHandle = reinterpret_cast<effect_handle_t>(ctx);
    return 0;
}

int32_t Release(effect_handle_t handle) {
    ALOGV("Release()");
    CaptureEffectContext* ctx = contextOf(handle);
    if (ctx == nullptr) return kEINVAL;
    ALOGD("# of frames processed: %zu", static_cast<size_t>(ctx->object.buffersProcessed));
    // The encoder was given params at init, so it is destroyed before them. The emitters go next,
    // while the list that holds them still exists.
    zylaudio_object_release(&ctx->object);
    for (WnrEventEmitter* emitter : ctx->object.params->eventEmitters) delete emitter;
    delete ctx->object.params;
    delete ctx;
    return 0;
}

// Answers from the constant descriptor by UUID alone, so no instance has to exist.
int32_t GetDescriptor(const effect_uuid_t* uuid, effect_descriptor_t* pDescriptor) {
    ALOGV("GetDescriptor() for uuid=%s", uuidText(uuid).c_str());
    if (uuid == nullptr || pDescriptor == nullptr) return kEINVAL;
    if (!isCaptureUuid(uuid)) {
        ALOGE("GetDescriptor: Descriptor not found for uuid=%s", uuidText(uuid).c_str());
        return kEINVAL;
    }
    *pDescriptor = kDescriptor;
    return 0;
}

}  // namespace

// The host looks this symbol up by name after loading the library, so it needs C linkage and
// default visibility. Everything else here is local to the file and is reached through this table
// or the interface in a handle.
extern "C" __attribute__((visibility("default")))
const audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM = {
    AUDIO_EFFECT_LIBRARY_TAG,
    EFFECT_LIBRARY_API_VERSION,
    "ZYL Audio Processing Library",
    "Kovra Technologies",
    Create,
    Release,
    GetDescriptor,
};
