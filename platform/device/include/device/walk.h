#pragma once
// The component-by-component walk that openBeneath falls back on where the kernel cannot resolve
// beneath a directory itself. Declared for tests, which hold both ways to the same cases.

#include <device/path.h>

namespace device {

int walkBeneath(int dir, std::string_view path, int flags, mode_t mode, Links links);

}  // namespace device
