#pragma once
// Keybox client "libqsee_keybox_ca.so": writes a keybox through its own trusted application.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handles one keybox request; fills reply and *reply_length (0 on entry). Returns 0 on success. */
int qsee_keybox_key_write(const uint8_t* request, uint32_t request_length, uint8_t* reply,
                          uint32_t* reply_length);

/* Test control: the request last handled, and a reply length the next call sets instead of its
 * own (its reply bytes stay within 8 bytes). */
uint32_t qsee_keybox_sim_last_request(uint8_t* out, uint32_t capacity);
void qsee_keybox_sim_reply_length(uint32_t length);

#ifdef __cplusplus
}
#endif
