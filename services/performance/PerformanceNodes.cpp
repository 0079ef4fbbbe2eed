// Does the node access and holds the key tables for the performance service. Writes go through a
// stdio stream so that a refused value is noticed at close, while reads come in two forms: one
// bounded read for plain nodes and a longer, line-trimmed one for the IoMonitor reports. The
// health tables are constants built during static initialization; healthInstruction pairs each
// with its path and hands out pointers to them, so they must not be used before main.
#define LOG_TAG "PerformanceService"

#include "PerformanceNodes.h"

#include <device/path.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <service_common/node_io.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace performance {
namespace V1_0 {
namespace implementation {

// Forwards to the shared node reader with this file's log tag, so its messages appear under
// PerformanceService.
int32_t readInterface(const char* path, int32_t offset, void* buffer, int32_t size) {
    return readNodeOnce(LOG_TAG, path, offset, buffer, size);
}

// Writes a single character without a newline. Each failing path logs the node with its errno and
// returns -1; only a clean close leads to 0.
int32_t writeKernelSwitch(const char* node, char value, const char* successMessage) {
    // As fopen's "w" opens, beneath the device root.
    int fd = device::openFile(node, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // A failed open skips fdopen, so errno still holds the reason from openFile.
    FILE* out = fd < 0 ? nullptr : fdopen(fd, "w");
    if (out == nullptr) {
        int err = errno;
        // When fdopen fails the descriptor still belongs to this function. errno was saved first
        // because close may change it.
        if (fd >= 0) close(fd);
        ALOGE("Failed to open %s (%d): %s", node, err, strerror(err));
        return -1;
    }
    // The character only reaches the kernel when the stream is flushed at close, so a rejected
    // value shows up there.
    bool written = fputc(value, out) != EOF;
    // Taken before fclose, which could overwrite the reason for a failed fputc.
    int err = errno;
    // fclose runs whatever fputc gave, since it also frees the stream and closes the descriptor.
    // Its errno is used only if fputc had succeeded, so the first error is the one logged.
    if (fclose(out) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        ALOGE("Failed to write %s (%d): %s", node, err, strerror(err));
        return -1;
    }
    ALOGD("%s", successMessage);
    return 0;
}

std::string readNodeText(const char* node) {
    std::string buffer(kNodeReadSize, '\0');
    int32_t count = readInterface(node, 0, buffer.data(), kNodeReadSize);
    // Zero and negative counts end alike, so the caller cannot tell an empty node from a failed
    // read.
    if (count <= 0) return std::string();
    // Only the bytes read count: a node filling the whole buffer leaves no terminator.
    buffer.resize(static_cast<size_t>(count));
    // Text ends at the first NUL: five bytes "ab\0cd" give "ab".
    size_t end = buffer.find('\0');
    if (end != std::string::npos) buffer.resize(end);
    return buffer;
}

std::string readIomonitorReport(const std::string& name) {
    // The exact match comes before the name joins the path, so an empty name or "flow/" opens
    // nothing.
    if (name != "flow" && name != "daily" && name != "uid_io_show") {
        return "NULL, NO SUCH PROC...";
    }
    // Opened for reading and writing, as the kernel's node allows.
    device::Fd in(device::openFile("/proc/IoMonitor/" + name, O_RDWR | O_CLOEXEC));
    if (!in.ok()) return "NULL, OPEN FILE ERROR...";
    // A node may be of any length; one answer carries its first whole lines within the bound.
    bool more = false;
    std::string report = device::readAtMost(in.get(), kMaxReportSize, &more);
    in.reset();
    if (more) {
        // Drops the line cut by the bound: "ab\ncd" becomes "ab\n". A piece without any newline is
        // kept whole and gets one below, which makes it one byte longer than what was read.
        size_t end = report.rfind('\n');
        if (end != std::string::npos) report.resize(end + 1);
    }
    // Every line ends in a newline, the last one too.
    if (!report.empty() && report.back() != '\n') report += '\n';
    // An empty node gives an empty report, without an added newline.
    return report;
}

namespace {

// Gives the eleven keys shared by the latency nodes, each as prefix, underscore and suffix:
// "sched" yields "sched_low_thresh_ms" with flag 0 through "sched_fg_max_ms" with flag 0.
std::vector<HealthItem> latencyPattern(const std::string& prefix) {
    // A local static is built on the first call, so it is ready although the callers run during
    // static initialization.
    static const HealthItem kSuffixes[] = {
        {"low_thresh_ms", 0}, {"high_thresh_ms", 0}, {"low_cnt", 1},    {"high_cnt", 1},
        {"total_ms", 1},      {"total_cnt", 1},      {"fg_low_cnt", 1}, {"fg_high_cnt", 1},
        {"fg_total_ms", 1},   {"fg_total_cnt", 1},   {"fg_max_ms", 0},
    };
    std::vector<HealthItem> items;
    for (const HealthItem& suffix : kSuffixes)
        items.push_back({prefix + "_" + suffix.key, suffix.flag});
    return items;
}

// Puts the 11 latency keys first and the 29 rows below after them, 40 items in all, each of the
// rows with flag 1.
std::vector<HealthItem> emcdrvIowaitItems() {
    std::vector<HealthItem> items = latencyPattern("emcdrv_iowait");
    static const char* const kIoRows[] = {
        "flashio_total_latency",
        "blockio_total_latency",
        "iosize_write_count_fg",
        "iosize_write_us_fg",
        "iosize_500ms_syncwrite_count_fg",
        "iosize_200ms_syncwrite_count_fg",
        "iosize_500ms_asyncwrite_count_fg",
        "iosize_200ms_asyncwrite_count_fg",
        "iosize_read_count_fg",
        "iosize_read_us_fg",
        "iosize_500ms_read_count_fg",
        "iosize_200ms_read_count_fg",
        "iosize_write_count_bg",
        "iosize_write_us_bg",
        "iosize_2s_asyncwrite_count_bg",
        "iosize_500ms_asyncwrite_count_bg",
        "iosize_200ms_asyncwrite_count_bg",
        "iosize_2s_syncwrite_count_bg",
        "iosize_500ms_syncwrite_count_bg",
        "iosize_200ms_syncwrite_count_bg",
        "iosize_read_count_bg",
        "iosize_read_us_bg",
        "iosize_2s_read_count_bg",
        "iosize_500ms_read_count_bg",
        "iosize_200ms_read_count_bg",
        "iosize_4k_read_count",
        "iosize_4k_read_ms",
        "iosize_4k_write_count",
        "iosize_4k_write_ms",
    };
    for (const char* key : kIoRows) items.push_back({key, 1});
    return items;
}

// Built before main, in this order, and read-only afterwards.
const std::vector<HealthItem> kEmcdrvIowaitItems = emcdrvIowaitItems();
const std::vector<HealthItem> kIowaitHungItems = {{"iowait_hung_cnt", 0}, {"iowait_panic_cnt", 0}};
// The prefix is that of the keys, not the node's name: sched_latency has "sched" keys, fsync_wait
// "fsync" and scm_call "scmcall".
const std::vector<HealthItem> kSchedLatencyItems = latencyPattern("sched");
const std::vector<HealthItem> kFsyncWaitItems = latencyPattern("fsync");
const std::vector<HealthItem> kIowaitItems = latencyPattern("iowait");
// These keys carry no common prefix, and the "(512K)" in two of them is part of the key.
const std::vector<HealthItem> kUfsFeatureItems = {
    {"hit", 1},
    {"hit_4k", 1},
    {"hit_8_32k", 1},
    {"miss", 1},
    {"span", 1},
    {"span_hit", 1},
    {"noti", 1},
    {"noti_act", 1},
    {"noti_inact", 1},
    {"rgn_act", 0},
    {"map_req", 1},
    {"pre_req", 1},
    {"hpb_rgns", 0},
    {"tw_count", 1},
    {"tw_error_count", 1},
    {"tw_write_secs(512K)", 1},
    {"total_write_secs(512K)", 1},
    {"tw_enable", 0},
    {"tw_lifetime", 0},
    {"h8_enter_count", 1},
    {"h8_all_ms", 1},
    {"h8_enter_100ms_count", 1},
    {"h8_above100_ms", 1},
    {"h8_max_ms", 0},
    {"buffer_size", 0},
};
const std::vector<HealthItem> kIonWaitItems = {
    {"total_ion_wait_h_cnt", 1}, {"total_ion_wait_l_cnt", 1},  {"fg_ion_wait_h_cnt", 1},
    {"fg_ion_wait_l_cnt", 1},    {"total_ion_wait_max_ms", 0},
};
const std::vector<HealthItem> kAllocWaitItems = {
    {"total_alloc_wait_h_cnt", 1},  {"total_alloc_wait_l_cnt", 1},
    {"fg_alloc_wait_h_cnt", 1},     {"fg_alloc_wait_l_cnt", 1},
    {"total_alloc_wait_max_ms", 0}, {"total_alloc_wait_max_order", 0},
    {"fg_alloc_wait_max_ms", 0},    {"fg_alloc_wait_max_order", 0},
};
const std::vector<HealthItem> kDStateItems = latencyPattern("dstate");
const std::vector<HealthItem> kKswapdLoadingItems = {{"critical", 0}, {"heavy", 0}};
const std::vector<HealthItem> kScmCallItems = latencyPattern("scmcall");

}  // namespace

// The items pointer refers to a table that lives as long as the process, so the caller neither
// frees it nor needs to copy it.
HealthInstruction healthInstruction(HealthNode node) {
    // Without a default label, a compiler warning for switches can point out a new enumerator that
    // has no case.
    switch (node) {
        case HealthNode::kEmcdrvIowait:
            return {"/proc/vosk_healthinfo/emcdrv_iowait", &kEmcdrvIowaitItems};
        case HealthNode::kIowaitHung:
            return {"/proc/vosk_healthinfo/iowait_hung", &kIowaitHungItems};
        case HealthNode::kSchedLatency:
            return {"/proc/vosk_healthinfo/sched_latency", &kSchedLatencyItems};
        case HealthNode::kFsyncWait:
            return {"/proc/vosk_healthinfo/fsync_wait", &kFsyncWaitItems};
        case HealthNode::kIowait:
            return {"/proc/vosk_healthinfo/iowait", &kIowaitItems};
        case HealthNode::kUfsFeature:
            return {"/proc/vosk_healthinfo/ufs_feature", &kUfsFeatureItems};
        case HealthNode::kIonWait:
            return {"/proc/vosk_healthinfo/ion_wait", &kIonWaitItems};
        case HealthNode::kAllocWait:
            return {"/proc/vosk_healthinfo/alloc_wait", &kAllocWaitItems};
        case HealthNode::kDState:
            return {"/proc/vosk_healthinfo/dstate", &kDStateItems};
        case HealthNode::kKswapdLoading:
            return {"/proc/vosk_healthinfo/kswapd_loading", &kKswapdLoadingItems};
        case HealthNode::kScmCall:
            return {"/proc/vosk_healthinfo/scm_call", &kScmCallItems};
    }
    return {"", &kIowaitHungItems};  // not reached: every enumerator is handled above
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace performance
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
