/*
 * Gives C and C++ clients the types, constants and prototypes they compile against. A client
 * allocates shared memory on a context, points the parameters of an operation at it, describes
 * them in paramTypes and passes the operation to a command on a session.
 */
#pragma once
// The GlobalPlatform TEE client calls, as far as a client that nothing runs needs them to link.
// No trusted application answers here: every call that would reach one reports the TEE as
// unable to serve it.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Unsigned, so the error codes are not negative: test a result against TEEC_SUCCESS, not by its
// sign.
typedef uint32_t TEEC_Result;

#define TEEC_SUCCESS 0x00000000u
#define TEEC_ERROR_GENERIC 0xFFFF0000u
#define TEEC_ERROR_BAD_PARAMETERS 0xFFFF0006u
#define TEEC_ERROR_NOT_SUPPORTED 0xFFFF000Au

#define TEEC_NONE 0x0u
#define TEEC_VALUE_INPUT 0x1u
#define TEEC_MEMREF_PARTIAL_INPUT 0xDu
#define TEEC_MEMREF_PARTIAL_OUTPUT 0xEu
#define TEEC_MEM_INPUT 0x1u
#define TEEC_MEM_OUTPUT 0x2u
#define TEEC_LOGIN_USER 0x1u

// Packs four bits per slot, the first lowest: 0xD and 0xE with two empty slots give 0x00ED. A type
// above 0xF would spill into the next slot.
#define TEEC_PARAM_TYPES(t0, t1, t2, t3) \
    ((uint32_t)(t0) | ((uint32_t)(t1) << 4) | ((uint32_t)(t2) << 8) | ((uint32_t)(t3) << 12))

typedef struct {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint8_t clockSeqAndNode[8];
} TEEC_UUID;

typedef struct {
    void* imp;
} TEEC_Context;

typedef struct {
    void* imp;
} TEEC_Session;

typedef struct {
    void* buffer;
    size_t size;
    uint32_t flags;
    void* imp;
} TEEC_SharedMemory;

typedef struct {
    void* buffer;
    size_t size;
} TEEC_TempMemoryReference;

// The offset counts from the start of the parent's buffer, and offset plus size must stay within
// the parent's size.
typedef struct {
    TEEC_SharedMemory* parent;
    size_t size;
    size_t offset;
} TEEC_RegisteredMemoryReference;

typedef struct {
    uint32_t a;
    uint32_t b;
} TEEC_Value;

// The union does not record which member is in use; the matching four bits of paramTypes do.
typedef union {
    TEEC_TempMemoryReference tmpref;
    TEEC_RegisteredMemoryReference memref;
    TEEC_Value value;
} TEEC_Parameter;

typedef struct {
    uint32_t started;
    uint32_t paramTypes;
    // Entry i is described by bits 4*i to 4*i+3 of paramTypes.
    TEEC_Parameter params[4];
    void* imp;
} TEEC_Operation;

TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context);
void TEEC_FinalizeContext(TEEC_Context* context);
TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session,
                             const TEEC_UUID* destination, uint32_t connectionMethod,
                             const void* connectionData, TEEC_Operation* operation,
                             uint32_t* returnOrigin);
void TEEC_CloseSession(TEEC_Session* session);
TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID, TEEC_Operation* operation,
                               uint32_t* returnOrigin);
TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem);
void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMem);

#ifdef __cplusplus
}
#endif
