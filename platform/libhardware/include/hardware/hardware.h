#pragma once
// Legacy hardware modules: a library per module, found by the module's name, exporting its
// module record under HAL_MODULE_INFO_SYM; the record's open method makes devices.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HARDWARE_MODULE_TAG 0x48574D54u /* "HWMT" */
#define HARDWARE_DEVICE_TAG 0x48574454u /* "HWDT" */

#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_device_t;

typedef struct hw_module_methods_t {
    /* Makes a device of the module; 0 on success. */
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

typedef struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char* id;
    const char* name;
    const char* author;
    struct hw_module_methods_t* methods;
    void* dso;
} hw_module_t;

/* The common head of every device record; a module's device record begins with it. */
typedef struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    struct hw_module_t* module;
    int (*close)(struct hw_device_t* device);
} hw_device_t;

/* Loads the module named id and points *module at its record. 0 on success, a negative errno
 * value otherwise (*module is then left as it was). */
int hw_get_module(const char* id, const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif
