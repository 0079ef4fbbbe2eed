#pragma once
// Test control: records the lines logged while a LogCapture is alive (process-wide).

#include <string>
#include <string_view>
#include <vector>

namespace nuvex::log {

struct LogEntry {
    int priority;
    std::string tag;  // empty for lines logged without a tag
    std::string message;
};

class LogCapture {
public:
    // echo=false keeps captured lines off standard error.
    explicit LogCapture(bool echo = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    // True when some captured message contains the text.
    bool contains(std::string_view text) const;
    void clear();
};

}  // namespace nuvex::log
