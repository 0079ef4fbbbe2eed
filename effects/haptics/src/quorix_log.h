#pragma once
// The library's log lines: tag "quorix_hapticfx", a level prefix and the reporting operation.

#include <log/log.h>

void quorix_log(int prio, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#define QX_LOGD(...) quorix_log(ANDROID_LOG_DEBUG, __func__, __VA_ARGS__)
#define QX_LOGI(...) quorix_log(ANDROID_LOG_INFO, __func__, __VA_ARGS__)
#define QX_LOGE(...) quorix_log(ANDROID_LOG_ERROR, __func__, __VA_ARGS__)
