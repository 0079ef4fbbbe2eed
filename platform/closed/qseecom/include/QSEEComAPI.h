#pragma once
// Client of the secure-execution environment: loads a trusted application by directory and
// name, exchanges commands with it through its shared buffer, and unloads it.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct QSEECom_handle {
    /* The application's shared buffer, of the size asked for at load. */
    unsigned char* shared_buf;
};

/* Loads the application <name> from directory; on success *handle is the new handle and the
 * result is 0. */
int QSEECom_start_app(struct QSEECom_handle** handle, const char* directory, const char* name,
                      uint32_t shared_size);
/* Unloads the application and releases *handle (set to null); 0 on success. */
int QSEECom_shutdown_app(struct QSEECom_handle** handle);
/* Exchanges a command: send_buf/send_len and resp_buf/resp_len are regions of the shared
 * buffer. 0 on success. */
int QSEECom_send_cmd(struct QSEECom_handle* handle, void* send_buf, uint32_t send_len,
                     void* resp_buf, uint32_t resp_len);
/* Raises (high) or lowers the crypto bandwidth for the application; 0 on success. */
int QSEECom_set_bandwidth(struct QSEECom_handle* handle, bool high);

#ifdef __cplusplus
}
#endif
