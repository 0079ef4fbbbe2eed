#pragma once
// A path taken apart by name: "." and empty steps dropped, ".." taking back the step before it
// and never climbing above the start.

#include <string_view>
#include <vector>

namespace device {

struct Parts {
    std::vector<std::string_view> names;
    bool directory = false;  // the path ended in "/" (or named the start itself)
};

Parts partsOf(std::string_view path);

}  // namespace device
