/*
 * Answers each power-statistics call by reading one node once and handing a count and a text to
 * the caller's callback before the method returns. The fixed nodes go through readDeviceNode, a
 * path from the caller through readCallerPath, and both results reach the callback through answer.
 * A node that cannot be read still gives an ok status: the failure shows only as a negative count
 * with an empty text.
 */
#include "Rpmh.h"

#include <log/log.h>

#include "RpmhNodes.h"

namespace vendor::nuvex::hardware::rpmh::V1_0::implementation {

using ::android::hardware::Void;

namespace {

template <typename Callback>
Return<void> answer(const StatsText& stats, const Callback& cb) {
    // The count is the bytes read, not the text's length: nine bytes with a zero byte after the
    // fifth give 9 and a text of five characters.
    cb(stats.count, hidl_string(stats.text));
    return Void();
}

}  // namespace

Rpmh::Rpmh() { __android_log_print(ANDROID_LOG_DEBUG, nullptr, "Rpmh test"); }

Rpmh::~Rpmh() { __android_log_print(ANDROID_LOG_DEBUG, nullptr, "exit Rpmh here"); }

Return<void> Rpmh::getRpmStats(getRpmStats_cb _hidl_cb) {
    // The same node as getRpmMasterStats reads.
    return answer(readDeviceNode(kRpmMasterStatsNode), _hidl_cb);
}

Return<void> Rpmh::getRpmMasterStats(getRpmMasterStats_cb _hidl_cb) {
    return answer(readDeviceNode(kRpmMasterStatsNode), _hidl_cb);
}

Return<void> Rpmh::getMpssStastics(getMpssStastics_cb _hidl_cb) {
    return answer(readDeviceNode(kMpssSleepInfoNode), _hidl_cb);
}

Return<void> Rpmh::getKernelWakelockTime(getKernelWakelockTime_cb _hidl_cb) {
    return answer(readDeviceNode(kKernelWakelockTimeNode), _hidl_cb);
}

Return<void> Rpmh::getKernelWakelockSource(getKernelWakelockSource_cb _hidl_cb) {
    return answer(readDeviceNode(kKernelWakelockSourceNode), _hidl_cb);
}

Return<void> Rpmh::getAPWakelockSource(getAPWakelockSource_cb _hidl_cb) {
    return answer(readDeviceNode(kApWakelockSourceNode), _hidl_cb);
}

Return<void> Rpmh::getWakeStasticsReset(getWakeStasticsReset_cb _hidl_cb) {
    return answer(readDeviceNode(kWakeStasticsResetNode), _hidl_cb);
}

Return<void> Rpmh::getModemInfo(getModemInfo_cb _hidl_cb) {
    return answer(readDeviceNode(kModemInfoNode), _hidl_cb);
}

Return<void> Rpmh::getWcnInfo(getWcnInfo_cb _hidl_cb) {
    return answer(readDeviceNode(kWcnInfoNode), _hidl_cb);
}

Return<void> Rpmh::getProcInfo(const hidl_string& path, getProcInfo_cb _hidl_cb) {
    return answer(readCallerPath(path.c_str()), _hidl_cb);
}

}  // namespace vendor::nuvex::hardware::rpmh::V1_0::implementation
