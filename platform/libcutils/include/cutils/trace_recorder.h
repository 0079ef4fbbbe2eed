#pragma once
// Test control: set the enabled trace tags and record the sections begun and ended.

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace nuvex::trace {

struct TraceEvent {
    bool begin;        // false for an end
    std::string name;  // empty for an end
    pid_t tid;
};

void setEnabledTags(uint64_t tags);

class TraceRecorder {
public:
    TraceRecorder();
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    std::vector<TraceEvent> events() const;
    // Names of the sections begun, in order.
    std::vector<std::string> begun() const;
    // True when, on every thread, each end closes an earlier begin and nothing is left open.
    bool balanced() const;
    void clear();
};

}  // namespace nuvex::trace
