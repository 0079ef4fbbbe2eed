#pragma once
#include <stdint.h>

typedef int64_t nsecs_t;  // nanoseconds

// Monotonic time in nanoseconds.
nsecs_t systemTime();
