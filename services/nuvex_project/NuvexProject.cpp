/*
 * Answers each HIDL call from the node helpers of ProjectNodes.h. The object keeps no state, so
 * every answer depends only on what the nodes hold at that moment.
 */
#include "NuvexProject.h"

#include "ProjectNodes.h"

namespace vendor {
namespace nuvex {
namespace hardware {
namespace stability {
namespace nuvex_project {
namespace V1_0 {
namespace implementation {

using ::android::sp;
using ::android::hardware::Void;

Return<uint32_t> NuvexProject::get_project() {
    // prjVersion counts only when prjName does not open; a prjName that opens without a leading
    // number answers 0.
    return readProjectNumber(kPrjNameNode, kPrjVersionNode);
}

Return<uint32_t> NuvexProject::get_pcb_version() {
    return readProjectNumber(kPcbVersionNode, nullptr);
}

Return<void> NuvexProject::get_serial_ID(get_serial_ID_cb _hidl_cb) {
    // The callback runs once, before the method returns, also when the node is missing.
    _hidl_cb(readSerialId());
    return Void();
}

Return<uint32_t> NuvexProject::get_operator_name() {
    return readProjectNumber(kOperatorNameNode, nullptr);
}

Return<uint32_t> NuvexProject::get_rf_type() {
    return readProjectNumber(kRfTypeNode, kModemTypeNode);
}

Return<uint32_t> NuvexProject::get_eng_version() {
    return readProjectNumber(kEngVersionNode, nullptr);
}

::android::status_t registerNuvexProjectService() {
    sp<INuvexProject> service = new NuvexProject();
    return service->registerAsService("default");
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace nuvex_project
}  // namespace stability
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
