/*
 * Declares the service object behind IPerformance, which has no data members and so nothing to
 * guard between calls. Results come back in two ways: switches return a status directly, all other
 * methods answer through their callback before they return.
 */
#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/Errors.h>
#include <vendor/nuvex/hardware/performance/1.0/IPerformance.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace performance {
namespace V1_0 {
namespace implementation {

using ::android::hardware::hidl_string;
using ::android::hardware::Return;

struct Performance : public IPerformance {
    // The four switch methods return 0 on success and -1 when the node cannot be opened or
    // written.
    Return<int32_t> enableMultiThreadOptimize() override;
    Return<int32_t> disableMultiThreadOptimize() override;
    Return<int32_t> enableTaskCpustats() override;
    Return<int32_t> disableTaskCpustats() override;
    // An empty text stands for an empty node as well as for a failed read.
    Return<void> readCpuTaskstats(readCpuTaskstats_cb _hidl_cb) override;
    Return<void> readSgeInfo(readSgeInfo_cb _hidl_cb) override;
    // Accepts "flow", "daily" or "uid_io_show"; failures arrive as a message in the text, not as a
    // status.
    Return<void> readIomonitorInfo(const hidl_string& name, readIomonitorInfo_cb _hidl_cb) override;
    // Hands out a request naming node, keys and flags, not measured values.
    Return<void> getHICpuLoading(getHICpuLoading_cb _hidl_cb) override;
    Return<void> getHIEmcdrvIowait(getHIEmcdrvIowait_cb _hidl_cb) override;
    Return<void> getHIIowaitHung(getHIIowaitHung_cb _hidl_cb) override;
    Return<void> getHISchedLatency(getHISchedLatency_cb _hidl_cb) override;
    Return<void> getHIFsyncWait(getHIFsyncWait_cb _hidl_cb) override;
    Return<void> getHIIowait(getHIIowait_cb _hidl_cb) override;
    Return<void> getHIUfsFeature(getHIUfsFeature_cb _hidl_cb) override;
    Return<void> getHIIonWait(getHIIonWait_cb _hidl_cb) override;
    Return<void> getHIAllocWait(getHIAllocWait_cb _hidl_cb) override;
    Return<void> getHIDState(getHIDState_cb _hidl_cb) override;
    Return<void> getHIKswapdLoading(getHIKswapdLoading_cb _hidl_cb) override;
    Return<void> getHIScmCall(getHIScmCall_cb _hidl_cb) override;
    Return<void> getHICpuInfo(getHICpuInfo_cb _hidl_cb) override;
};

// Registers one Performance as "default"; the registration status.
::android::status_t registerPerformanceService();

}  // namespace implementation
}  // namespace V1_0
}  // namespace performance
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
