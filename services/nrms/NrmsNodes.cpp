// Maps small indices and fixed names to kernel node paths and moves text between those nodes and
// the caller. An indexed call goes through pick(), which turns a bad index into a null pointer
// before any file is touched, and then on to readNode() or writeNode(). The hysteresis writer
// differs: it parses one text into six numbers and spreads them over six nodes by position.
// Failures are logged and end there, so callers learn of them from an empty text or not at all.
// The state shared here is constant tables.
#define LOG_TAG "NRMS_HAL"

#include "NrmsNodes.h"

#include <ctype.h>
#include <device/path.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <string.h>
#include <unistd.h>

namespace vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation {

namespace {

// The position is the caller's cluster number, not a CPU number: cluster 1 reads the cpu4 node.
// Reordering a table changes what existing callers reach.
constexpr const char* kDdrAvailFreq[] = {
    "/sys/class/devfreq/soc:qcom,cpu0-llcc-ddr-lat/available_frequencies",
    "/sys/class/devfreq/soc:qcom,cpu4-llcc-ddr-lat/available_frequencies",
};
// Selected by pos: 0 lists the available frequencies, 1 is the minimum, 2 the maximum and 3 the
// current one.
constexpr const char* kGpuFreq[] = {
    "/sys/class/kgsl/kgsl-3d0/devfreq/available_frequencies",
    "/sys/class/kgsl/kgsl-3d0/devfreq/min_freq",
    "/sys/class/kgsl/kgsl-3d0/devfreq/max_freq",
    "/sys/class/kgsl/kgsl-3d0/devfreq/cur_freq",
};
// Position i receives the i-th number of the hysteresis text. The table must keep six entries,
// because writeHwmonHystOpt() indexes it by the size of its number array without a check against
// the row.
constexpr const char* kHwmonHyst[] = {
    "/sys/class/devfreq/soc:qcom,cpu-cpu-llcc-bw/bw_hwmon/hist_memory",
    "/sys/class/devfreq/soc:qcom,cpu-cpu-llcc-bw/bw_hwmon/hyst_length",
    "/sys/class/devfreq/soc:qcom,cpu-cpu-llcc-bw/bw_hwmon/hyst_trigger_count",
    "/sys/class/devfreq/soc:qcom,cpu-llcc-ddr-bw/bw_hwmon/hist_memory",
    "/sys/class/devfreq/soc:qcom,cpu-llcc-ddr-bw/bw_hwmon/hyst_length",
    "/sys/class/devfreq/soc:qcom,cpu-llcc-ddr-bw/bw_hwmon/hyst_trigger_count",
};
// This row has two entries, so cluster 2 is refused here, while the L3 and latfloor rows below
// accept it for cpu7.
constexpr const char* kCpuLlccLatMax[] = {
    "/sys/class/devfreq/soc:qcom,cpu0-cpu-llcc-lat/max_freq",
    "/sys/class/devfreq/soc:qcom,cpu6-cpu-llcc-lat/max_freq",
};
constexpr const char* kLlccDdrLatMax[] = {
    "/sys/class/devfreq/soc:qcom,cpu0-llcc-ddr-lat/max_freq",
    "/sys/class/devfreq/soc:qcom,cpu6-llcc-ddr-lat/max_freq",
};
constexpr const char* kCpuL3LatMax[] = {
    "/sys/class/devfreq/18321000.qcom,devfreq-l3:qcom,cpu0-cpu-l3-lat/max_freq",
    "/sys/class/devfreq/18321000.qcom,devfreq-l3:qcom,cpu6-cpu-l3-lat/max_freq",
    "/sys/class/devfreq/18321000.qcom,devfreq-l3:qcom,cpu7-cpu-l3-lat/max_freq",
};
constexpr const char* kCpuDdrLatfloorMin[] = {
    "/sys/class/devfreq/soc:qcom,cpu0-cpu-ddr-latfloor/min_freq",
    "/sys/class/devfreq/soc:qcom,cpu6-cpu-ddr-latfloor/min_freq",
    "/sys/class/devfreq/soc:qcom,cpu7-cpu-ddr-latfloor/min_freq",
};
constexpr const char* kCpuDdrLatfloorMax[] = {
    "/sys/class/devfreq/soc:qcom,cpu0-cpu-ddr-latfloor/max_freq",
    "/sys/class/devfreq/soc:qcom,cpu6-cpu-ddr-latfloor/max_freq",
    "/sys/class/devfreq/soc:qcom,cpu7-cpu-ddr-latfloor/max_freq",
};

// Taking the array by reference lets the compiler deduce N, so the stored size follows the table
// when entries are added or removed. A plain pointer parameter would lose the length.
template <size_t N>
constexpr NodeRow row(const char* const (&paths)[N]) {
    return NodeRow{paths, N};
}

// Answers null for an index outside the row. The sign is tested before the cast, since a negative
// number turned into size_t would become a huge one. With two paths, 0 and 1 pass and 2 is
// refused.
const char* pick(const NodeRow& row, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= row.size) return nullptr;
    return row.paths[index];
}

// Opens for writing without creating or truncating; logs and answers -1 on failure.
int openForWrite(const char* path) {
    int fd = device::openFile(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) ALOGE("open %s failed(%s)", path, strerror(errno));
    return fd;
}

// Hands over the whole value in a single write, without a retry for a partial one. A result of
// zero counts as a failure too, so an empty value ends in the error log.
void writeOnce(int fd, const char* path, const char* data, size_t size) {
    if (write(fd, data, size) <= 0) ALOGE("write file %s failed.(%s)", path, strerror(errno));
}

}  // namespace

// The rows point into the static tables above and own nothing. Their initializers are constant
// expressions, so they are ready before any dynamic initialization runs.
const NodeRow kDdrAvailFreqRow = row(kDdrAvailFreq);
const NodeRow kGpuFreqRow = row(kGpuFreq);
const NodeRow kHwmonHystRow = row(kHwmonHyst);
const NodeRow kCpuLlccLatMaxRow = row(kCpuLlccLatMax);
const NodeRow kLlccDdrLatMaxRow = row(kLlccDdrLatMax);
const NodeRow kCpuL3LatMaxRow = row(kCpuL3LatMax);
const NodeRow kCpuDdrLatfloorMinRow = row(kCpuDdrLatfloorMin);
const NodeRow kCpuDdrLatfloorMaxRow = row(kCpuDdrLatfloorMax);

const char* const kSlideBoostNode = "/proc/sys/kernel/slide_boost_enabled";
const char* const kInputBoostFreqNode = "/sys/devices/system/cpu/cpu_boost/input_boost_freq";
const char* const kSchedtunePreferIdleNode = "/dev/stune/foreground/schedtune.prefer_idle";
const char* const kFpsgoNode = "/sys/kernel/fpsgo/common/fpsgo_enable";
const char* const kLowPowerModeNode = "/proc/mcdi/state";
const char* const kSchedtuneColocateNode = "/dev/stune/top-app/schedtune.colocate";

std::string readNode(const char* path) {
    int fd = device::openFile(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ALOGE("open %s failed(%s)", path, strerror(errno));
        return std::string();
    }
    char buf[kReadLimit] = {};
    ssize_t size = read(fd, buf, sizeof(buf));
    // Mapping -1 to 0 keeps the cast below from turning it into an enormous length, and lets a
    // failed read go on to the common close() with an empty text.
    if (size == -1) {
        ALOGD("read no content! size:%d", static_cast<int>(size));
        size = 0;
    }
    // A full buffer carries no terminator: the text ends at the bytes read.
    std::string text(buf, strnlen(buf, static_cast<size_t>(size)));
    ALOGD("NrmsHalService read file %s - %s.", path, text.c_str());
    close(fd);
    return text;
}

std::string readDdrAvailFreq(int32_t cluster) {
    const char* path = pick(kDdrAvailFreqRow, cluster);
    if (path == nullptr) {
        ALOGE("invalid cluster %d .", cluster);
        return std::string();
    }
    return readNode(path);
}

std::string readGpuFreq(int32_t pos) {
    const char* path = pick(kGpuFreqRow, pos);
    if (path == nullptr) {
        ALOGE("invalid pos %d .", pos);
        return std::string();
    }
    return readNode(path);
}

// The value's debug line comes after the open, so it does not appear for a node that could not be
// opened.
void writeNode(const char* path, const std::string& value, bool logValue) {
    int fd = openForWrite(path);
    if (fd < 0) return;
    if (logValue) ALOGD("NrmsHalService write file %s - %s.", path, value.c_str());
    writeOnce(fd, path, value.data(), value.size());
    close(fd);
}

void writeIndexedNode(const NodeRow& row, int32_t cluster, const std::string& value) {
    const char* path = pick(row, cluster);
    if (path == nullptr) {
        ALOGE("invalid cluster %d .", cluster);
        return;
    }
    writeNode(path, value, false);
}

void writeFpsgo(const std::string& value) {
    // Checked before the open, so an empty value leaves the node untouched. writeNode() itself has
    // no such check.
    if (value.empty()) {
        ALOGE("stingValue is empty");
        return;
    }
    writeNode(kFpsgoNode, value, false);
}

int parseHystValues(const char* text, std::array<int32_t, 6>& out) {
    // Filled first so that unparsed positions hold -1, which writeHwmonHystOpt() skips.
    out.fill(-1);
    const char* p = text;
    int count = 0;
    while (count < static_cast<int>(out.size())) {
        while (isspace(static_cast<unsigned char>(*p))) ++p;
        const char* q = p;
        bool negative = false;
        // The sign is consumed even when no digit follows, and then the next test stops the parse:
        // "- 5" gives no number. No separator is needed, so "10-1+2" gives 10, -1 and 2.
        if (*q == '+' || *q == '-') negative = (*q++ == '-');
        if (!isdigit(static_cast<unsigned char>(*q))) break;
        // Accumulate with a bound, so a number past int32 stops the parse instead of wrapping.
        int64_t magnitude = 0;
        bool inRange = true;
        // Digits are still walked after the range is exceeded but no longer added, so a very long
        // number cannot overflow the 64-bit sum.
        for (; isdigit(static_cast<unsigned char>(*q)); ++q) {
            if (inRange) {
                magnitude = magnitude * 10 + (*q - '0');
                // The bound is one above INT32_MAX because -2147483648 has the magnitude
                // 2147483648. The same magnitude without a minus passes here and is refused by the
                // range check after the loop.
                if (magnitude > INT32_MAX + int64_t{1}) inRange = false;
            }
        }
        int64_t value = negative ? -magnitude : magnitude;
        if (!inRange || value > INT32_MAX || value < INT32_MIN) break;
        out[count++] = static_cast<int32_t>(value);
        p = q;
    }
    return count;
}

void writeHwmonHystOpt(const std::string& value) {
    if (value.empty()) {
        ALOGE("stingValue is empty");
        return;
    }
    std::array<int32_t, 6> numbers;
    parseHystValues(value.c_str(), numbers);
    for (size_t i = 0; i < numbers.size(); ++i) {
        // An explicit negative number and a missing one look alike here, and both leave their node
        // as it is: "10 -1 3" writes positions 0 and 2.
        if (numbers[i] < 0) continue;
        const char* path = kHwmonHystRow.paths[i];
        int fd = openForWrite(path);
        // A node that does not open costs its own number alone; the later ones still go to their
        // positions.
        if (fd < 0) continue;
        ALOGD("NrmsHalService write file %s - %d.", path, numbers[i]);
        std::string text = std::to_string(numbers[i]);
        writeOnce(fd, path, text.data(), text.size());
        close(fd);
    }
}

}  // namespace vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation
