#include "ProjectNodes.h"

#include <device/path.h>
#include <log/log.h>

#include <fstream>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace stability {
namespace nuvex_project {
namespace V1_0 {
namespace implementation {

uint32_t readProjectNumber(const char* node, const char* secondNode) {
    std::ifstream in(device::path(node));
    if (!in.is_open() && secondNode != nullptr) in.open(device::path(secondNode));
    if (!in.is_open()) {
        if (secondNode != nullptr) {
            ALOGE("open file %s and %s failed!", node, secondNode);
        } else {
            ALOGE("open file %s failed!", node);
        }
        return kNoProjectNode;
    }
    uint32_t value = 0;
    in >> value;
    return value;
}

std::string readSerialId() {
    std::string serial = " ";
    std::ifstream in(device::path(kSerialIdNode));
    if (!in.is_open()) {
        ALOGE("open file %s failed!", kSerialIdNode);
        return serial;
    }
    in >> serial;
    return serial;
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace nuvex_project
}  // namespace stability
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
