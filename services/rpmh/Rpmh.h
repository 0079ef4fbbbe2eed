/*
 * Declares the object that serves IRpmh; it holds no fields, so each call reads its node afresh
 * and nothing carries over from one call to the next.
 */
#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <vendor/nuvex/hardware/rpmh/1.0/IRpmh.h>

namespace vendor::nuvex::hardware::rpmh::V1_0::implementation {

using ::android::hardware::hidl_string;
using ::android::hardware::Return;

struct Rpmh : public IRpmh {
    Rpmh();
    ~Rpmh() override;

    Return<void> getRpmStats(getRpmStats_cb _hidl_cb) override;
    Return<void> getRpmMasterStats(getRpmMasterStats_cb _hidl_cb) override;
    Return<void> getMpssStastics(getMpssStastics_cb _hidl_cb) override;
    Return<void> getKernelWakelockTime(getKernelWakelockTime_cb _hidl_cb) override;
    Return<void> getKernelWakelockSource(getKernelWakelockSource_cb _hidl_cb) override;
    Return<void> getAPWakelockSource(getAPWakelockSource_cb _hidl_cb) override;
    Return<void> getWakeStasticsReset(getWakeStasticsReset_cb _hidl_cb) override;
    Return<void> getModemInfo(getModemInfo_cb _hidl_cb) override;
    Return<void> getWcnInfo(getWcnInfo_cb _hidl_cb) override;
    // The path is resolved under the device root; an empty one, or one that does not open, gives
    // INT32_MIN with an empty text.
    Return<void> getProcInfo(const hidl_string& path, getProcInfo_cb _hidl_cb) override;
};

}  // namespace vendor::nuvex::hardware::rpmh::V1_0::implementation
