#pragma once
// What a stand-in keeps of the calls it served. Only tests read it, and a device runs for long:
// every record keeps its latest entries and drops the oldest.

#include <stddef.h>

#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace standin {

// Entries an in-memory record keeps.
constexpr size_t kRecordedCalls = 256;
// Bytes a record file of the device holds at most; past them it keeps its latest lines, in
// half of them.
constexpr size_t kRecordFileBytes = 64 * 1024;

// Adds entry as the newest of record (a sequence with push_back and erase), dropping the oldest
// beyond keep.
template <typename Record, typename Entry>
void keepLatest(Record& record, Entry&& entry, size_t keep = kRecordedCalls) {
    record.push_back(std::forward<Entry>(entry));
    if (record.size() > keep) {
        record.erase(record.begin(), std::next(record.begin(), record.size() - keep));
    }
}

// The entries of record joined by single blanks, oldest first.
template <typename Record>
std::string joined(const Record& record) {
    std::string text;
    for (const auto& entry : record) {
        if (!text.empty()) text += ' ';
        text += entry;
    }
    return text;
}

// Appends line and a newline to the record file at a device path, made with its folders when
// missing; a line is cut to a quarter of maxBytes. When the file has grown past maxBytes, it
// is replaced by its latest whole lines within half of them. False when the line was not written.
bool appendLine(std::string_view devicePath, std::string_view line,
                size_t maxBytes = kRecordFileBytes);

}  // namespace standin
