/*
 * Declares the service object behind IFelicaDevice: five methods work on the stored lock records
 * and two run engineering scripts. It has no data members, so all instances act on the same files
 * and share the single lock kept in the implementation.
 */
#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <vendor/nuvex/hardware/felica/1.0/IFelicaDevice.h>

namespace vendor::nuvex::hardware::felica::V1_0::implementation {

using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

struct FelicaDevice : public IFelicaDevice {
    Return<void> getFelicaLockStatus(getFelicaLockStatus_cb _hidl_cb) override;
    Return<FelicaStatus> setFelicaLockStatus(bool lockStatus) override;
    Return<void> getFelicaLockKey(getFelicaLockKey_cb _hidl_cb) override;
    Return<FelicaStatus> setFelicaLockKey(const hidl_vec<uint8_t>& lockKey) override;
    Return<FelicaStatus> eraseFelicaLockData() override;
    Return<void> voskEngineer_NxpPnscrSpc(voskEngineer_NxpPnscrSpc_cb _hidl_cb) override;
    Return<void> voskEngineer_NxpPnscrEse_3(voskEngineer_NxpPnscrEse_3_cb _hidl_cb) override;
};

}  // namespace vendor::nuvex::hardware::felica::V1_0::implementation
