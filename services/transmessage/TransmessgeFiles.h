#pragma once
// File work of the transmessage service: usage records under the reserved partition and files at
// callers' paths. Every path here is a device path; callers' paths resolve under the device root.

#include <stdint.h>

#include <string>
#include <vector>

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

constexpr const char* kUsageDir = "/mnt/vendor/voskreserve/media/log/usage/";
constexpr const char* kMediaDir = "/mnt/vendor/voskreserve/media/";
// Record files rotate, and are no longer read back, from this size on ("0.75M").
constexpr int64_t kRotateSize = 0xC0000;
constexpr size_t kMaxRecordPath = 256;

// Whether the debug lines are on ("persist.sys.usage.debug" contains "true").
bool isLogOpend();

// Whether name names a file inside the record directory it is joined to: not empty, no "/",
// not "." or "..".
bool isRecordName(const char* name);

// Saves a record: appended with its newline (rotating a full file to "pre_" + name first), or
// replacing the whole file. Answers the data's byte count or -1.
int writeinterface_file(const char* directory, const char* name, const char* data, bool append);

// Moves a record file to its "pre_" twin, replacing an older one.
bool clearOldDataFile(const std::string& path);

// A whole record file below the rotation size; empty when it cannot be read.
std::vector<uint8_t> readinterface_data(const char* directory, const char* name);

// Reads at most length bytes from offset of a caller's file into out (resized to what was read).
// An offset at or past the end gives -1; a read past the end stops there.
int readInterface(const char* path, int32_t offset, std::vector<uint8_t>* out, int32_t length);

// Regular files under root, each as its path with root cut off and "#" after it.
std::vector<uint8_t> getFileListVector(const std::string& root, bool recursive);

// Writes length bytes into a caller's file: appended, at offset, or (offset 0, not appending,
// the file present) as the file's whole new content. Answers the byte count or -1.
int32_t saveCallerFile(const char* path, int32_t offset, bool append, const uint8_t* data,
                       int32_t length);

// Size of a caller's file, or -1 (also for a size that an int32 cannot hold).
int32_t callerFileSize(const char* path);

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
