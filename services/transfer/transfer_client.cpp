// Tries the transfer path by hand on a simulated device: connects to the service's socket,
// writes the message and prints what comes back.
//
//   transfer_client <message> [seconds to wait for an answer, default 6]

#include <cutils/sockets.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <message> [seconds]\n", argv[0]);
        return 64;
    }
    int waitMs = (argc > 2 ? atoi(argv[2]) : 6) * 1000;
    int fd =
        socket_local_client("ATMWiFiHidlServer", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (fd < 0) {
        fprintf(stderr, "cannot connect to ATMWiFiHidlServer: %s\n", strerror(errno));
        return 1;
    }
    size_t length = strlen(argv[1]);
    if (send(fd, argv[1], length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
        fprintf(stderr, "cannot write: %s\n", strerror(errno));
        return 1;
    }
    // The answer may come in pieces: read until the service goes quiet or closes.
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, answer.empty() ? waitMs : 200) > 0) {
        char buf[512];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (answer.empty()) {
        fprintf(stderr, "no answer\n");
        return 1;
    }
    printf("%s\n", answer.c_str());
    return 0;
}
