#pragma once
// Trace sections. Tags are bits; a section is recorded only while its tag is enabled.

#include <stdint.h>

#define ATRACE_TAG_NEVER 0
#define ATRACE_TAG_ALWAYS (1 << 0)
#define ATRACE_TAG_HAL (1 << 11)

#ifdef __cplusplus
extern "C" {
#endif

uint64_t atrace_get_enabled_tags(void);
void atrace_begin_body(const char* name);
void atrace_end_body(void);
/* Re-reads the enabled tags from the "debug.atrace.tags.enableflags" property. */
void atrace_update_tags(void);

#ifdef __cplusplus
}
#endif

static inline int atrace_is_tag_enabled(uint64_t tag) {
    return (atrace_get_enabled_tags() & tag) != 0;
}
