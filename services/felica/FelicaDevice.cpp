// Answers the felica HIDL calls by handing each to a record function of the store or to an
// engineering script, then turning the result into a status. One process-wide mutex is held from
// entry to return, the callback included. Byte answers point straight into a stack buffer, so the
// callback has to run before the method returns. A failed call that answers with bytes gives an
// empty vector together with FAILED.
#define LOG_TAG "VoskNfcHal-main"

#include "FelicaDevice.h"

#include <log/log.h>
#include <pnscr2/pnscr2.h>

#include <mutex>

#include "FelicaStore.h"

namespace vendor::nuvex::hardware::felica::V1_0::implementation {

using ::android::hardware::Void;

namespace {

// Every method runs alone: file accesses and script runs never overlap.
std::mutex gFelicaLock;

FelicaStatus statusOf(uint32_t result) {
    return result != 0 ? FelicaStatus::FAILED : FelicaStatus::SUCCESS;
}

using Script = int (*)(int, const char*[], int*, uint8_t*);

// Runs an engineering script; the response length is trusted only within the response buffer.
bool runScript(Script script, const char* name, uint8_t (&response)[kApduBufferSize], int* length) {
    // Laid out like a command line, program name first, which is why the count passed on is 3.
    const char* argv[] = {"pnscr", "-p", name};
    *length = 0;
    int result = script(3, argv, length, response);
    // A negative length is refused as well, since callers use it as an index and as a size. Zero
    // passes and is left to the caller.
    return result == 0 && *length >= 0 && *length <= static_cast<int>(kApduBufferSize);
}

}  // namespace

Return<void> FelicaDevice::getFelicaLockStatus(getFelicaLockStatus_cb _hidl_cb) {
    std::lock_guard<std::mutex> lock(gFelicaLock);
    ALOGD("%s:%d Enter ", __func__, __LINE__);
    // Stays false when the read fails, so false means unlocked only together with SUCCESS.
    bool locked = false;
    uint32_t result = getFelicaLockStatus_apdu(&locked);
    ALOGD("%s:%d exict with command status=%d , lockstatus=%d", __func__, __LINE__,
          static_cast<int>(result), locked);
    _hidl_cb(locked, statusOf(result));
    return Void();
}

Return<FelicaStatus> FelicaDevice::setFelicaLockStatus(bool lockStatus) {
    std::lock_guard<std::mutex> lock(gFelicaLock);
    ALOGD("%s:%d Enter ", __func__, __LINE__);
    return statusOf(setFelicaLockStatus_apdu(lockStatus));
}

Return<void> FelicaDevice::getFelicaLockKey(getFelicaLockKey_cb _hidl_cb) {
    std::lock_guard<std::mutex> lock(gFelicaLock);
    ALOGD("%s:%d Enter", __func__, __LINE__);
    uint8_t key[kApduBufferSize] = {};
    uint32_t length = 0;
    uint32_t result = getFelicaLockKey_apdu(key, &length);
    hidl_vec<uint8_t> answer;
    if (result != 0) {
        ALOGE("%s:%d fail to get felicak lock key", __func__, __LINE__);
    } else {
        // The vector borrows the buffer and neither copies nor frees it; key must stay in scope
        // until the callback has returned.
        answer.setToExternal(key, length);
        print_text("Received :", key, static_cast<int>(length));
    }
    _hidl_cb(answer, statusOf(result));
    return Void();
}

Return<FelicaStatus> FelicaDevice::setFelicaLockKey(const hidl_vec<uint8_t>& lockKey) {
    std::lock_guard<std::mutex> lock(gFelicaLock);
    ALOGD("%s:%d Enter", __func__, __LINE__);
    ALOGD("%s:%d Enter, data.size()=%ld", __func__, __LINE__, static_cast<long>(lockKey.size()));
    // Size limits are left to the store, which refuses a key longer than its record can describe.
    return statusOf(setFelicaLockKey_apdu(lockKey.data(), lockKey.size()));
}

Return<FelicaStatus> FelicaDevice::eraseFelicaLockData() {
    std::lock_guard<std::mutex> lock(gFelicaLock);
    ALOGD("%s:%d Enter", __func__, __LINE__);
    return statusOf(eraseFelicaLock_apdu());
}

Return<void> FelicaDevice::voskEngineer_NxpPnscrSpc(voskEngineer_NxpPnscrSpc_cb _hidl_cb) {
    std::lock_guard<std::mutex> lock(gFelicaLock);
    ALOGD("%s:%d Enter", __func__, __LINE__);
    uint8_t response[kApduBufferSize] = {};
    // Stays 0 if the script sets nothing, which the length check below then treats as a failure.
    int length = 0;
    // The status word is the last two bytes of an answer that holds more than it.
    if (!runScript(voskEngineer_pnscr_spc_felica, "spc", response, &length) || length < 3) {
        ALOGE("%s:%d fail to get felicak lock key", __func__, __LINE__);
        _hidl_cb(hidl_vec<uint8_t>(), FelicaStatus::FAILED);
        return Void();
    }
    print_text("Received APDU:", response, length);
    hidl_vec<uint8_t> statusWord;
    // An answer of 10 bytes gives bytes 8 and 9. The check for at least 3 bytes keeps the start
    // inside the buffer.
    statusWord.setToExternal(response + length - 2, 2);
    print_text("SPC :", statusWord.data(), 2);
    _hidl_cb(statusWord, FelicaStatus::SUCCESS);
    return Void();
}

Return<void> FelicaDevice::voskEngineer_NxpPnscrEse_3(voskEngineer_NxpPnscrEse_3_cb _hidl_cb) {
    std::lock_guard<std::mutex> lock(gFelicaLock);
    ALOGD("%s:%d Enter", __func__, __LINE__);
    uint8_t response[kApduBufferSize] = {};
    int length = 0;
    // Unlike the spc call there is no minimum length: a script that succeeds without output is
    // answered with SUCCESS and no bytes.
    if (!runScript(voskEngineer_pnscr_ese3, "ese_3", response, &length)) {
        ALOGE("%s:%d fail to get felicak lock key", __func__, __LINE__);
        _hidl_cb(hidl_vec<uint8_t>(), FelicaStatus::FAILED);
        return Void();
    }
    hidl_vec<uint8_t> answer;
    answer.setToExternal(response, static_cast<size_t>(length));
    print_text("Received :", response, length);
    _hidl_cb(answer, FelicaStatus::SUCCESS);
    return Void();
}

}  // namespace vendor::nuvex::hardware::felica::V1_0::implementation
