#pragma once
// System properties of the simulated device, kept under the device root so that every
// process of one device sees the same values.

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 100  /* values of up to 99 characters */

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the value (or default_value, or "") into value; returns its length. */
int property_get(const char* key, char* value, const char* default_value);
/* Returns 0 on success, -1 on failure (bad key or value, read-only property already set,
 * no device root). */
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
