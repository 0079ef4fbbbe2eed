// Forwards each remote call to a helper that reads or writes a node, passing the arguments on as
// they came. The two readers hand their text back through the callback; the writers take a value
// and return nothing. Each call ends with Void(), so whatever a helper reports about a write does
// not reach the client.
#define LOG_TAG "NRMS_HAL"

#include "NrmsHalService.h"

#include <log/log.h>

#include "NrmsNodes.h"

namespace vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation {

using ::android::hardware::Void;

NrmsHalService::NrmsHalService() { ALOGD("new NrmsHalService."); }

// The readers answer on every path (an empty text when they cannot read): the stub insists on
// exactly one callback.
Return<void> NrmsHalService::nrmsReadDdrAvailFreq(int32_t cluster,
                                                  nrmsReadDdrAvailFreq_cb _hidl_cb) {
    // The text travels in the callback, which runs before Void() is returned; Void() itself only
    // says that the call went through.
    _hidl_cb(readDdrAvailFreq(cluster));
    return Void();
}

Return<void> NrmsHalService::nrmsReadGpuFreq(int32_t pos, nrmsReadGpuFreq_cb _hidl_cb) {
    _hidl_cb(readGpuFreq(pos));
    return Void();
}

Return<void> NrmsHalService::nrmsWriteSlideBoost(const hidl_string& nodeValue) {
    // The constant alone decides which node is written; this writer and the four others that use
    // writeNode() are otherwise identical.
    writeNode(kSlideBoostNode, nodeValue, true);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteInputBoostFreq(const hidl_string& nodeValue) {
    writeNode(kInputBoostFreqNode, nodeValue, true);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteSchedtunePreferIdle(const hidl_string& nodeValue) {
    writeNode(kSchedtunePreferIdleNode, nodeValue, true);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteHwmonHystOpt(const hidl_string& nodeValue) {
    // No node constant appears here: the helper takes only the value and settles the target
    // itself.
    writeHwmonHystOpt(nodeValue);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteFpsgo(const hidl_string& nodeValue) {
    writeFpsgo(nodeValue);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteCpuLlccLatMax(int32_t cluster, const hidl_string& nodeValue) {
    // The five indexed writers share this shape, with cluster handed on unchanged and the row
    // constant as their only difference.
    writeIndexedNode(kCpuLlccLatMaxRow, cluster, nodeValue);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteLlccDdrLatMax(int32_t cluster, const hidl_string& nodeValue) {
    writeIndexedNode(kLlccDdrLatMaxRow, cluster, nodeValue);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteCpuL3LatMax(int32_t cluster, const hidl_string& nodeValue) {
    writeIndexedNode(kCpuL3LatMaxRow, cluster, nodeValue);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteCpuDdrLatfloorMin(int32_t cluster,
                                                        const hidl_string& nodeValue) {
    writeIndexedNode(kCpuDdrLatfloorMinRow, cluster, nodeValue);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteCpuDdrLatfloorMax(int32_t cluster,
                                                        const hidl_string& nodeValue) {
    // Differs from the method above only in the row constant; both have the same parameters, so a
    // swapped constant would still compile.
    writeIndexedNode(kCpuDdrLatfloorMaxRow, cluster, nodeValue);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteLowPowerMode(const hidl_string& nodeValue) {
    writeNode(kLowPowerModeNode, nodeValue, true);
    return Void();
}

Return<void> NrmsHalService::nrmsWriteSchedtuneColocate(const hidl_string& nodeValue) {
    writeNode(kSchedtuneColocateNode, nodeValue, true);
    return Void();
}

}  // namespace vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation
