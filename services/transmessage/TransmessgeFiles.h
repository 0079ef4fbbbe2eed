#pragma once
// File work of the transmessage service: usage records under the reserved partition and files at
// callers' paths. Every path here is a device path, resolved beneath the device root: neither
// ".." nor a link leads out of it.

#include <stdint.h>

#include <string>
#include <vector>

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

constexpr const char* kUsageDir = "/mnt/vendor/voskreserve/media/log/usage/";
constexpr const char* kMediaDir = "/mnt/vendor/voskreserve/media/";
// Record files rotate, and are no longer read back, from this size on ("0.75M").
constexpr int64_t kRotateSize = 0xC0000;
constexpr size_t kMaxRecordPath = 256;
// What one read of a caller's file answers at most, well within what one reply carries (and more
// than one save writes).
constexpr int32_t kMaxReadSize = 1 << 20;

// Whether the debug lines are on ("persist.sys.usage.debug" contains "true").
bool isLogOpend();

// Whether name names a file inside the record directory it is joined to: relative, without
// "..", and ending in a file's name (not in "/" or ".").
bool isRecordName(const char* name);

// Saves a record: appended with its newline, on a line of its own (rotating a full file to
// "pre_" + name first), or replacing the whole file. Answers the data's byte count or -1; a
// record that cannot be stored whole leaves the files as they were, also when the process is
// killed half way (its next start undoes what the save noted it was doing). Nothing else in a
// record file is ever cut.
int writeinterface_file(const char* directory, const char* name, const char* data, bool append);

// Moves the record file at path, which lies in the directory dir, to its "pre_" twin there. An
// older twin is first moved aside, to the name aside in the folder asideDir (none when aside is
// empty), for the caller to remove once the new record is stored or to put back.
bool clearOldDataFile(int dir, const std::string& path, int asideDir, const std::string& aside);

// A whole record file below the rotation size; empty when it cannot be read.
std::vector<uint8_t> readinterface_data(const char* directory, const char* name);

// Reads at most length bytes (and at most kMaxReadSize) from offset of a caller's file into out
// (resized to what was read). An offset at or past the end gives -1; a read past the end stops
// there.
int readInterface(const char* path, int32_t offset, std::vector<uint8_t>* out, int32_t length);

// Regular files under root, each as its path with root cut off and "#" after it, whatever their
// names.
std::vector<uint8_t> getFileListVector(const std::string& root, bool recursive);

// Writes length bytes into a caller's file: appended, at offset, or (offset 0, not appending,
// the file present) as the file's whole new content. Answers the bytes stored or -1; a whole new
// content is stored whole or not at all.
int32_t saveCallerFile(const char* path, int32_t offset, bool append, const uint8_t* data,
                       int32_t length);

// Size of a caller's file, or -1 (also for a size that an int32 cannot hold).
int32_t callerFileSize(const char* path);

// Removes a caller's file or empty directory; a missing one counts as removed.
bool deleteCallerFile(const char* path);

// Makes a caller's directory unless the path is there, readable and writable.
bool makeCallerDir(const char* path);

// Undoes what a process of the service killed half way through a save left, as its notes say,
// and removes its temporaries from the service's own folder; for the service's start. The calls
// above that change a file refuse one that a note which cannot be cleared names.
void removeLeftoverFiles();

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
