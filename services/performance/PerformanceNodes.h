#pragma once
// Kernel-node side of the performance service: switches, node texts, I/O monitor reports and the
// fixed health-information read instructions. Free of any interface type so it stands on its own.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace performance {
namespace V1_0 {
namespace implementation {

constexpr const char* kMultiThreadNode = "/proc/sys/kernel/cpu_multi_thread";
constexpr const char* kTaskCpustatsEnableNode = "/proc/sys/kernel/task_cpustats_enable";
constexpr const char* kTaskCpustatsNode = "/proc/task_cpustats";
constexpr const char* kSgeInfoNode = "/proc/sgeinfo";
constexpr const char* kHealthCpuInfoNode = "/proc/vosk_healthinfo/cpu_info";

// Size of one node-text read.
constexpr int32_t kNodeReadSize = 4096;

// Opens the device node, seeks to offset, reads once up to size bytes and closes it.
// Returns the byte count, or -1 after logging the failing step.
int32_t readInterface(const char* path, int32_t offset, void* buffer, int32_t size);

// Writes the single character value to a kernel switch node (truncating it). Returns 0, or -1
// when the node cannot be opened or the character does not reach it.
int32_t writeKernelSwitch(const char* node, char value, const char* successMessage);

// The node's text from one read of up to kNodeReadSize bytes, cut at its first zero byte;
// empty when the node cannot be read.
std::string readNodeText(const char* node);

// What one I/O monitor report answers at most, well within what one reply carries.
constexpr size_t kMaxReportSize = 1 << 20;

// The I/O monitor report "flow", "daily" or "uid_io_show", one newline after every line. Of a
// longer node, its whole lines within kMaxReportSize (or that many bytes of a longer first line).
std::string readIomonitorReport(const std::string& name);

struct HealthItem {
    std::string key;
    int32_t flag;
};

struct HealthInstruction {
    const char* node;
    const std::vector<HealthItem>* items;
};

enum class HealthNode {
    kEmcdrvIowait,
    kIowaitHung,
    kSchedLatency,
    kFsyncWait,
    kIowait,
    kUfsFeature,
    kIonWait,
    kAllocWait,
    kDState,
    kKswapdLoading,
    kScmCall,
};

// The fixed read instruction of one health-information node; the tables are built at load.
HealthInstruction healthInstruction(HealthNode node);

constexpr const char* kCpuLoadingNode = "/proc/vosk_healthinfo/cpu_loading";
constexpr const char* kCpuLoadingKey = "cur_cpuloading";
constexpr const char* kHealthSeparator = ":";

}  // namespace implementation
}  // namespace V1_0
}  // namespace performance
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
