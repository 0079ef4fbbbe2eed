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

// The host path of a path a caller names on the device. A relative path counts from the device's
// "/" (a service's working directory), and "." and ".." are taken apart by name without ever
// climbing above "/", so no caller path lands outside the device root. The empty path
// stays empty.
std::string callerPath(std::string_view callerPath);

}  // namespace device
