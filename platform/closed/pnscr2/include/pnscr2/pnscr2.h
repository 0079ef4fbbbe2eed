#pragma once
// Secure-element engineering scripts. Each runs the script its argument vector names
// ({"pnscr", "-p", <script>}), writes the card's answer (APDU bytes, at most 256) into response
// and its length into responseLength, and returns 0 on success.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int voskEngineer_pnscr_spc_felica(int argc, const char* argv[], int* responseLength,
                                  uint8_t* response);
int voskEngineer_pnscr_ese3(int argc, const char* argv[], int* responseLength, uint8_t* response);

#ifdef __cplusplus
}
#endif
