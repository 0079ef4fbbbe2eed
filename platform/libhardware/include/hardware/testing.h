#pragma once
// Test control: modules that hw_get_module does not find.

#ifdef __cplusplus
extern "C" {
#endif

void hw_testing_hide_module(const char* id, int hidden);

#ifdef __cplusplus
}
#endif
