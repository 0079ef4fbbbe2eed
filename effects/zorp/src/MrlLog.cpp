/*
 * Filters a log line by level, then forwards its arguments to the Android log.
 */
#include "MrlLog.h"

#include <cutils/properties.h>
#include <stdarg.h>
#include <stdlib.h>

namespace murel {

void mrlLog(int prio, const char* tag, int threshold, const char* fmt, ...) {
    if (threshold != kLogAlways) {
        char value[PROPERTY_VALUE_MAX];
        property_get("persist.vendor.murel.loglevel", value, "2");
        // At level 2, thresholds 0 and 1 pass; 2 and 3 return.
        if (atoi(value) <= threshold) return;
    }
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
}

}  // namespace murel
