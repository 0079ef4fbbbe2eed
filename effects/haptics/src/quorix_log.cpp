/*
 * Formats a message into a 512-byte stack buffer, wraps it with a level and the reporting
 * function's name, and writes it to the Android log; longer text is cut off.
 */
#include "quorix_log.h"

#include <stdarg.h>
#include <stdio.h>

void quorix_log(int prio, const char* func, const char* fmt, ...) {
    const char* level = prio == ANDROID_LOG_ERROR  ? "ERR"
                        : prio == ANDROID_LOG_INFO ? "INF"
                                                   : "DBG";
    char body[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(body, sizeof(body), fmt, ap);
    va_end(ap);
    char line[640];
    snprintf(line, sizeof(line), "[QUORIX] [%s] %s: %s \n", level, func, body);
    __android_log_write(prio, "quorix_hapticfx", line);
}
