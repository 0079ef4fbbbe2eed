#pragma once
// Touch-panel and colour-control nodes of the touch service: the node table, the lookup of a
// (device number, node flag) pair and the one-shot node reads and writes.

#include <stdint.h>

#include <string>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace touch {
namespace V1_0 {
namespace implementation {

struct nodeData {
    int32_t flag;
    char path[128];
    int32_t size;  // most bytes a read of the node may return
};

constexpr size_t kNodeCount = 22;
extern const nodeData nodeDataArray[kNodeCount];

// Fills nodePath (zeroed by the caller) for the pair; negative on failure.
int getNodeFilePath(int32_t deviceId, int32_t nodeFlag, nodeData* nodePath);

// One read of up to size bytes at offset; the byte count or -1.
int readInterface(const char* path, int32_t offset, void* buffer, int32_t size);

// One write of length bytes at offset into an existing node, then fsync; the count or -1.
int writeInterface(const char* path, int32_t offset, const void* data, int32_t length);

// The work of the interface methods, on the node a pair names.
int32_t writeTouchNode(int32_t deviceId, int32_t nodeFlag, const std::string& data);
std::string readTouchNode(int32_t deviceId, int32_t nodeFlag);
int32_t touchNodeExists(int32_t deviceId, int32_t nodeFlag);

}  // namespace implementation
}  // namespace V1_0
}  // namespace touch
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
