#pragma once
// Log lines of the DSP effect. A line is written when "persist.vendor.murel.loglevel" (read at
// each log point, default 2) is above the line's threshold; warnings and errors always.

#include <log/log.h>

namespace murel {

enum MrlLogThreshold { kLogAlways = -1, kLogInfo = 0, kLogDebug = 1, kLogVerbose = 2, kLogTrace = 3 };

void mrlLog(int prio, const char* tag, int threshold, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace murel

#define MRL_LOGE(...) ::murel::mrlLog(ANDROID_LOG_ERROR, LOG_TAG, ::murel::kLogAlways, __VA_ARGS__)
#define MRL_LOGW(...) ::murel::mrlLog(ANDROID_LOG_WARN, LOG_TAG, ::murel::kLogAlways, __VA_ARGS__)
#define MRL_LOGI(...) ::murel::mrlLog(ANDROID_LOG_INFO, LOG_TAG, ::murel::kLogInfo, __VA_ARGS__)
#define MRL_LOGD(...) ::murel::mrlLog(ANDROID_LOG_DEBUG, LOG_TAG, ::murel::kLogDebug, __VA_ARGS__)
#define MRL_LOGV(...) ::murel::mrlLog(ANDROID_LOG_VERBOSE, LOG_TAG, ::murel::kLogVerbose, __VA_ARGS__)
#define MRL_LOGT(...) ::murel::mrlLog(ANDROID_LOG_VERBOSE, LOG_TAG, ::murel::kLogTrace, __VA_ARGS__)
