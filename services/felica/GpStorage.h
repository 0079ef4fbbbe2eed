#pragma once
// Client of the secure-storage trusted application: one session, opened on demand, through
// which command APDUs are exchanged. Exported for outside callers; nothing here calls it.

#include <stdint.h>

struct EseSgBuffer {
    uint8_t* p;
    uint32_t len;
};

uint32_t gpstorage_open();
uint32_t gpstorage_close();
uint32_t doCA_close();
// Answers the response length, or -1 (0xFFFFFFFF); result receives each TEE result.
uint32_t gpstorage_transceive_common(const EseSgBuffer* tx, EseSgBuffer* rx, uint32_t* result,
                                     bool with_value, uint32_t value);
uint32_t gpstorage_transceive(const EseSgBuffer* tx, EseSgBuffer* rx, uint32_t* result);
