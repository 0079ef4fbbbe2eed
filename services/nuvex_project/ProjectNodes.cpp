#include "ProjectNodes.h"

#include <device/path.h>
#include <fcntl.h>
#include <log/log.h>
#include <unistd.h>

#include <optional>
#include <sstream>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace stability {
namespace nuvex_project {
namespace V1_0 {
namespace implementation {

namespace {

// Room for the word or number that starts a node's text.
constexpr size_t kNodeTextSize = 4096;

// The start of a node's text, read as a stream; nothing when the node does not open.
std::optional<std::istringstream> openNode(const char* node) {
    device::Fd fd(device::openFile(node, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    std::string text(kNodeTextSize, '\0');
    size_t length = 0;
    for (ssize_t n;
         length < text.size() && (n = read(fd.get(), &text[length], text.size() - length)) > 0;) {
        length += static_cast<size_t>(n);
    }
    text.resize(length);
    return std::istringstream(text);
}

}  // namespace

uint32_t readProjectNumber(const char* node, const char* secondNode) {
    std::optional<std::istringstream> in = openNode(node);
    if (!in && secondNode != nullptr) in = openNode(secondNode);
    if (!in) {
        if (secondNode != nullptr) {
            ALOGE("open file %s and %s failed!", node, secondNode);
        } else {
            ALOGE("open file %s failed!", node);
        }
        return kNoProjectNode;
    }
    uint32_t value = 0;
    *in >> value;
    return value;
}

std::string readSerialId() {
    std::string serial = " ";
    std::optional<std::istringstream> in = openNode(kSerialIdNode);
    if (!in) {
        ALOGE("open file %s failed!", kSerialIdNode);
        return serial;
    }
    *in >> serial;
    return serial;
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace nuvex_project
}  // namespace stability
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
