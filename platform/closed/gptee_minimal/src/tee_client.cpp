/*
 * Lets a client link and run with no TEE behind it: each call that returns a result reports
 * failure, and the closing and releasing calls do nothing.
 */
#include <tee_client_api.h>

extern "C" {

TEEC_Result TEEC_InitializeContext(const char*, TEEC_Context* context) {
    return context == nullptr ? TEEC_ERROR_BAD_PARAMETERS : TEEC_ERROR_NOT_SUPPORTED;
}

void TEEC_FinalizeContext(TEEC_Context*) {}

TEEC_Result TEEC_OpenSession(TEEC_Context*, TEEC_Session*, const TEEC_UUID*, uint32_t, const void*,
                             TEEC_Operation*, uint32_t*) {
    return TEEC_ERROR_NOT_SUPPORTED;
}

void TEEC_CloseSession(TEEC_Session*) {}

TEEC_Result TEEC_InvokeCommand(TEEC_Session*, uint32_t, TEEC_Operation*, uint32_t*) {
    return TEEC_ERROR_NOT_SUPPORTED;
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context*, TEEC_SharedMemory* sharedMem) {
    // A caller that looks at the buffer instead of the result finds null, not a leftover pointer.
    if (sharedMem != nullptr) sharedMem->buffer = nullptr;
    return TEEC_ERROR_NOT_SUPPORTED;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory*) {}

}  // extern "C"
