/*
 * Declares the binary interface between an effect host and a plug-in built separately from it. The
 * host looks up the exported record, checks its tag and version, and has create_effect store a
 * handle. It then calls through the function table behind that handle, passing the handle back as
 * self, until release_effect ends the instance.
 */
#pragma once
// The plug-in side of the audio effect framework: the effect interface behind a handle and the
// library record a plug-in exports under the name "AELI".

#include <stdint.h>
#include <system/audio_effect.h>

#ifdef __cplusplus
extern "C" {
#endif

struct effect_interface_s;
// A pointer to a pointer to the table, so a plug-in can make the table pointer the first member of
// its instance and cast self back to it. Calls read (*handle)->process(handle, in, out).
typedef struct effect_interface_s** effect_handle_t;

struct effect_interface_s {
    int32_t (*process)(effect_handle_t self, audio_buffer_t* inBuffer, audio_buffer_t* outBuffer);
    int32_t (*command)(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize, void* pCmdData,
                       uint32_t* replySize, void* pReplyData);
    int32_t (*get_descriptor)(effect_handle_t self, effect_descriptor_t* pDescriptor);
    int32_t (*process_reverse)(effect_handle_t self, audio_buffer_t* inBuffer,
                               audio_buffer_t* outBuffer);
};

#define AUDIO_EFFECT_LIBRARY_TAG ((('A') << 24) | (('E') << 16) | (('L') << 8) | ('T'))

#define EFFECT_CONTROL_API_VERSION EFFECT_MAKE_API_VERSION(2, 0)
#define EFFECT_LIBRARY_API_VERSION EFFECT_MAKE_API_VERSION(3, 0)

typedef struct audio_effect_library_s {
    uint32_t tag;
    uint32_t version;
    const char* name;
    const char* implementor;
    int32_t (*create_effect)(const effect_uuid_t* uuid, int32_t sessionId, int32_t ioId,
                             effect_handle_t* pHandle);
    int32_t (*release_effect)(effect_handle_t handle);
    int32_t (*get_descriptor)(const effect_uuid_t* uuid, effect_descriptor_t* pDescriptor);
} audio_effect_library_t;

// Both macros must spell the same name: one declares the symbol, the other is the string for
// looking it up.
#define AUDIO_EFFECT_LIBRARY_INFO_SYM AELI
#define AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR "AELI"

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(AUDIO_EFFECT_LIBRARY_TAG == 0x41454C54, "library tag");
static_assert(EFFECT_LIBRARY_API_VERSION == 0x30000, "library version");
// Two 32-bit fields fill 8 bytes, so the five pointers follow without padding: 28 bytes on 32-bit
// builds, 48 on 64-bit ones.
static_assert(sizeof(audio_effect_library_t) == 8 + 5 * sizeof(void*), "library record layout");
static_assert(sizeof(struct effect_interface_s) == 4 * sizeof(void*), "effect interface layout");
#endif
