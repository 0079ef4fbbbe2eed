#pragma once
// Local sockets of the simulated device.
//
// Abstract names are per device, as <cutils/device_socket.h> tells.

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0
#define ANDROID_SOCKET_NAMESPACE_RESERVED 1
#define ANDROID_SOCKET_NAMESPACE_FILESYSTEM 2

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a socket of the type bound to the name (stream and sequenced-packet sockets also
 * listen); returns its descriptor, or -1 with errno set. Only the abstract namespace exists on
 * the simulated device. */
int socket_local_server(const char* name, int namespaceId, int type);
/* Connects a new socket of the type to the name; returns its descriptor, or -1 with errno. */
int socket_local_client(const char* name, int namespaceId, int type);

#ifdef __cplusplus
}
#endif
