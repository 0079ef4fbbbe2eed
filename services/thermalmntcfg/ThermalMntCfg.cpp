/*
 * Answers the thermal interface from two compile-time tables and one live node. The table methods
 * build a new vector on each call and hand it to the caller's callback before they return, while
 * the camera status is read again from the node every time. The object has no fields, so calls
 * share no state.
 */
#include "ThermalMntCfg.h"

#include <utils/StrongPointer.h>

#include "ThermalNodes.h"

namespace vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Void;

Return<void> ThermalMntCfg::getThermalCfg(getThermalCfg_cb _hidl_cb) {
    hidl_vec<ThermalMinitorConfig> configs;
    // The count comes from the table, so a row added there is served without a change here.
    configs.resize(sizeof(kThermalZones) / sizeof(kThermalZones[0]));
    for (size_t i = 0; i < configs.size(); ++i) {
        configs[i].zoneName = kThermalZones[i].zoneName;
        configs[i].highThreshold = kThermalZones[i].highThreshold;
        configs[i].lowThreshold = kThermalZones[i].lowThreshold;
    }
    _hidl_cb(configs);
    return Void();
}

Return<void> ThermalMntCfg::getPmtCfg(getPmtCfg_cb _hidl_cb) {
    hidl_vec<hidl_string> zones;
    zones.resize(sizeof(kPmtZones) / sizeof(kPmtZones[0]));
    for (size_t i = 0; i < zones.size(); ++i) zones[i] = kPmtZones[i];
    _hidl_cb(zones);
    return Void();
}

Return<int32_t> ThermalMntCfg::getCameraStatus() { return readCameraStatus(); }

::android::status_t registerThermalMntCfgService() {
    sp<IThermalMntCfg> service = new ThermalMntCfg();
    return service->registerAsService("default");
}

}  // namespace vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation
