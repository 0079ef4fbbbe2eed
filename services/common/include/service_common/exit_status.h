#pragma once
#include <stdint.h>

// The exit status of a service program whose main ends with a status code. A process keeps
// only the low 8 bits of its status, so 0x80000000 would read as success: every non-zero code
// maps to a non-zero status.
int serviceExitStatus(int32_t status);
