#pragma once
// Where the device's absolute paths live. On the device every path is itself; on the host
// absolute paths are placed under the device root named by NUVEX_ROOT. Without a root they
// resolve into a directory that does not exist, so the host's own /proc, /sys and /dev are
// never touched.

#include <string>
#include <string_view>

namespace device {

// The current device root (read from the environment on every call, so tests may change it).
std::string root();

// The host path of an absolute device path; relative paths are returned unchanged.
std::string path(std::string_view devicePath);

}  // namespace device
