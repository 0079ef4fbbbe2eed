#pragma once
// Reading the power-statistics nodes: one read of at most 1024 bytes per call.

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vendor::nuvex::hardware::rpmh::V1_0::implementation {

constexpr size_t kStatsBufferSize = 1024;
// Counts that stand for a failure instead of a byte count.
constexpr int32_t kOpenFailed = INT32_MIN;      // 0x80000000
constexpr int32_t kReadFailed = INT32_MIN + 2;  // 0x80000002

constexpr const char* kRpmMasterStatsNode = "/sys/power/rpmh_stats/vosk_rpmh_master_stats";
constexpr const char* kMpssSleepInfoNode = "/proc/rpmh_modem/sleepinfo";
constexpr const char* kKernelWakelockTimeNode = "/sys/kernel/wakelock_profiler/kernel_time";
constexpr const char* kKernelWakelockSourceNode = "/sys/kernel/wakelock_profiler/active_max";
constexpr const char* kApWakelockSourceNode =
    "/sys/kernel/wakelock_profiler/ap_resume_reason_stastics";
constexpr const char* kWakeStasticsResetNode =
    "/sys/kernel/wakelock_profiler/wakeup_stastisc_reset";
constexpr const char* kModemInfoNode = "/sys/kernel/wakelock_profiler/modem_resume_reason_stastics";
constexpr const char* kWcnInfoNode = "/sys/kernel/wakelock_profiler/wcn_resume_reason_stastics";

// Reads the device's `path` (resolved under the device root, never waiting on a FIFO) once into `buf`, which holds at least
// kStatsBufferSize bytes. Answers the byte count, kOpenFailed or kReadFailed.
int32_t getStringFromFile(const char* path, char* buf);

// A count with the text handed to the caller: the bytes up to the first zero byte, line feeds
// turned into commas.
struct StatsText {
    int32_t count;
    std::string text;
};

// A node of the device (resolved under the device root, logged as the device names it).
StatsText readDeviceNode(const char* devicePath);
// A path named by a caller, a path of the device like any other.
StatsText readCallerPath(const char* path);

}  // namespace vendor::nuvex::hardware::rpmh::V1_0::implementation
