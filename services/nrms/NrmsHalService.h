/*
 * Declares the HIDL service object through which callers read frequency nodes and write tuning
 * nodes of the kernel. Two methods answer with text through a callback, and the others take the
 * text to write and answer nothing but a status. Where a row of nodes stands behind a method, an
 * extra number picks the node by its position in that row.
 */
#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <vendor/nuvex/hardware/nrms/nrmsHalService/1.0/INrmsHalService.h>

namespace vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation {

using ::android::hardware::hidl_string;
using ::android::hardware::Return;

struct NrmsHalService : public INrmsHalService {
    NrmsHalService();

    // An index outside the row, or a node that does not open, still calls back once with an empty
    // text.
    Return<void> nrmsReadDdrAvailFreq(int32_t cluster, nrmsReadDdrAvailFreq_cb _hidl_cb) override;
    Return<void> nrmsReadGpuFreq(int32_t pos, nrmsReadGpuFreq_cb _hidl_cb) override;
    // An ok status says that the call arrived, not that the node took the value: a failed write
    // shows up in the log alone.
    Return<void> nrmsWriteSlideBoost(const hidl_string& nodeValue) override;
    Return<void> nrmsWriteInputBoostFreq(const hidl_string& nodeValue) override;
    Return<void> nrmsWriteSchedtunePreferIdle(const hidl_string& nodeValue) override;
    Return<void> nrmsWriteHwmonHystOpt(const hidl_string& nodeValue) override;
    Return<void> nrmsWriteFpsgo(const hidl_string& nodeValue) override;
    Return<void> nrmsWriteCpuLlccLatMax(int32_t cluster, const hidl_string& nodeValue) override;
    Return<void> nrmsWriteLlccDdrLatMax(int32_t cluster, const hidl_string& nodeValue) override;
    Return<void> nrmsWriteCpuL3LatMax(int32_t cluster, const hidl_string& nodeValue) override;
    Return<void> nrmsWriteCpuDdrLatfloorMin(int32_t cluster, const hidl_string& nodeValue) override;
    Return<void> nrmsWriteCpuDdrLatfloorMax(int32_t cluster, const hidl_string& nodeValue) override;
    Return<void> nrmsWriteLowPowerMode(const hidl_string& nodeValue) override;
    Return<void> nrmsWriteSchedtuneColocate(const hidl_string& nodeValue) override;
};

}  // namespace vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation
