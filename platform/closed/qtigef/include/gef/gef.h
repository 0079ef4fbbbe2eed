#pragma once
// The generic effect framework library ("libqtigef.so") as its clients call it: sessions per
// effect, switching, parameter transfer with a calibration record, and events about active
// output devices delivered on the library's own thread.

#include <stdint.h>
#include <system/audio_effect.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* gef_handle_t;

enum {
    GEF_EVENT_EFFECT_SWITCH = 0,  // value: struct gef_effect_switch_event
    GEF_EVENT_DEVICE = 1,         // value: struct gef_device_event
};

struct gef_effect_switch_event {
    int32_t enabled;
    effect_uuid_t uuid;
};

struct gef_device_event {
    uint8_t reserved[20];
    uint32_t device;
    uint32_t channel_mask;
    uint32_t sample_rate;
    uint32_t acdb_id;
    uint32_t app_type;
};

// Where parameters go: application type, calibration device, rate, instance, calibration type,
// module, parameter, and whether the values persist.
struct gef_cal_info {
    uint32_t app_type;
    uint32_t acdb_dev_id;
    uint32_t sample_rate;
    uint32_t instance_id;
    uint32_t cal_type;
    uint32_t module_id;
    uint32_t param_id;
    uint8_t persist;
    uint8_t reserved[3];
};

struct gef_param_data {
    void* data;
    uint32_t size;
};

struct gef_param_reply {
    void* data;
    uint32_t* size;  // capacity in, bytes answered out
};

typedef void (*gef_event_callback_t)(void* cookie, uint32_t event, void* value);

gef_handle_t gef_register_session(effect_uuid_t uuid);
int gef_deregister_session(gef_handle_t handle);
int gef_enable_effect(gef_handle_t handle);
int gef_disable_effect(gef_handle_t handle);
int gef_query_version(int* major, int* minor);
int gef_register_callback(gef_handle_t handle, gef_event_callback_t cb, void* cookie);
int gef_set_param_v1(gef_handle_t handle, struct gef_cal_info* cal, struct gef_param_data* data);
int gef_get_param_v1(gef_handle_t handle, struct gef_cal_info* cal, struct gef_param_reply* reply);
int gef_store_cacheparam_v1(gef_handle_t handle, struct gef_cal_info* cal,
                            struct gef_param_data* data);

typedef gef_handle_t (*gef_register_session_t)(effect_uuid_t);
typedef int (*gef_deregister_session_t)(gef_handle_t);
typedef int (*gef_enable_effect_t)(gef_handle_t);
typedef int (*gef_disable_effect_t)(gef_handle_t);
typedef int (*gef_query_version_t)(int*, int*);
typedef int (*gef_register_callback_t)(gef_handle_t, gef_event_callback_t, void*);
typedef int (*gef_set_param_v1_t)(gef_handle_t, struct gef_cal_info*, struct gef_param_data*);
typedef int (*gef_get_param_v1_t)(gef_handle_t, struct gef_cal_info*, struct gef_param_reply*);
typedef int (*gef_store_cacheparam_v1_t)(gef_handle_t, struct gef_cal_info*,
                                         struct gef_param_data*);

#ifdef __cplusplus
}
static_assert(sizeof(gef_cal_info) == 32, "calibration record layout");
static_assert(sizeof(gef_device_event) == 40, "device event layout");
#endif
