#pragma once

#include <vendor/nuvex/hardware/eid/1.0/IEidDevice.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace eid {
namespace V1_0 {
namespace implementation {

using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

struct EidDevice : public IEidDevice {
    EidDevice();
    ~EidDevice() override;

    Return<EidStatus> haseIDCertificate() override;
    Return<void> snap(snap_cb _hidl_cb) override;
    Return<void> encrypt(const hidl_vec<uint8_t>& data, int32_t mode, encrypt_cb _hidl_cb) override;
    Return<void> csr(csr_cb _hidl_cb) override;
    Return<void> write(const hidl_vec<uint8_t>& data, write_cb _hidl_cb) override;
    Return<int32_t> geteIDState() override;
    Return<void> geteIDInfo(geteIDInfo_cb _hidl_cb) override;
    Return<void> begin(const hidl_vec<uint8_t>& data, begin_cb _hidl_cb) override;
    Return<void> finish(int64_t handle, int32_t value, finish_cb _hidl_cb) override;
    Return<bool> abort(int64_t handle) override;
    Return<void> geteIDIDCard(int32_t index, geteIDIDCard_cb _hidl_cb) override;
    Return<void> sign_by_tui(const hidl_vec<uint8_t>& data, sign_by_tui_cb _hidl_cb) override;
};

// Output room offered for one answer.
constexpr uint32_t kSnapSize = 307200;
constexpr uint32_t kAnswerSize = 10240;
// encrypt's room for an input of n bytes, 0 when it cannot be offered.
uint32_t encryptSize(size_t n);

extern "C" IEidDevice* HIDL_FETCH_IEidDevice(const char* name);

}  // namespace implementation
}  // namespace V1_0
}  // namespace eid
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
