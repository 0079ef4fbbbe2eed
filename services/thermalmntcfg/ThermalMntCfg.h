#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/Errors.h>
#include <vendor/nuvex/hardware/thermalmntcfg/1.0/IThermalMntCfg.h>

namespace vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation {

using ::android::hardware::Return;

struct ThermalMntCfg : public IThermalMntCfg {
    Return<void> getThermalCfg(getThermalCfg_cb _hidl_cb) override;
    Return<void> getPmtCfg(getPmtCfg_cb _hidl_cb) override;
    Return<int32_t> getCameraStatus() override;
};

// Registers one ThermalMntCfg as "default"; the runtime keeps it alive once registered.
::android::status_t registerThermalMntCfgService();

}  // namespace vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation
