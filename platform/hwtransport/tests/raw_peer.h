#pragma once
// A peer that speaks the wire format directly, over a connection of its own, so tests can
// send what a broken or hostile process would.

#include <hwtransport/Transport.h>
#include <hwtransport/Wire.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "raw_message.h"

namespace raw {

namespace wire = hwtransport::wire;
using android::DEAD_OBJECT;
using android::OK;
using android::status_t;
using hwtransport::Payload;

// The endpoint of the process pid, and the service manager's.
inline hwtransport::Address endpointOf(pid_t pid) {
    hwtransport::Address a;
    hwtransport::endpointAddress(pid, &a);
    return a;
}
inline hwtransport::Address managerEndpointAddress() {
    hwtransport::Address a;
    hwtransport::managerAddress(&a);
    return a;
}

// Sends a whole message on a socket, with a descriptor beside its first bytes when withFd >= 0.
inline bool sendWithFd(int fd, const std::vector<uint8_t>& msg, int withFd) {
    iovec iov{const_cast<uint8_t*>(msg.data()), msg.size()};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (withFd >= 0) {
        mh.msg_control = control;
        mh.msg_controllen = sizeof(control);
        cmsghdr* cm = CMSG_FIRSTHDR(&mh);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cm), &withFd, sizeof(int));
    }
    return sendmsg(fd, &mh, MSG_NOSIGNAL) == ssize_t(msg.size());
}

// The hello of this process under the nonce, as a peer that connects sends it.
inline std::vector<uint8_t> hello(uint64_t nonce) {
    std::vector<uint8_t> msg;
    wire::encodeHello({static_cast<uint32_t>(getpid()), nonce}, &msg);
    return msg;
}

// Receives a whole message on fd within the socket's bound, with the descriptor that came with
// it when fdOut is given (else it is closed).
inline bool receive(int fd, wire::Header* h, std::vector<uint8_t>* body, int* fdOut = nullptr) {
    uint8_t hb[wire::kHeaderSize];
    iovec iov{hb, sizeof(hb)};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);
    if (recvmsg(fd, &mh, MSG_WAITALL | MSG_CMSG_CLOEXEC) != ssize_t(sizeof(hb)) ||
        wire::decodeHeader(hb, sizeof(hb), h) != OK) {
        return false;
    }
    cmsghdr* cm = CMSG_FIRSTHDR(&mh);
    if (cm != nullptr && cm->cmsg_type == SCM_RIGHTS) {
        int got;
        memcpy(&got, CMSG_DATA(cm), sizeof(int));
        if (fdOut != nullptr) {
            *fdOut = got;
        } else {
            close(got);
        }
    }
    body->resize(h->bodyLength);
    return body->empty() ||
           recv(fd, body->data(), body->size(), MSG_WAITALL) == ssize_t(body->size());
}

// An endpoint of this process under another nonce, listening with a raw socket: what connects
// there is answered by the test, as a process of that nonce.
class Listener {
  public:
    explicit Listener(uint64_t nonce) : nonce(nonce) {
        hwtransport::Address a;
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        listening = hwtransport::endpointAddress(getpid(), nonce, &a) && fd >= 0 &&
                    bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 &&
                    listen(fd, 4) == 0;
    }
    ~Listener() { close(fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const uint64_t nonce;
    int fd = -1;
    bool listening = false;
};

// A connection a process made to the listener, within seconds, introduced both ways: in is where
// its messages come, out the socket its hello brought for the answers. A connection that hangs up
// unintroduced (a node that only asked the kernel who listens, to prove the name) is passed over.
class Accepted {
  public:
    Accepted(const Listener& listener, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            struct pollfd p = {listener.fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return;
            in = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
            struct timeval bound = {seconds, 0};
            wire::Header h;
            std::vector<uint8_t> hello;
            connected = in >= 0 &&
                        setsockopt(in, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)) == 0 &&
                        receive(in, &h, &hello, &out) && h.type == wire::kHello && out >= 0 &&
                        sendWithFd(out, raw::hello(listener.nonce), -1);
            if (connected) return;
            if (in >= 0) close(in);
            if (out >= 0) close(out);
            in = out = -1;
        }
    }
    ~Accepted() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
    Accepted(const Accepted&) = delete;
    Accepted& operator=(const Accepted&) = delete;

    int in = -1;
    int out = -1;
    bool connected = false;
};

class RawPeer {
  public:
    // Each peer of one test process that dies needs a nonce of its own.
    // What a peer sends with its hello for the answers to go to.
    enum class Channel { kOwn, kNone, kGiven };

    // It sends on the socket it connects and hears back on a socket of its own, whose other
    // end goes with its hello (or, to test the refusal, none or the descriptor given).
    explicit RawPeer(const hwtransport::Address& address, uint64_t nonce = 12345,
                     Channel kind = Channel::kOwn, int given = -1) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.len) == 0;
        int channel[2] = {-1, -1};
        connected = connected && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) == 0;
        in = channel[0];
        // Whatever the peer does, a read here ends within a generous bound.
        struct timeval bound = {30, 0};
        if (in >= 0) setsockopt(in, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        int sent = kind == Channel::kOwn ? channel[1] : kind == Channel::kGiven ? given : -1;
        connected = connected && sendAll(hello(nonce), sent);
        if (channel[1] >= 0) close(channel[1]);
        wire::Header h;
        std::vector<uint8_t> body;
        connected = connected && receive(&h, &body) && h.type == wire::kHello;
    }
    ~RawPeer() {
        close(fd);
        if (in >= 0) close(in);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool sendAll(const std::vector<uint8_t>& msg, int withFd) {
        return sendWithFd(fd, msg, withFd);
    }
    bool receive(wire::Header* h, std::vector<uint8_t>* body) { return raw::receive(in, h, body); }
    // Sends a two-way transaction and answers the status of its reply.
    status_t transact(uint64_t txid, uint32_t fdCount, const std::vector<uint8_t>& body,
                      int withFd = -1, std::vector<uint8_t>* replyData = nullptr) {
        if (!sendAll(raw::message(wire::kTransaction, txid, fdCount, body), withFd)) {
            return DEAD_OBJECT;
        }
        wire::Header h;
        std::vector<uint8_t> reply;
        if (!receive(&h, &reply) || h.type != wire::kReply || h.txid != txid) return DEAD_OBJECT;
        int32_t status;
        Payload payload;
        std::vector<wire::Ref> refs;
        if (wire::decodeReply(reply.data(), reply.size(), h.fdCount, &status, &payload, &refs) !=
            OK) {
            return DEAD_OBJECT;
        }
        if (replyData) *replyData = payload.data;
        return status;
    }

    int fd = -1;  // where it sends
    int in = -1;  // where it hears back
    bool connected = false;
};

}  // namespace raw
