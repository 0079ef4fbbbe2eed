// Exchanges command APDUs with a trusted application through the GlobalPlatform TEE client API.
// One context and one session, kept in globals, serve the callers: gpstorage_open makes them, the
// transceive calls refuse to run without them, and closeLocked tears them down. An exchange copies
// the command into shared memory, invokes the application, copies the answer out and releases both
// blocks. gLastResult carries the latest TEE result between these steps, and closing answers with
// it.
#define LOG_TAG "VoskNfcHal-store"

#include "GpStorage.h"

#include <log/log.h>
#include <string.h>
#include <tee_client_api.h>

#include <algorithm>
#include <mutex>

#include "FelicaStore.h"

namespace {

constexpr uint32_t kMaxApdu = 65546;
constexpr size_t kResponseSize = 65539;
constexpr uint32_t kCmdTransceive = 0x10000001;
constexpr uint32_t kCmdTransceiveValue = 0x10000002;
constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr TEEC_UUID kStorageApp = {
    0x32552b22, 0x89fe, 0x42b4, {0x8a, 0x45, 0xa0, 0xc4, 0xe2, 0xdb, 0x03, 0x28}};

std::mutex gLock;
TEEC_Context gContext;
TEEC_Session gSession;
bool gContextReady = false;
bool gSessionOpen = false;
TEEC_Result gLastResult = TEEC_SUCCESS;
TEEC_Operation gOperation;
TEEC_SharedMemory gInput;
TEEC_SharedMemory gOutput;

// Takes no lock itself, since gpstorage_open and the transceive call reach it with gLock held and
// a std::mutex cannot be taken twice by one thread. It answers gLastResult as it already stood, so
// after a failed command the close returns that command's error.
uint32_t closeLocked() {
    ALOGD("%s:%d enter()", "doCA_close", __LINE__);
    if (gLastResult != TEEC_SUCCESS) {
        ALOGE("ESE ERROR MESSAGE - let's close everything : 0x%08X", gLastResult);
    }
    // The session lives inside the context and has to go first. The two flags let a half-made
    // state, a context without a session, be closed as well.
    if (gSessionOpen) {
        ALOGD("%s:%d TEEC_CloseSession()", "doCA_close", __LINE__);
        TEEC_CloseSession(&gSession);
    }
    if (gContextReady) {
        ALOGD("%s:%d TEEC_FinalizeContext()", "doCA_close", __LINE__);
        TEEC_FinalizeContext(&gContext);
    }
    gSessionOpen = false;
    gContextReady = false;
    ALOGD("%s:%d exit()", "doCA_close", __LINE__);
    return gLastResult;
}

}  // namespace

uint32_t gpstorage_open() {
    std::lock_guard<std::mutex> lock(gLock);
    ALOGI("%s:%d enter", __func__, __LINE__);
    if (!gContextReady) {
        gLastResult = TEEC_InitializeContext(nullptr, &gContext);
        if (gLastResult != TEEC_SUCCESS) {
            ALOGE("%s:%d TEEC_InitializeContext() ERROR MESSAGE  0x%08X", __func__, __LINE__,
                  gLastResult);
            return gLastResult;
        }
        gContextReady = true;
    }
    if (gSessionOpen) return 0;
    memset(&gOperation, 0, sizeof(gOperation));
    gOperation.paramTypes = TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    uint32_t origin = 0;
    gLastResult = TEEC_OpenSession(&gContext, &gSession, &kStorageApp, TEEC_LOGIN_USER, nullptr,
                                   &gOperation, &origin);
    if (gLastResult != TEEC_SUCCESS) {
        ALOGE("%s:%d TEEC_OpenSession() failed : 0x%08X", __func__, __LINE__, gLastResult);
        // gSessionOpen is still false here, so only the context is finalized, and the refusal
        // comes back through gLastResult.
        return closeLocked();
    }
    gSessionOpen = true;
    ALOGD("%s:%d session open ok!", __func__, __LINE__);
    return 0;
}

uint32_t doCA_close() { return closeLocked(); }

uint32_t gpstorage_close() {
    std::lock_guard<std::mutex> lock(gLock);
    return closeLocked();
}

uint32_t gpstorage_transceive_common(const EseSgBuffer* tx, EseSgBuffer* rx, uint32_t* result,
                                     bool with_value, uint32_t value) {
    std::lock_guard<std::mutex> lock(gLock);
    // The refusals ahead of the first allocation leave result unwritten.
    if (tx == nullptr) {
        ALOGE("tx buffer is null");
        return kFailed;
    }
    if (rx == nullptr) {
        ALOGE("rx buffer is null");
        return kFailed;
    }
    if (result == nullptr) {
        ALOGE("result is null");
        return kFailed;
    }
    if (tx->len > kMaxApdu) {
        ALOGE("APDU too long %6u max is %6u", tx->len, kMaxApdu);
        return kFailed;
    }
    if (!gContextReady || !gSessionOpen) {
        ALOGE("%s:%d Transceive failed : Context initialized: %d, Session open: %d", __func__,
              __LINE__, gContextReady, gSessionOpen);
        return kFailed;
    }
    print_text("tApdu to be sent :", tx->p, static_cast<int>(tx->len));

    memset(&gInput, 0, sizeof(gInput));
    gInput.size = tx->len;
    gInput.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    *result = gLastResult = TEEC_AllocateSharedMemory(&gContext, &gInput);
    if (gLastResult != TEEC_SUCCESS) {
        ALOGE("AllocateSharedMemory failed() returned 0x%08X", gLastResult);
        if (closeLocked() != TEEC_SUCCESS) ALOGE("doCA_close() failed");
        return kFailed;
    }
    memscpy(gInput.buffer, gInput.size, tx->p, tx->len);
    memset(&gOutput, 0, sizeof(gOutput));
    gOutput.size = kResponseSize;
    gOutput.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    *result = gLastResult = TEEC_AllocateSharedMemory(&gContext, &gOutput);
    if (gLastResult != TEEC_SUCCESS) {
        ALOGE("AllocateSharedMemory failed() returned 0x%08X", gLastResult);
        // Shared memory belongs to the context, so the first block is released before closeLocked
        // finalizes that context.
        TEEC_ReleaseSharedMemory(&gInput);
        if (closeLocked() != TEEC_SUCCESS) ALOGE("doCA_close() failed");
        return kFailed;
    }
    memset(gOutput.buffer, 0, gOutput.size);

    memset(&gOperation, 0, sizeof(gOperation));
    gOperation.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT,
                                             with_value ? TEEC_VALUE_INPUT : TEEC_NONE, TEEC_NONE);
    gOperation.params[0].memref = {&gInput, tx->len, 0};
    // The size goes in as the room offered and comes back as the length of the answer, which is
    // read below.
    gOperation.params[1].memref = {&gOutput, kResponseSize, 0};
    if (with_value) gOperation.params[2].value.a = value;
    uint32_t origin = 0;
    *result = gLastResult = TEEC_InvokeCommand(
        &gSession, with_value ? kCmdTransceiveValue : kCmdTransceive, &gOperation, &origin);
    uint32_t answered = kFailed;
    // A failed command leaves the session open, unlike a failed allocation, so the next exchange
    // needs no new gpstorage_open.
    if (gLastResult != TEEC_SUCCESS) {
        ALOGE("Transceive failed() returned 0x%08X", gLastResult);
    } else {
        // The application says how much it wrote; never past what was shared with it.
        size_t size = std::min(gOperation.params[1].memref.size, kResponseSize);
        // Copies at most rx->len bytes, while the full size is still answered: a 6-byte response
        // with 3 bytes of room copies 3 and answers 6, which tells the caller it was cut.
        memscpy(rx->p, rx->len, gOutput.buffer, size);
        print_text(" rApdu received :", rx->p, static_cast<int>(std::min<size_t>(size, rx->len)));
        answered = static_cast<uint32_t>(size);
    }
    TEEC_ReleaseSharedMemory(&gInput);
    TEEC_ReleaseSharedMemory(&gOutput);
    return answered;
}

uint32_t gpstorage_transceive(const EseSgBuffer* tx, EseSgBuffer* rx, uint32_t* result) {
    return gpstorage_transceive_common(tx, rx, result, false, 0);
}
