#pragma once
// Project and version nodes under /proc/nuvexVersion/, read afresh on every call.

#include <stdint.h>

#include <string>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace stability {
namespace nuvex_project {
namespace V1_0 {
namespace implementation {

constexpr const char* kPrjNameNode = "/proc/nuvexVersion/prjName";
constexpr const char* kPrjVersionNode = "/proc/nuvexVersion/prjVersion";
constexpr const char* kPcbVersionNode = "/proc/nuvexVersion/pcbVersion";
constexpr const char* kSerialIdNode = "/proc/nuvexVersion/serialID";
constexpr const char* kOperatorNameNode = "/proc/nuvexVersion/operatorName";
constexpr const char* kRfTypeNode = "/proc/nuvexVersion/RFType";
constexpr const char* kModemTypeNode = "/proc/nuvexVersion/modemType";
constexpr const char* kEngVersionNode = "/proc/nuvexVersion/engVersion";

// Answer of a number method when no node opens.
constexpr uint32_t kNoProjectNode = 4294967295u;

// The unsigned number at the start of node, or of secondNode (may be null) when node does not
// open; 0 when the content does not start with a number.
uint32_t readProjectNumber(const char* node, const char* secondNode);

// The first word of the serial node, or one blank when there is none.
std::string readSerialId();

}  // namespace implementation
}  // namespace V1_0
}  // namespace nuvex_project
}  // namespace stability
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
