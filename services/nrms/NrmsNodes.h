#pragma once
// Node access of the resource manager: every node is opened, used once and closed within one call.

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>

namespace vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation {

// A row of nodes that a caller picks from by index.
struct NodeRow {
    const char* const* paths;
    size_t size;
};

extern const NodeRow kDdrAvailFreqRow;
extern const NodeRow kGpuFreqRow;
extern const NodeRow kHwmonHystRow;
extern const NodeRow kCpuLlccLatMaxRow;
extern const NodeRow kLlccDdrLatMaxRow;
extern const NodeRow kCpuL3LatMaxRow;
extern const NodeRow kCpuDdrLatfloorMinRow;
extern const NodeRow kCpuDdrLatfloorMaxRow;

extern const char* const kSlideBoostNode;
extern const char* const kInputBoostFreqNode;
extern const char* const kSchedtunePreferIdleNode;
extern const char* const kFpsgoNode;
extern const char* const kLowPowerModeNode;
extern const char* const kSchedtuneColocateNode;

// The node's text, at most kReadLimit bytes and up to the first zero byte. Empty when the node
// cannot be opened or read.
constexpr size_t kReadLimit = 200;
std::string readNode(const char* path);

// The readers' answers; an index outside the row is logged and answers the empty text.
std::string readDdrAvailFreq(int32_t cluster);
std::string readGpuFreq(int32_t pos);

// Writes the value's characters once, without terminator or line end. logValue adds the debug
// line naming the value.
void writeNode(const char* path, const std::string& value, bool logValue);

// Writes into the row's node for `cluster`; an index outside the row is logged and refused.
void writeIndexedNode(const NodeRow& row, int32_t cluster, const std::string& value);

// Refuses the empty value, otherwise writes it without the value's debug line.
void writeFpsgo(const std::string& value);

// Parses up to six decimal numbers and writes each non-negative one to its hysteresis node.
void writeHwmonHystOpt(const std::string& value);

// Fills `out` in order with the decimal integers of `text` (optional sign, separated by white
// space or nothing), stopping at the first item that is not a number in int32 range; the rest
// keep -1. Returns how many were converted.
int parseHystValues(const char* text, std::array<int32_t, 6>& out);

}  // namespace vendor::nuvex::hardware::nrms::nrmsHalService::V1_0::implementation
