#pragma once
// Test control of the engineering scripts: what a script answers next.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// From now on the script ("spc" or "ese_3") returns result, writes count bytes (at most 256 of
// them) and reports reportedLength, which may differ from count.
void pnscr2_testing_answer(const char* script, int result, const uint8_t* bytes, size_t count,
                           int reportedLength);
// Back to the card's own answers.
void pnscr2_testing_reset(void);

#ifdef __cplusplus
}
#endif
