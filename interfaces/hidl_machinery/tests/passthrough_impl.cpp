// A passthrough implementation of IShapes, found through its HIDL_FETCH_ entry.

#include "TestShapes.h"

extern "C" ::vendor::nuvex::hardware::machinerytest::V1_0::IShapes* HIDL_FETCH_IShapes(
    const char* name) {
    if (std::string(name) == "missing") return nullptr;
    return new machinerytest::TestShapes();
}
