/*
 * Status codes as one signed type: zero is success and each failure is negative, so callers can
 * test for less than zero. Most failures are negated errno values.
 */
#pragma once
#include <errno.h>
#include <stdint.h>
#include <sys/types.h>

namespace android {

typedef int32_t status_t;

enum {
    OK = 0,
    NO_ERROR = OK,
    // The codes cast from 0x80000000 upward sit at the bottom of the int32_t range, far below the
    // negated errno values.
    UNKNOWN_ERROR = static_cast<int32_t>(0x80000000),
    NO_MEMORY = -ENOMEM,
    INVALID_OPERATION = -ENOSYS,
    BAD_VALUE = -EINVAL,
    BAD_TYPE = static_cast<int32_t>(0x80000001),
    NAME_NOT_FOUND = -ENOENT,
    PERMISSION_DENIED = -EPERM,
    NO_INIT = -ENODEV,
    ALREADY_EXISTS = -EEXIST,
    DEAD_OBJECT = -EPIPE,
    FAILED_TRANSACTION = static_cast<int32_t>(0x80000002),
    BAD_INDEX = -EOVERFLOW,
    NOT_ENOUGH_DATA = -ENODATA,
    WOULD_BLOCK = -EWOULDBLOCK,
    TIMED_OUT = -ETIMEDOUT,
    UNKNOWN_TRANSACTION = -EBADMSG,
    FDS_NOT_ALLOWED = static_cast<int32_t>(0x80000007),
    UNEXPECTED_NULL = static_cast<int32_t>(0x80000008),
};

}  // namespace android
