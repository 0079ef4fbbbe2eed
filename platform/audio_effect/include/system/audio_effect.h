/*
 * Fixes the memory layouts and numeric codes on which an effect host and its plug-ins must agree,
 * since they are compiled apart. Descriptors tell what an effect is, a pair of buffer
 * configurations describes its input and output, and commands pair a code with a data block such
 * as a parameter record. The assertions at the end stop a C++ build when a checked size or offset
 * moves.
 */
#pragma once
// Types shared by the audio effect framework and its plug-ins: identifiers, descriptors,
// buffers, configuration, parameter records and command codes.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <system/audio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct effect_uuid_s {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint16_t clockSeq;
    uint8_t node[6];
} effect_uuid_t;

#define EFFECT_STRING_LEN_MAX 64

// Two identifiers of 16 bytes put apiVersion at 32; flags, cpuLoad and memoryUsage lead to name at
// 44, and its 64 bytes to implementor at 108, for 172 in all. Reordering or widening a field
// breaks plug-ins already built.
typedef struct effect_descriptor_s {
    effect_uuid_t type;
    effect_uuid_t uuid;
    uint32_t apiVersion;
    uint32_t flags;
    uint16_t cpuLoad;
    uint16_t memoryUsage;
    char name[EFFECT_STRING_LEN_MAX];
    char implementor[EFFECT_STRING_LEN_MAX];
} effect_descriptor_t;

// Effect type: bits 0..2.
#define EFFECT_FLAG_TYPE_SHIFT 0
#define EFFECT_FLAG_TYPE_MASK (7u << EFFECT_FLAG_TYPE_SHIFT)
// Zero, like INSERT_ANY below, so it cannot be tested with a plain AND. Mask the field first, then
// compare it with the value.
#define EFFECT_FLAG_TYPE_INSERT (0u << EFFECT_FLAG_TYPE_SHIFT)
#define EFFECT_FLAG_TYPE_AUXILIARY (1u << EFFECT_FLAG_TYPE_SHIFT)
// Position in an insert chain: bits 3..5.
#define EFFECT_FLAG_INSERT_SHIFT 3
#define EFFECT_FLAG_INSERT_MASK (7u << EFFECT_FLAG_INSERT_SHIFT)
#define EFFECT_FLAG_INSERT_ANY (0u << EFFECT_FLAG_INSERT_SHIFT)
#define EFFECT_FLAG_INSERT_FIRST (1u << EFFECT_FLAG_INSERT_SHIFT)
#define EFFECT_FLAG_INSERT_LAST (2u << EFFECT_FLAG_INSERT_SHIFT)
// Volume handling: bits 6..8.
#define EFFECT_FLAG_VOLUME_SHIFT 6
#define EFFECT_FLAG_VOLUME_MASK (7u << EFFECT_FLAG_VOLUME_SHIFT)
#define EFFECT_FLAG_VOLUME_CTRL (1u << EFFECT_FLAG_VOLUME_SHIFT)
#define EFFECT_FLAG_VOLUME_IND (2u << EFFECT_FLAG_VOLUME_SHIFT)
// The volume values are numbers, not separate bits: MONITOR is 0xC0, which contains both CTRL
// (0x40) and IND (0x80). A test for CTRL without the mask would also accept MONITOR.
#define EFFECT_FLAG_VOLUME_MONITOR (3u << EFFECT_FLAG_VOLUME_SHIFT)
// Device indication: bits 9..11.
#define EFFECT_FLAG_DEVICE_SHIFT 9
#define EFFECT_FLAG_DEVICE_MASK (7u << EFFECT_FLAG_DEVICE_SHIFT)
#define EFFECT_FLAG_DEVICE_IND (1u << EFFECT_FLAG_DEVICE_SHIFT)
// Hardware acceleration: bits 16..17; audio mode indication: bits 18..19.
#define EFFECT_FLAG_HW_ACC_SHIFT 16
#define EFFECT_FLAG_HW_ACC_TUNNEL (2u << EFFECT_FLAG_HW_ACC_SHIFT)
#define EFFECT_FLAG_AUDIO_MODE_SHIFT 18
#define EFFECT_FLAG_AUDIO_MODE_IND (1u << EFFECT_FLAG_AUDIO_MODE_SHIFT)

typedef struct audio_buffer_s {
    // Counts frames, not samples or bytes: 480 frames of 16-bit stereo take 1920 bytes.
    size_t frameCount;
    // One address under several types. Nothing here records which applies; that follows from the
    // format in the buffer's configuration.
    union {
        void* raw;
        float* f32;
        int32_t* s32;
        int16_t* s16;
        uint8_t* u8;
    };
} audio_buffer_t;

typedef int32_t (*buffer_function_t)(void* cookie, audio_buffer_t* buffer);

typedef struct buffer_provider_s {
    buffer_function_t getBuffer;
    buffer_function_t releaseBuffer;
    void* cookie;
} buffer_provider_t;

typedef struct buffer_config_s {
    audio_buffer_t buffer;
    uint32_t samplingRate;
    uint32_t channels;
    buffer_provider_t bufferProvider;
    // Narrower than audio_format_t, so only values up to 0xFF fit; the PCM formats, 1 to 6, do.
    uint8_t format;
    uint8_t accessMode;
    uint16_t mask;
} buffer_config_t;

typedef struct effect_config_s {
    buffer_config_t inputCfg;
    buffer_config_t outputCfg;
} effect_config_t;

// Buffer access modes.
enum effect_buffer_access_e {
    EFFECT_BUFFER_ACCESS_WRITE,
    EFFECT_BUFFER_ACCESS_READ,
    EFFECT_BUFFER_ACCESS_ACCUMULATE,
};

// Which fields of a buffer_config_t are valid.
#define EFFECT_CONFIG_BUFFER 0x0001
#define EFFECT_CONFIG_SMP_RATE 0x0002
#define EFFECT_CONFIG_CHANNELS 0x0004
#define EFFECT_CONFIG_FORMAT 0x0008
#define EFFECT_CONFIG_ACC_MODE 0x0010
#define EFFECT_CONFIG_ALL                                                     \
    (EFFECT_CONFIG_BUFFER | EFFECT_CONFIG_SMP_RATE | EFFECT_CONFIG_CHANNELS | \
     EFFECT_CONFIG_FORMAT | EFFECT_CONFIG_ACC_MODE)

// Parameter record of SET_PARAM and GET_PARAM: the parameter (psize bytes) follows the header,
// the value (vsize bytes) follows the parameter.
typedef struct effect_param_s {
    int32_t status;
    uint32_t psize;
    uint32_t vsize;
    // Adds nothing to sizeof, which stays 12, so the sender must reserve room for the contents. A
    // 4-byte parameter with a 4-byte value takes 20 bytes, with the value at data + 4.
    char data[];
} effect_param_t;

// The codes are positions in this list, from INIT at 0 through SET_PARAM at 5 to OFFLOAD at 20.
// Inserting or removing an entry renumbers those after it, which the assertion on OFFLOAD catches;
// swapping two earlier ones goes unnoticed.
enum effect_command_e {
    EFFECT_CMD_INIT,
    EFFECT_CMD_SET_CONFIG,
    EFFECT_CMD_RESET,
    EFFECT_CMD_ENABLE,
    EFFECT_CMD_DISABLE,
    EFFECT_CMD_SET_PARAM,
    EFFECT_CMD_SET_PARAM_DEFERRED,
    EFFECT_CMD_SET_PARAM_COMMIT,
    EFFECT_CMD_GET_PARAM,
    EFFECT_CMD_SET_DEVICE,
    EFFECT_CMD_SET_VOLUME,
    EFFECT_CMD_SET_AUDIO_MODE,
    EFFECT_CMD_SET_CONFIG_REVERSE,
    EFFECT_CMD_SET_INPUT_DEVICE,
    EFFECT_CMD_GET_CONFIG,
    EFFECT_CMD_GET_CONFIG_REVERSE,
    EFFECT_CMD_GET_FEATURE_SUPPORTED_CONFIGS,
    EFFECT_CMD_GET_FEATURE_CONFIG,
    EFFECT_CMD_SET_FEATURE_CONFIG,
    EFFECT_CMD_SET_AUDIO_SOURCE,
    EFFECT_CMD_OFFLOAD,
};

// Data of EFFECT_CMD_OFFLOAD.
typedef struct effect_offload_param_s {
    // Followed by three bytes of padding that align ioHandle, which makes the 8 bytes asserted
    // below.
    bool isOffload;
    int ioHandle;
} effect_offload_param_t;

// The major number goes into the upper 16 bits and the minor is cut to the lower 16: (2, 0) gives
// 0x20000.
#define EFFECT_MAKE_API_VERSION(M, m) (((M) << 16) | ((m)&0xFFFF))
#define EFFECT_API_VERSION_MAJOR(v) ((v) >> 16)
#define EFFECT_API_VERSION_MINOR(v) ((v)&0xFFFF)

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(effect_uuid_t) == 16, "effect_uuid_t layout");
static_assert(sizeof(effect_descriptor_t) == 172, "effect_descriptor_t layout");
static_assert(offsetof(effect_descriptor_t, apiVersion) == 32, "effect_descriptor_t layout");
static_assert(offsetof(effect_descriptor_t, name) == 44, "effect_descriptor_t layout");
static_assert(offsetof(effect_descriptor_t, implementor) == 108, "effect_descriptor_t layout");
static_assert(sizeof(effect_param_t) == 12, "effect_param_t layout");
static_assert(EFFECT_CMD_OFFLOAD == 20, "command codes");
static_assert(sizeof(effect_offload_param_t) == 8, "effect_offload_param_t layout");
static_assert(sizeof(audio_buffer_t) == 2 * sizeof(void*), "audio_buffer_t layout");
// 64 bytes on 32-bit builds, 112 on 64-bit ones.
static_assert(sizeof(effect_config_t) == (sizeof(void*) == 4 ? 64 : 112), "effect_config_t layout");
// On 64-bit builds 16 bytes of buffer, 8 of rate and channels and 24 of provider give 48; on
// 32-bit ones 8 + 8 + 12 give 28.
static_assert(offsetof(buffer_config_t, format) == (sizeof(void*) == 4 ? 28 : 48),
              "buffer_config_t layout");
#endif
