#pragma once
// Abstract socket addresses of the simulated device.
//
// Every process of the host shares one abstract namespace, so a name is kept under a prefix made
// from the current device root, however it is spelled: two simulated devices on one host never
// reach each other's sockets. No path of the device leads to such an address (a caller's path
// cannot remove or replace it), and nothing is left on disk. The device's local sockets are named
// so.

#include <sys/socket.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The address of name on the current device: "\0nuvex-<root digest>/<name>". Returns 0, or -1
 * with errno set (ENAMETOOLONG when the name does not fit). */
int socket_device_address(const char* name, struct sockaddr_un* addr, socklen_t* len);

#ifdef __cplusplus
}
#endif
