#pragma once
// Helpers of the DSP effect tests: the framework stand-in's recorded calls decoded into the
// parameter lists the driver sent.

#include <gef/gef_testing.h>
#include <string.h>

#include <map>
#include <vector>

#include "ZorpParameterIds.h"

namespace zorp_testing {

constexpr uint32_t kModule = 0x100108DB;
constexpr uint32_t kSwitch = 0x10904;

struct Entry {
    uint32_t paramId;
    std::vector<int32_t> values;
    bool operator==(const Entry& o) const { return paramId == o.paramId && values == o.values; }
};

// The entries of one packed list.
inline std::vector<Entry> decode(const std::vector<uint8_t>& data) {
    std::vector<Entry> out;
    size_t at = 0;
    while (at + 16 <= data.size()) {
        uint32_t words[3];
        uint16_t size;
        memcpy(words, data.data() + at, 12);
        memcpy(&size, data.data() + at + 12, 2);
        Entry e{words[2], std::vector<int32_t>(size / 4)};
        if (at + 16 + size > data.size()) break;
        memcpy(e.values.data(), data.data() + at + 16, size);
        out.push_back(std::move(e));
        at += 16 + size;
    }
    return out;
}

// Parameter lists sent for application type 0x11130 (each list also goes out for 0x11134).
inline std::vector<std::vector<Entry>> lists() {
    std::vector<std::vector<Entry>> out;
    for (const auto& c : gef_testing::calls("set")) {
        if (c.cal.param_id == 0 && c.cal.app_type == 0x11130) out.push_back(decode(c.data));
    }
    return out;
}

// Module switch values sent on their own, for application type 0x11130.
inline std::vector<uint32_t> switches() {
    std::vector<uint32_t> out;
    for (const auto& c : gef_testing::calls("set")) {
        if (c.cal.param_id == kSwitch && c.cal.app_type == 0x11130 && c.data.size() == 4) {
            uint32_t v;
            memcpy(&v, c.data.data(), 4);
            out.push_back(v);
        }
    }
    return out;
}

inline uint32_t qdsp(murel::ZorpParameterId code) {
    return static_cast<uint32_t>(murel::qdspParamIdForParam(code));
}

}  // namespace zorp_testing
