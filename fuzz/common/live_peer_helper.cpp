// The live peer's helper: a small program, so that the processes it makes for each input cost
// little to make and to end. It reads requests on its descriptor until the fuzzer closes it.

#include "live_peer_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>

namespace livepeer {
namespace {

// A socket listening at path, in place of whatever was there.
int listenAt(const char* path) {
    sockaddr_un a;
    socklen_t len;
    if (!addressOf(path, &a, &len)) return -1;
    unlink(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 16) != 0) {
        return -1;
    }
    return fd;
}

// Lives until the script is over: the link closes, or it is killed.
[[noreturn]] void waitForEnd(int link) {
    for (;;) {
        char c;
        const ssize_t n = read(link, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) _exit(0);
    }
}

// The bystander: it listens at an endpoint of its own, so that references naming it can be
// proven, and the driver speaks for it there.
[[noreturn]] void bystanderMain(const Request& rq, int link, int ready) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char path[sizeof(sockaddr_un::sun_path)];
    nameOf(path, sizeof(path), rq.folder, static_cast<uint32_t>(getpid()), kBystanderNonce);
    const int listening = listenAt(path);
    const pid_t self = getpid();
    if (listening < 0 || !sendFds(link, &self, sizeof(self), &listening, 1)) _exit(1);
    close(listening);
    (void)!write(ready, "b", 1);
    close(ready);
    waitForEnd(link);
}

// The peer, made ahead of its input: once told how many connections, it connects to the node,
// each connection with the socket its answers are to come on, listens at its endpoint (and at
// the manager's address, when asked), and hands all of it over on the link.
[[noreturn]] void peerMain(const Request& rq, int link) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    uint32_t flags = 0;
    if (read(link, &flags, sizeof(flags)) != sizeof(flags)) _exit(0);
    int fds[8];
    size_t n = 0;
    sockaddr_un a;
    socklen_t len;
    if (!addressOf(rq.nodeEndpoint, &a, &len)) _exit(1);
    const int connections = (flags & kTwoConnections) ? 2 : 1;
    for (int i = 0; i < connections; ++i) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int channel[2];
        if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
            _exit(1);
        }
        // The second connection takes little at a time: what the node sends there waits in its
        // backlog.
        if (i == 1) {
            int small = 4096;
            setsockopt(channel[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        }
        fds[n++] = s;
        fds[n++] = channel[0];
        fds[n++] = channel[1];
    }
    char path[sizeof(sockaddr_un::sun_path)];
    nameOf(path, sizeof(path), rq.folder, static_cast<uint32_t>(getpid()), kPeerNonce);
    if ((fds[n++] = listenAt(path)) < 0) _exit(1);
    if ((rq.flags & kListenAsManager) && (fds[n++] = listenAt(rq.managerAddress)) < 0) {
        _exit(1);
    }
    const pid_t self = getpid();
    if (!sendFds(link, &self, sizeof(self), fds, n)) _exit(1);
    for (size_t i = 0; i < n; ++i) close(fds[i]);
    waitForEnd(link);
}

[[noreturn]] void helperMain(int ctl) {
    // Its children are reaped as they end; the driver watches them by their pidfds.
    signal(SIGCHLD, SIG_IGN);
    for (;;) {
        Request rq;
        int links[2] = {-1, -1};
        size_t count = 0;
        if (!recvFds(ctl, &rq, sizeof(rq), links, 2, &count) || count != 2) _exit(0);
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) _exit(1);
        const pid_t bystander = fork();
        if (bystander == 0) {
            close(ctl);
            close(ready[0]);
            close(links[0]);
            bystanderMain(rq, links[1], ready[1]);
        }
        close(ready[1]);
        char c;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
        const pid_t peer = fork();
        if (peer == 0) {
            close(ctl);
            close(links[1]);
            peerMain(rq, links[0]);
        }
        close(links[0]);
        close(links[1]);
        const Pids pids{peer, bystander};
        if (write(ctl, &pids, sizeof(pids)) != sizeof(pids)) _exit(1);
    }
}

}  // namespace
}  // namespace livepeer

// argv[1]: the fuzzer's pid, which it dies with.
int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || getppid() != static_cast<pid_t>(atoi(argv[1]))) return 1;
    livepeer::helperMain(livepeer::kHelperFd);
}
