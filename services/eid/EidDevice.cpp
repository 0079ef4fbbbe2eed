// Answers the eID interface by passing each call to the single TA_API::instance and turning its
// TEEC result into what the client expects. Calls that return bytes go through answerBytes, which
// lends a buffer, runs the TA_API operation on it and invokes the callback; the others map the
// result to a status, a number or a bool. EidDevice keeps no state of its own, so all its objects
// share the one TEE session behind ta().
#define LOG_TAG "nuvex_eid"

#include "EidDevice.h"

#include <log/log.h>

#include <limits>
#include <memory>
#include <new>

#include "TA_API.h"

namespace vendor {
namespace nuvex {
namespace hardware {
namespace eid {
namespace V1_0 {
namespace implementation {

using ::android::hardware::Void;

namespace {

TA_API& ta() { return TA_API::instance; }

// Runs one byte-answering operation with `size` bytes of room and answers the client once.
template <typename Operation, typename Callback>
Return<void> answerBytes(uint32_t size, bool zeroFill, const Operation& operation,
                         const Callback& cb) {
    // Size 0 gives no buffer, so an input too large for encryptSize ends in the same FAILURE as a
    // failed allocation, without running the operation. The nothrow form returns null instead of
    // throwing, which the check below relies on.
    std::unique_ptr<uint8_t[]> buffer(size == 0        ? nullptr
                                      : zeroFill ? new (std::nothrow) uint8_t[size]()
                                                 : new (std::nothrow) uint8_t[size]);
    if (buffer == nullptr) {
        cb(hidl_vec<uint8_t>(), EidStatus::FAILURE);
        return Void();
    }
    ALOGD("out max len=%u", size);
    // Goes in as the room offered and comes back as the bytes written: snap offers 307200 and may
    // end with 8.
    uint32_t len = size;
    if (operation(buffer.get(), &len) != TEEC_SUCCESS) {
        cb(hidl_vec<uint8_t>(), EidStatus::FAILURE);
        return Void();
    }
    ALOGD("actual len=%u", len);
    hidl_vec<uint8_t> answer;
    // The vector only borrows the buffer, so the callback has to run before buffer is freed at the
    // return.
    answer.setToExternal(buffer.get(), len);
    cb(answer, EidStatus::SUCCESS);
    return Void();
}

uint32_t lengthOf(const hidl_vec<uint8_t>& data) { return static_cast<uint32_t>(data.size()); }

}  // namespace

// Adds 1024 up to n = 1024 and doubles beyond: 0 gives 1024, 1024 gives 2048, 1025 gives 2050.
// Working in 64 bits lets n = 2147483648, doubled to 4294967296, be seen to exceed 32 bits and
// become 0.
uint32_t encryptSize(size_t n) {
    uint64_t size = n <= 1024 ? uint64_t{n} + 1024 : uint64_t{n} * 2;
    return size > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(size);
}

EidDevice::EidDevice() { ALOGD("EidDevice"); }

EidDevice::~EidDevice() {
    ALOGD("~EidDevice");
    // Closes the session that all EidDevice objects share; a later command opens it again in
    // TA_API::run.
    ta().close();
}

Return<EidStatus> EidDevice::haseIDCertificate() {
    ALOGD("%s", __func__);
    uint32_t value = 0;
    TEEC_Result r = ta().haseIDCertificate(&value);
    // A zero value and a failed command look alike to the client.
    return r == TEEC_SUCCESS && value != 0 ? EidStatus::SUCCESS : EidStatus::FAILURE;
}

Return<void> EidDevice::snap(snap_cb _hidl_cb) {
    ALOGD("%s", __func__);
    return answerBytes(
        kSnapSize, false, [](uint8_t* out, uint32_t* len) { return ta().snap(out, len); },
        _hidl_cb);
}

Return<void> EidDevice::encrypt(const hidl_vec<uint8_t>& data, int32_t mode, encrypt_cb _hidl_cb) {
    ALOGD("%s", __func__);
    return answerBytes(
        encryptSize(data.size()), true,
        [&](uint8_t* out, uint32_t* len) {
            return ta().encrypt(data.data(), lengthOf(data), mode, out, len);
        },
        _hidl_cb);
}

Return<void> EidDevice::csr(csr_cb _hidl_cb) {
    ALOGD("%s", __func__);
    return answerBytes(
        kAnswerSize, false, [](uint8_t* out, uint32_t* len) { return ta().csr(out, len); },
        _hidl_cb);
}

Return<void> EidDevice::write(const hidl_vec<uint8_t>& data, write_cb _hidl_cb) {
    ALOGD("%s", __func__);
    return answerBytes(
        kAnswerSize, true,
        [&](uint8_t* out, uint32_t* len) {
            return ta().write(data.data(), lengthOf(data), out, len);
        },
        _hidl_cb);
}

Return<int32_t> EidDevice::geteIDState() {
    ALOGD("%s", __func__);
    // TA_API::geteIDState writes state only on success, so a failed command returns 47.
    int32_t state = 47;
    ta().geteIDState(&state);
    return state;
}

Return<void> EidDevice::geteIDInfo(geteIDInfo_cb _hidl_cb) {
    ALOGD("%s", __func__);
    return answerBytes(
        kAnswerSize, true, [](uint8_t* out, uint32_t* len) { return ta().geteIDInfo(out, len); },
        _hidl_cb);
}

Return<void> EidDevice::begin(const hidl_vec<uint8_t>& data, begin_cb _hidl_cb) {
    ALOGD("%s", __func__);
    return answerBytes(
        kAnswerSize, true,
        [&](uint8_t* out, uint32_t* len) {
            return ta().begin(data.data(), lengthOf(data), out, len);
        },
        _hidl_cb);
}

Return<void> EidDevice::finish(int64_t handle, int32_t value, finish_cb _hidl_cb) {
    ALOGD("%s", __func__);
    return answerBytes(
        kAnswerSize, true,
        [&](uint8_t* out, uint32_t* len) { return ta().finish(handle, value, out, len); },
        _hidl_cb);
}

Return<bool> EidDevice::abort(int64_t handle) {
    ALOGD("%s", __func__);
    return ta().abort(handle) == TEEC_SUCCESS;
}

Return<void> EidDevice::geteIDIDCard(int32_t index, geteIDIDCard_cb _hidl_cb) {
    ALOGD("%s", __func__);
    return answerBytes(
        kAnswerSize, true,
        [&](uint8_t* out, uint32_t* len) { return ta().geteIDIDCard(index, out, len); },
        _hidl_cb);
}

Return<void> EidDevice::sign_by_tui(const hidl_vec<uint8_t>& data, sign_by_tui_cb _hidl_cb) {
    ALOGD("%s", __func__);
    return answerBytes(
        kAnswerSize, true,
        [&](uint8_t* out, uint32_t* len) {
            return ta().sign_by_tui(data.data(), lengthOf(data), out, len);
        },
        _hidl_cb);
}

// Passthrough registration looks this function up by its unmangled name, which is why the header
// declares it extern "C".
IEidDevice* HIDL_FETCH_IEidDevice(const char* name) {
    ALOGI("%s Fetching eid device name %s", "HIDL_FETCH_IEidDevice", name);
    return new EidDevice();
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace eid
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
