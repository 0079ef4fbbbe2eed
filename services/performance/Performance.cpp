/*
 * Implements the service calls on top of the helpers of PerformanceNodes.h and keeps no state of
 * its own. The calls take three paths: switches write one character to a kernel node and return a
 * status, text calls pass a node's content to the callback, and most getHI calls pass a
 * ProcReqHal. Such a request only describes which node to read and which keys to look for; the
 * node itself is not opened here.
 */
#include "Performance.h"

#include "PerformanceNodes.h"

namespace vendor {
namespace nuvex {
namespace hardware {
namespace performance {
namespace V1_0 {
namespace implementation {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Void;

namespace {

// Turns a node path and its items into the HIDL record, keeping the order of the items. Every
// record gets the same separator, and an empty list gives a request without items.
ProcReqHal makeRequest(const char* node, const std::vector<HealthItem>& items) {
    ProcReqHal request;
    request.node = node;
    request.items.resize(items.size());
    // The vector was sized once above, so each record is filled in place by index.
    for (size_t i = 0; i < items.size(); ++i) {
        ProcReqItemHal& record = request.items[i];
        record.key = items[i].key;
        record.separator = kHealthSeparator;
        record.flag = items[i].flag;
    }
    return request;
}

// Looks up path and item list by enumerator. The list is reached through a pointer to a shared
// constant table and copied into the request, so the table stays unchanged.
ProcReqHal makeRequest(HealthNode which) {
    HealthInstruction instruction = healthInstruction(which);
    return makeRequest(instruction.node, *instruction.items);
}

}  // namespace

// Gives 0 once the character is written and the stream closed, -1 on any failure; the text is only
// logged on success.
Return<int32_t> Performance::enableMultiThreadOptimize() {
    return writeKernelSwitch(kMultiThreadNode, '1', "enable multi thread optimize");
}

Return<int32_t> Performance::disableMultiThreadOptimize() {
    return writeKernelSwitch(kMultiThreadNode, '0', "disable multi thread optimize");
}

Return<int32_t> Performance::enableTaskCpustats() {
    return writeKernelSwitch(kTaskCpustatsEnableNode, '1', "enable task cpustats");
}

Return<int32_t> Performance::disableTaskCpustats() {
    return writeKernelSwitch(kTaskCpustatsEnableNode, '0', "disable task cpustats`");
}

Return<void> Performance::readCpuTaskstats(readCpuTaskstats_cb _hidl_cb) {
    _hidl_cb(readNodeText(kTaskCpustatsNode));
    return Void();
}

Return<void> Performance::readSgeInfo(readSgeInfo_cb _hidl_cb) {
    _hidl_cb(readNodeText(kSgeInfoNode));
    return Void();
}

Return<void> Performance::readIomonitorInfo(const hidl_string& name,
                                            readIomonitorInfo_cb _hidl_cb) {
    // Built with the explicit size, so a name with an embedded NUL is compared in full and does
    // not pass as "flow".
    _hidl_cb(readIomonitorReport(std::string(name.c_str(), name.size())));
    return Void();
}

Return<void> Performance::getHICpuLoading(getHICpuLoading_cb _hidl_cb) {
    // This node has a single key with flag 0, so its list is built on the spot instead of coming
    // from healthInstruction.
    _hidl_cb(makeRequest(kCpuLoadingNode, {{kCpuLoadingKey, 0}}));
    return Void();
}

Return<void> Performance::getHIEmcdrvIowait(getHIEmcdrvIowait_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kEmcdrvIowait));
    return Void();
}

Return<void> Performance::getHIIowaitHung(getHIIowaitHung_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kIowaitHung));
    return Void();
}

Return<void> Performance::getHISchedLatency(getHISchedLatency_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kSchedLatency));
    return Void();
}

Return<void> Performance::getHIFsyncWait(getHIFsyncWait_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kFsyncWait));
    return Void();
}

Return<void> Performance::getHIIowait(getHIIowait_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kIowait));
    return Void();
}

Return<void> Performance::getHIUfsFeature(getHIUfsFeature_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kUfsFeature));
    return Void();
}

Return<void> Performance::getHIIonWait(getHIIonWait_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kIonWait));
    return Void();
}

Return<void> Performance::getHIAllocWait(getHIAllocWait_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kAllocWait));
    return Void();
}

Return<void> Performance::getHIDState(getHIDState_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kDState));
    return Void();
}

Return<void> Performance::getHIKswapdLoading(getHIKswapdLoading_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kKswapdLoading));
    return Void();
}

Return<void> Performance::getHIScmCall(getHIScmCall_cb _hidl_cb) {
    _hidl_cb(makeRequest(HealthNode::kScmCall));
    return Void();
}

Return<void> Performance::getHICpuInfo(getHICpuInfo_cb _hidl_cb) {
    // Unlike the other getHI calls, this one reads the node here and hands over its text.
    _hidl_cb(readNodeText(kHealthCpuInfoNode));
    return Void();
}

::android::status_t registerPerformanceService() {
    sp<IPerformance> service = new Performance();
    return service->registerAsService("default");
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace performance
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
