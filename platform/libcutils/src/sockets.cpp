/*
 * Builds per-device abstract socket addresses and opens local servers and clients on them. Both
 * entry points pass through abstractAddress, which refuses other namespaces, and then
 * socket_device_address, which puts a digest of the current device root before the name. Server
 * and client therefore meet only when they run under the same root and use the same name. Failures
 * return -1 with errno set, and a descriptor that was already opened is closed first.
 */
#include <cutils/device_socket.h>
#include <cutils/sockets.h>
#include <device/path.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int kListenBacklog = 4;

bool abstractAddress(const char* name, int namespaceId, sockaddr_un* addr, socklen_t* len) {
    if (namespaceId != ANDROID_SOCKET_NAMESPACE_ABSTRACT) {
        errno = EINVAL;
        return false;
    }
    return socket_device_address(name, addr, len) == 0;
}

}  // namespace

// The root is digested so that any root length leaves the whole name room in the address. It is
// the root's canonical path that is digested: every spelling of one root names one device.
extern "C" int socket_device_address(const char* name, sockaddr_un* addr, socklen_t* len) {
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string root = device::root();
    // realpath may fail, for instance when the root does not exist. The root is then digested as
    // spelled, and the caller's errno is left unchanged.
    const int saved = errno;
    if (char* canonical = realpath(root.c_str(), nullptr)) {
        root = canonical;
        free(canonical);
    }
    errno = saved;
    uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : root) {
        digest ^= c;
        digest *= 0x100000001b3ull;
    }
    // The prefix always takes 23 characters: 6 for "nuvex-", 16 hex digits and the slash.
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "nuvex-%016llx/", static_cast<unsigned long long>(digest));
    std::string key = std::string(prefix) + name;
    // The extra byte is the leading zero. With a 108-byte sun_path, as on Linux, names of up to 84
    // bytes fit.
    if (key.size() + 1 > sizeof(addr->sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_LOCAL;
    // Byte 0 stays zero from the memset, which marks the address as abstract. The length counts
    // exactly the bytes used, because trailing zeros would be part of an abstract name.
    memcpy(addr->sun_path + 1, key.data(), key.size());
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    return 0;
}

extern "C" int socket_local_server(const char* name, int namespaceId, int type) {
    sockaddr_un addr;
    socklen_t len;
    if (!abstractAddress(name, namespaceId, &addr, &len)) return -1;
    int fd = socket(AF_LOCAL, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    bool listens = type == SOCK_STREAM || type == SOCK_SEQPACKET;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0 ||
        (listens && listen(fd, kListenBacklog) < 0)) {
        // close may change errno, so the reason for the failed bind or listen is kept across it.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

extern "C" int socket_local_client(const char* name, int namespaceId, int type) {
    sockaddr_un addr;
    socklen_t len;
    if (!abstractAddress(name, namespaceId, &addr, &len)) return -1;
    int fd = socket(AF_LOCAL, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}
