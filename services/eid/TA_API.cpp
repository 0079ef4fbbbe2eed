// Carries commands to a trusted application over one TEE session and keeps the embedded secure
// element powered while each runs. Every command method describes itself in a Command and hands it
// to run, which opens the session if needed, lets an Exchange allocate shared memory, powers the
// element, invokes, restores the power state and copies the answer out. If the application dies,
// taInvokeCmd reopens the session and prepares the Exchange afresh. Session, power state and
// manager handle are shared by all commands, so run holds apiMutex from start to end.
#define LOG_TAG "nuvex_eid"

#include "TA_API.h"

#include <log/log.h>
#include <stdlib.h>
#include <string.h>


namespace vendor {
namespace nuvex {
namespace hardware {
namespace eid {
namespace V1_0 {
namespace implementation {

using ::android::sp;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;
using ::vendor::qti::esepowermanager::V1_0::IEsePowerManager;

namespace {

const TEEC_UUID kEidUuid = {0xa985d3eb, 0x3b52, 0x4d44,
                            {0xbe, 0x6c, 0x62, 0x8a, 0x81, 0x35, 0x61, 0xe8}};

// The partial types refer to a range inside a TEEC_SharedMemory block, which is what Exchange
// allocates and puts in each memref.
constexpr uint32_t kMemIn = TEEC_MEMREF_PARTIAL_INPUT;
constexpr uint32_t kMemOut = TEEC_MEMREF_PARTIAL_OUTPUT;

// The client token handed to the power manager with each power-on.
struct notifyDeath : public IBase {};

}  // namespace

// Constructed during static initialization, when it only clears its fields; the TEE is first
// contacted by open or by the first command.
TA_API TA_API::instance;

// What one operation sends and where its answer goes.
struct TA_API::Command {
    // Several methods fill the fields by position (id, paramTypes, in, inLen, out, len), so their
    // order must not change without changing those methods.
    uint32_t id;
    uint32_t paramTypes;
    // Input memory (parameter 0), when `in` is set.
    const uint8_t* in = nullptr;
    size_t inLen = 0;
    // Output memory at parameter outIndex, of *len bytes, when `out` is set.
    uint8_t* out = nullptr;
    uint32_t* len = nullptr;
    int outIndex = 1;
    // A value input at valueInIndex, or a value output (parameter 1) read into valueOut.
    int valueInIndex = -1;
    uint32_t valueIn = 0;
    uint32_t* valueOut = nullptr;
    // How the allocation lines read: encrypt has its own, snap logs no failure.
    bool encryptLines = false;
    bool quietAllocation = false;
};

// Owns the shared memory of one command and may be prepared again after a release. It keeps only a
// reference to the Command, which must outlive it. In run it is declared after the lock, so its
// destructor frees the memory while apiMutex is still held.
class TA_API::Exchange {
public:
    explicit Exchange(const Command& c) : mCommand(c) {}
    ~Exchange() { release(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Allocates the command's shared memory on context, copies the input in and fills the
    // operation. On failure nothing stays allocated.
    TEEC_Result prepare(TEEC_Context* context, TEEC_Operation* op) {
        const Command& c = mCommand;
        // On a retry this also wipes whatever the failed attempt left in the operation.
        memset(op, 0, sizeof(*op));
        op->paramTypes = c.paramTypes;
        // An empty input still goes as memory of size 0: the application sees the command.
        if (TEEC_PARAM_TYPE_GET(c.paramTypes, 0) == kMemIn) {
            ALOGD("IN TEEC_AllocateSharedMemory size=%zu", c.inLen);
            mIn.size = c.inLen;
            mIn.flags = TEEC_MEM_INPUT;
            TEEC_Result r = TEEC_AllocateSharedMemory(context, &mIn);
            if (r != TEEC_SUCCESS) {
                if (c.encryptLines) {
                    ALOGE("IN TEEC_AllocateSharedMemory result:0x%x", r);
                } else if (!c.quietAllocation) {
                    ALOGE("IN TEEC_AllocateSharedMemory result=0x%x", r);
                }
                mIn = TEEC_SharedMemory{};
                return r;
            }
            // Set only after a successful allocation, so release frees just what was really
            // obtained.
            mInHeld = true;
            // An empty input may come with a null pointer, which memcpy must not be given even for
            // 0 bytes.
            if (c.inLen > 0) memcpy(mIn.buffer, c.in, c.inLen);
            op->params[0].memref = {&mIn, c.inLen, 0};
        }
        if (c.out != nullptr) {
            if (c.encryptLines) ALOGD("out size=%u k", *c.len / 1024);
            ALOGD("OUT TEEC_AllocateSharedMemory size=%zu", static_cast<size_t>(*c.len));
            // *c.len is still the full room here, on retries too, because run overwrites it only
            // once a command has succeeded.
            mOut.size = *c.len;
            mOut.flags = TEEC_MEM_OUTPUT;
            TEEC_Result r = TEEC_AllocateSharedMemory(context, &mOut);
            if (r != TEEC_SUCCESS) {
                if (c.encryptLines) {
                    ALOGE("OUT TEEC_AllocateSharedMemory result:0x%x", r);
                } else if (!c.quietAllocation) {
                    ALOGE("OUT TEEC_AllocateSharedMemory result=0x%x", r);
                }
                mOut = TEEC_SharedMemory{};
                // The input block may already be allocated; it is given back before the error is
                // returned.
                release();
                return r;
            }
            mOutHeld = true;
            op->params[c.outIndex].memref = {&mOut, *c.len, 0};
        }
        if (c.valueInIndex >= 0) op->params[c.valueInIndex].value = {c.valueIn, 0};
        return TEEC_SUCCESS;
    }

    // Must run while the context that allocated the blocks is still open. Clearing the flags makes
    // a second call do nothing, so the destructor can follow a release made in taInvokeCmd.
    void release() {
        if (mInHeld) TEEC_ReleaseSharedMemory(&mIn);
        if (mOutHeld) TEEC_ReleaseSharedMemory(&mOut);
        mInHeld = mOutHeld = false;
    }

    // Points into the shared block, so it has to be read before release.
    const uint8_t* answer() const { return static_cast<const uint8_t*>(mOut.buffer); }

private:
    const Command& mCommand;
    TEEC_SharedMemory mIn{};
    TEEC_SharedMemory mOut{};
    bool mInHeld = false;
    bool mOutHeld = false;
};

TA_API::TA_API() {
    esePowerManager = nullptr;
    ALOGD("TA_API");
    std::lock_guard<std::mutex> l(apiMutex);
    memset(&teeContext, 0, sizeof(teeContext));
    memset(&teeSession, 0, sizeof(teeSession));
    sessionOpen = false;
}

TA_API::~TA_API() {}

// apiMutex is not recursive: code that already holds it, such as run, has to call openLocked and
// closeLocked instead of open and close.
bool TA_API::open() {
    std::lock_guard<std::mutex> l(apiMutex);
    return openLocked();
}

bool TA_API::openLocked() {
    ALOGD("%s", "open");
    // An open session is reused, so repeated calls cost nothing and do not leak a context.
    if (sessionOpen) return true;
    TEEC_Result r = TEEC_InitializeContext(nullptr, &teeContext);
    if (r != TEEC_SUCCESS) {
        ALOGE("TEEC_InitializeContext result:0x%x", r);
        memset(&teeContext, 0, sizeof(teeContext));
        return false;
    }
    uint32_t origin = 0;
    r = TEEC_OpenSession(&teeContext, &teeSession, &kEidUuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr,
                         &origin);
    if (r != TEEC_SUCCESS) {
        ALOGE("TEEC_OpenSession result:0x%x", r);
        // The context would otherwise stay behind with every failed open.
        TEEC_FinalizeContext(&teeContext);
        memset(&teeContext, 0, sizeof(teeContext));
        memset(&teeSession, 0, sizeof(teeSession));
        return false;
    }
    sessionOpen = true;
    return true;
}

bool TA_API::is_open() {
    ALOGD("%s", __func__);
    return sessionOpen;
}

void TA_API::close() {
    std::lock_guard<std::mutex> l(apiMutex);
    closeLocked();
}

// The session is closed before the context it was opened on. With no session open, only the fields
// are cleared.
void TA_API::closeLocked() {
    ALOGD("%s", "close");
    if (sessionOpen) {
        TEEC_CloseSession(&teeSession);
        TEEC_FinalizeContext(&teeContext);
    }
    memset(&teeContext, 0, sizeof(teeContext));
    memset(&teeSession, 0, sizeof(teeSession));
    sessionOpen = false;
}

TEEC_Result TA_API::invokeOnce(uint32_t command, TEEC_Operation* operation, uint32_t* origin) {
    if (!sessionOpen) {
        ALOGE("%s ,should not occur, maybe mutli-thread logic error", "taInvokeCmd");
        return TEEC_ERROR_BAD_STATE;
    }
    return TEEC_InvokeCommand(&teeSession, command, operation, origin);
}

// Invokes at most three times. A dead result on attempts 0 and 1 leads to a reopen and a new try;
// a third one, on attempt 2, ends the whole process with status 0. Any other result, good or bad,
// is returned at once.
TEEC_Result TA_API::taInvokeCmd(uint32_t command, TEEC_Operation* operation, uint32_t* origin,
                                Exchange* exchange) {
    ALOGD("%s", __func__);
    for (int attempt = 0;; ++attempt) {
        // A session that could not be reopened is refused here, and that refusal is the answer.
        TEEC_Result r = invokeOnce(command, operation, origin);
        if (r != TEEC_ERROR_TARGET_DEAD) return r;
        if (attempt >= 2) {
            ALOGE("%s ,max retry times. exit_0", __func__);
            exit(0);
        }
        ALOGE("%s result:0x%x , ta crash or shutdown, the %d times retry to load.", __func__, r,
              attempt);
        // The command's shared memory belongs to the context about to close: the next attempt
        // gets its own on the reopened one.
        exchange->release();
        closeLocked();
        if (!openLocked()) {
            ALOGE("%s retry load fail.", __func__);
            // With sessionOpen false, the next invokeOnce returns TEEC_ERROR_BAD_STATE without
            // touching the released memory, so the loop ends there and a later command tries to
            // open again.
            continue;
        }
        // Fills the same operation with blocks from the new context. If this fails, the error goes
        // back through run, which still calls LeaveSE.
        TEEC_Result prepared = exchange->prepare(&teeContext, operation);
        if (prepared != TEEC_SUCCESS) return prepared;
    }
}

TEEC_Result TA_API::run(const Command& c) {
    // Commands of several clients arrive on several remote-call threads. The whole command holds
    // the lock: the eSE state it found is its own, so power-on and power-off pair up, and no
    // other command sees the session closed between its retries.
    std::lock_guard<std::mutex> l(apiMutex);
    if (!sessionOpen && !openLocked()) return TEEC_ERROR_GENERIC;
    Exchange exchange(c);
    TEEC_Operation op;
    // Memory comes before power, so a failed allocation returns with the secure element untouched
    // and nothing to undo.
    TEEC_Result r = exchange.prepare(&teeContext, &op);
    if (r != TEEC_SUCCESS) return r;
    if (!EnterSE()) {
        ALOGE("Enter eSE exception!!!");
        return TEEC_ERROR_GENERIC;
    }
    if (c.id == 13) ALOGD("geteIDIDCard TEEC_InvokeCommand");
    uint32_t origin = 0;
    r = taInvokeCmd(c.id, &op, &origin, &exchange);
    ALOGD("TEEC_InvokeCommand result=0x%x", r);
    // Done before r is examined, so a failed command restores the power state too. A failure here
    // is only logged and does not change the command's result.
    if (!LeaveSE()) ALOGW("Leave eSE exception!!!");
    if (r != TEEC_SUCCESS) return r;
    // Value answers are always read from parameter 1, so a command that sets valueOut must declare
    // its value output there.
    if (c.valueOut != nullptr) *c.valueOut = op.params[1].value.a;
    if (c.out != nullptr) {
        // The application reports the answer's length in this size, which began as the room
        // offered.
        size_t size = op.params[c.outIndex].memref.size;
        // A size beyond the caller's buffer is refused before the copy, leaving *len as it was.
        // With 10240 bytes of room, 10240 is accepted and 10241 is not.
        if (size > *c.len) {
            ALOGE("unsupport size=%zu, bility=%u", size, *c.len);
            return TEEC_ERROR_OUT_OF_MEMORY;
        }
        if (size > 0) memcpy(c.out, exchange.answer(), size);
        *c.len = static_cast<uint32_t>(size);
    }
    return TEEC_SUCCESS;
}

TEEC_Result TA_API::snap(uint8_t* out, uint32_t* len) {
    ALOGD("%s", __func__);
    Command c{1, TEEC_PARAM_TYPES(TEEC_NONE, kMemOut, TEEC_NONE, TEEC_NONE)};
    c.out = out;
    c.len = len;
    c.quietAllocation = true;
    return run(c);
}

TEEC_Result TA_API::csr(uint8_t* out, uint32_t* len) {
    ALOGD("%s", __func__);
    Command c{3, TEEC_PARAM_TYPES(TEEC_NONE, kMemOut, TEEC_NONE, TEEC_NONE)};
    c.out = out;
    c.len = len;
    return run(c);
}

TEEC_Result TA_API::write(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* len) {
    ALOGD("%s", __func__);
    Command c{4, TEEC_PARAM_TYPES(kMemIn, kMemOut, TEEC_NONE, TEEC_NONE), in, in_len, out, len};
    return run(c);
}

TEEC_Result TA_API::haseIDCertificate(uint32_t* value) {
    ALOGD("%s", __func__);
    uint32_t answer = 0;
    Command c{5, TEEC_PARAM_TYPES(TEEC_NONE, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE)};
    c.valueOut = &answer;
    TEEC_Result r = run(c);
    if (r == TEEC_SUCCESS) {
        ALOGD("value=%u", answer);
        *value = answer;
    }
    return r;
}

// The mode takes parameter 1, which pushes the output to parameter 2. The cast keeps the bits of a
// negative mode, so -1 travels as 0xFFFFFFFF.
TEEC_Result TA_API::encrypt(const uint8_t* in, uint32_t in_len, int32_t mode, uint8_t* out,
                            uint32_t* len) {
    ALOGD("%s", __func__);
    Command c{6, TEEC_PARAM_TYPES(kMemIn, TEEC_VALUE_INPUT, kMemOut, TEEC_NONE), in, in_len, out,
              len};
    c.outIndex = 2;
    c.valueInIndex = 1;
    c.valueIn = static_cast<uint32_t>(mode);
    c.encryptLines = true;
    return run(c);
}

TEEC_Result TA_API::geteIDInfo(uint8_t* out, uint32_t* len) {
    ALOGD("%s", __func__);
    Command c{7, TEEC_PARAM_TYPES(TEEC_NONE, kMemOut, TEEC_NONE, TEEC_NONE)};
    c.out = out;
    c.len = len;
    return run(c);
}

// Leaves *state alone on failure; EidDevice::geteIDState counts on that for its fallback number.
TEEC_Result TA_API::geteIDState(int32_t* state) {
    ALOGD("%s", __func__);
    uint32_t answer = 0;
    Command c{8, TEEC_PARAM_TYPES(TEEC_NONE, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE)};
    c.valueOut = &answer;
    TEEC_Result r = run(c);
    if (r == TEEC_SUCCESS) *state = static_cast<int32_t>(answer);
    return r;
}

TEEC_Result TA_API::begin(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* len) {
    ALOGD("%s", __func__);
    Command c{9, TEEC_PARAM_TYPES(kMemIn, kMemOut, TEEC_NONE, TEEC_NONE), in, in_len, out, len};
    return run(c);
}

TEEC_Result TA_API::finish(int64_t handle, int32_t value, uint8_t* out, uint32_t* len) {
    ALOGD("%s", __func__);
    // Packs both arguments into one input block in native byte order: handle in bytes 0 to 7,
    // value in bytes 8 to 11, zeros in 12 to 15. The array can live on the stack because run
    // finishes, retries included, before this method returns.
    uint8_t in[16] = {};
    memcpy(in, &handle, sizeof(handle));
    memcpy(in + 8, &value, sizeof(value));
    Command c{10, TEEC_PARAM_TYPES(kMemIn, kMemOut, TEEC_NONE, TEEC_NONE), in, sizeof(in), out,
              len};
    return run(c);
}

TEEC_Result TA_API::abort(int64_t handle) {
    ALOGD("%s", __func__);
    uint8_t in[8];
    memcpy(in, &handle, sizeof(handle));
    // No output is declared and out stays null, so prepare allocates only the 8-byte input and run
    // copies nothing back.
    Command c{11, TEEC_PARAM_TYPES(kMemIn, TEEC_NONE, TEEC_NONE, TEEC_NONE), in, sizeof(in)};
    return run(c);
}

TEEC_Result TA_API::sign_by_tui(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* len) {
    ALOGD("%s", __func__);
    Command c{12, TEEC_PARAM_TYPES(kMemIn, kMemOut, TEEC_NONE, TEEC_NONE), in, in_len, out, len};
    return run(c);
}

TEEC_Result TA_API::geteIDIDCard(int32_t index, uint8_t* out, uint32_t* len) {
    ALOGD("%s", __func__);
    Command c{13, TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, kMemOut, TEEC_NONE, TEEC_NONE)};
    c.out = out;
    c.len = len;
    // Parameter 0 is a value here, so prepare skips its input memory and writes the index there
    // instead.
    c.valueInIndex = 0;
    c.valueIn = static_cast<uint32_t>(index);
    return run(c);
}

// State 0 means this command must power the element on, which has to answer 1; state 1 means it is
// on already. Anything else, including the -1 of a manager that cannot be reached, refuses the
// command. The state found is kept for LeaveSE.
bool TA_API::EnterSE() {
    ALOGD("%s", __func__);
    eseStateBefore = nativeeSEGetState();
    if (eseStateBefore == 0) return nativeeSEPowerOn() == 1;
    if (eseStateBefore == 1) {
        ALOGD("eSE already powered ON");
        return true;
    }
    return false;
}

bool TA_API::LeaveSE() {
    ALOGD("%s", __func__);
    // An element that was already on before the command is left on.
    if (eseStateBefore != 0) return true;
    return nativeeSEPowerOff() > 0;
}

bool TA_API::esepmInit() {
    ALOGD("%s", __func__);
    if (esePowerManager != nullptr) return true;
    // A failed lookup leaves the pointer null, so the next request looks again.
    esePowerManager = IEsePowerManager::getService("default", false);
    return esePowerManager != nullptr;
}

// A manager whose call failed in transport may be gone: the next request looks it up anew.
void TA_API::dropManager() { esePowerManager = nullptr; }

// Passes on the manager's own number, or -1 if the manager is not found or the call fails in
// transport.
int32_t TA_API::nativeeSEPowerOn() {
    ALOGD("nativeeSEPowerON");
    sp<IBase> token = new notifyDeath();
    if (!esepmInit()) {
        ALOGW("mHal is null");
        return -1;
    }
    Return<int32_t> ret = esePowerManager->powerOn(token);
    // A HIDL Return has to be checked before its value is read: using one that holds a transport
    // error aborts the process.
    if (!ret.isOk()) {
        ALOGE("eSE powerOn failed: %s", ret.description().c_str());
        dropManager();
        return -1;
    }
    return ret;
}

int32_t TA_API::nativeeSEPowerOff() {
    ALOGD("nativeeSEPowerOff");
    if (!esepmInit()) {
        ALOGD("mHal is null");
        return -1;
    }
    Return<int32_t> ret = esePowerManager->powerOff();
    if (!ret.isOk()) {
        ALOGE("eSE powerOff failed: %s", ret.description().c_str());
        dropManager();
        return -1;
    }
    // The manager answers 0 when power-off worked, unlike power-on, where EnterSE expects 1.
    // Turning 0 into 1 and other answers into 0 lets LeaveSE test for a result above 0.
    return static_cast<int32_t>(ret) == 0 ? 1 : 0;
}

int32_t TA_API::nativeeSEGetState() {
    ALOGD("%s", __func__);
    if (!esepmInit()) {
        ALOGD("mHal is null");
        return -1;
    }
    Return<int32_t> ret = esePowerManager->getState();
    if (!ret.isOk()) {
        ALOGE("eSE getState failed: %s", ret.description().c_str());
        dropManager();
        return -1;
    }
    return ret;
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace eid
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
