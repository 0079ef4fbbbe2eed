#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/Errors.h>
#include <vendor/nuvex/hardware/stability/nuvex_project/1.0/INuvexProject.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace stability {
namespace nuvex_project {
namespace V1_0 {
namespace implementation {

using ::android::hardware::Return;

struct NuvexProject : public INuvexProject {
    Return<uint32_t> get_project() override;
    Return<uint32_t> get_pcb_version() override;
    Return<void> get_serial_ID(get_serial_ID_cb _hidl_cb) override;
    Return<uint32_t> get_operator_name() override;
    Return<uint32_t> get_rf_type() override;
    Return<uint32_t> get_eng_version() override;
};

// Registers one NuvexProject as "default"; the registration status.
::android::status_t registerNuvexProjectService();

}  // namespace implementation
}  // namespace V1_0
}  // namespace nuvex_project
}  // namespace stability
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
