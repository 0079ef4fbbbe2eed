#pragma once
// What the live peer's fuzzer and its helper program say to each other: the helper, a small
// program of its own, makes the processes of each input (a peer and a bystander) as the fuzzer
// asks, and they hand what they made over on links the fuzzer gave.

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cinttypes>

namespace livepeer {

// The nonces the peer and the bystander give.
constexpr uint64_t kPeerNonce = 0x5045455231;
constexpr uint64_t kBystanderNonce = 0x4259535431;
// The helper's program, beside the fuzzer's, and the descriptor it is asked on.
constexpr char kHelperProgram[] = "live_peer_helper";
constexpr int kHelperFd = 3;

enum : uint32_t { kTwoConnections = 1, kListenAsManager = 2 };

// The processes of an input asked for, with the peer's link and the bystander's.
struct Request {
    char nodeEndpoint[sizeof(sockaddr_un::sun_path)];
    char folder[sizeof(sockaddr_un::sun_path)];  // the endpoints', with its slash
    char managerAddress[sizeof(sockaddr_un::sun_path)];
    uint32_t flags;
};

// The answer: the processes made.
struct Pids {
    pid_t peer;
    pid_t bystander;
};

inline bool addressOf(const char* path, sockaddr_un* a, socklen_t* len) {
    memset(a, 0, sizeof(*a));
    a->sun_family = AF_UNIX;
    const size_t n = strlen(path);
    if (n >= sizeof(a->sun_path)) return false;
    memcpy(a->sun_path, path, n);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    return true;
}

inline void nameOf(char* out, size_t size, const char* folder, uint32_t pid, uint64_t nonce) {
    snprintf(out, size, "%s%u-%016" PRIx64, folder, pid, nonce);
}

inline bool sendFds(int fd, const void* data, size_t size, const int* fds, size_t count) {
    iovec iov{const_cast<void*>(data), size};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
    if (count > 0) {
        mh.msg_control = control;
        mh.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* cm = CMSG_FIRSTHDR(&mh);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * count);
        memcpy(CMSG_DATA(cm), fds, sizeof(int) * count);
    }
    return sendmsg(fd, &mh, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// Receives size bytes and up to max descriptors that came with them; the count in *count.
inline bool recvFds(int fd, void* data, size_t size, int* fds, size_t max, size_t* count) {
    iovec iov{data, size};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);
    ssize_t n;
    while ((n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC | MSG_WAITALL)) < 0 && errno == EINTR) {
    }
    *count = 0;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm != nullptr; cm = CMSG_NXTHDR(&mh, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
        const size_t k = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < k; ++i) {
            int got;
            memcpy(&got, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
            if (*count < max) {
                fds[(*count)++] = got;
            } else {
                close(got);
            }
        }
    }
    return n == static_cast<ssize_t>(size);
}

}  // namespace livepeer
