#pragma once
// A process that hangs up on the device's manager while it runs on, as a test or a benchmark
// makes one.

#include <device/test_support.h>
#include <dirent.h>
#include <hwtransport/Transport.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <vector>

namespace hwtransport_testing {

// The sockets of this process whose other end is the process of pid.
inline std::vector<int> socketsTo(pid_t pid) {
    std::vector<int> fds;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return fds;
    while (dirent* e = readdir(d)) {
        struct ucred c;
        socklen_t len = sizeof(c);
        const int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd != dirfd(d) &&
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &len) == 0 && c.pid == pid) {
            fds.push_back(fd);
        }
    }
    closedir(d);
    return fds;
}

// Shuts down every socket whose other end is the manager's, and waits until the manager closed
// its ends and this process's transport let go of them, which its pool does. Answers how many it
// shut down (-1: no manager), with *gone whether they went.
inline int hangUpOnManager(bool* gone) {
    pid_t manager = 0;
    uid_t uid = 0;
    *gone = false;
    if (!hwtransport::managerHolder(&manager, &uid)) return -1;
    const std::vector<int> shut = socketsTo(manager);
    for (int fd : shut) shutdown(fd, SHUT_RDWR);
    *gone = device::eventually([&] { return socketsTo(manager).empty(); });
    return static_cast<int>(shut.size());
}

}  // namespace hwtransport_testing
