#include "live_peer.h"

#include <device/path.h>
#include <device/test_root.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <hwtransport/Wire.h>
#include <inttypes.h>
#include <log/log_capture.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <deque>
#include <set>
#include <thread>

#include "live_peer_helper.h"
#include "raw_message.h"

namespace livepeer {

namespace wire = hwtransport::wire;

namespace {

using Clock = std::chrono::steady_clock;

// Far above what any step takes, sanitizers and a busy machine included: a node that answers
// nothing for this long is stuck.
constexpr auto kBound = std::chrono::seconds(60);
// Another nonce the peer may claim.
constexpr uint64_t kOtherNonce = 0x5045455232;
// A pid no process has (beyond the kernel's largest); with any lower bits set, it is still one.
constexpr uint32_t kFreePid = 0x40000000;
// The transactions that tell the node has served what came before them: a code nobody serves,
// txids of their own.
constexpr uint32_t kPingCode = 0x7fffff00;
constexpr uint64_t kPingTxids = uint64_t(1) << 62;
// Answers to the node's calls once the script is over, and steps of the end, at most.
constexpr int kMaxEndSteps = 256;

[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fatal(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "live peer: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    abort();
}

// Waits, within the bound, for fd to have something to read; the fuzzer ends if it never does.
void awaitFrom(int fd, const char* what) {
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count()))) < 0 &&
           errno == EINTR) {
    }
    if (n != 1) fatal("%s", what);
}

// ---------------------------------------------------------------------------------------------
// This process's side.

// The processes of an input, asked for while the input before runs: their links, on which they
// hand over what they made, and which close at the end.
struct Processes {
    int peerLink = -1;
    int bystanderLink = -1;
};

struct Setup {
    int helper = -1;
    Processes next;
    Request request{};
    uint32_t nodePid = 0;
    device::TestRoot* root = nullptr;
    nuvex::log::LogCapture* quiet = nullptr;
};
Setup gSetup;

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void kill(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// Descriptors of processes this one holds: the node's, once the driver closed its own.
size_t pidfds() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) fatal("cannot list /proc/self/fd: %s", strerror(errno));
    while (dirent* e = readdir(d)) {
        char link[64] = {};
        if (readlinkat(dirfd(d), e->d_name, link, sizeof(link) - 1) > 0 &&
            (strcmp(link, "anon_inode:[pidfd]") == 0 || strncmp(link, "pidfd:", 6) == 0)) {
            n++;
        }
    }
    closedir(d);
    return n;
}

uint32_t u32At(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
uint64_t u64At(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

// The references of an encoded payload at body[at, size), as the node wrote them.
std::vector<wire::Ref> refsOf(const uint8_t* body, size_t size, size_t at) {
    std::vector<wire::Ref> refs;
    if (size < at || size - at < 32) return refs;
    const uint8_t* p = body + at;
    const uint64_t data = u32At(p), buffers = u32At(p + 4), handles = u32At(p + 8),
                   ints = u32At(p + 12), bufferData = u64At(p + 24);
    uint64_t count = u32At(p + 16);
    const uint64_t skip =
        32 + align8(data) + buffers * 32 + align8(bufferData) + handles * 32 + align8(ints * 4);
    if (skip > size - at || (size - at - skip) / 24 < count) return refs;
    for (const uint8_t* r = p + skip; count-- > 0; r += 24) {
        wire::Ref ref;
        ref.pid = u32At(r);
        ref.flags = u32At(r + 4);
        ref.nonce = u64At(r + 8);
        ref.object = u64At(r + 16);
        refs.push_back(ref);
    }
    return refs;
}

class Driver : public Script {
  public:
    Driver(const uint8_t* data, size_t size, Hooks& hooks) : mIn(data, size), mHooks(hooks) {}
    ~Driver() override {
        if (mClient.joinable()) mClient.join();
        if (mClientEvent >= 0) close(mClientEvent);
    }

    void run() {
        const uint8_t header = mIn.u8();
        mBadHellos = header & 0x20;
        start(header);
        for (int steps = 0; !mIn.empty() && steps < 64; ++steps) step();
        finish();
        end();
    }

    bool startClient(std::function<void()> call) override {
        if (mClient.joinable()) {
            if (!mClientDone) return false;
            mClient.join();
        }
        if (mClientEvent < 0) mClientEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        mClientDone = false;
        mClient = std::thread([this, call = std::move(call)] {
            call();
            mClientDone = true;
            uint64_t one = 1;
            (void)!write(mClientEvent, &one, sizeof(one));
        });
        const uint64_t calls = mCalls;
        waitFor([&] { return mClientDone || mCalls != calls; });
        return true;
    }

  private:
    struct Conn {
        int out = -1;  // where this side writes, the node reads
        int in = -1;   // where the node's messages come
        bool canSend = true;
        bool canRead = true;
        bool accepted = false;  // the node connected; its hello brings the socket to answer on
        bool greeted = false;
        bool answered = false;   // an accepted one's hello
        bool bystander = false;  // accepted at the bystander's endpoint: this side speaks for it
        std::vector<uint8_t> buf;
        std::vector<int> fds;
    };
    struct Call {
        size_t conn;
        uint64_t txid;
    };
    struct Listen {
        int fd;
        bool peer;  // the peer's, or the bystander's
    };

    // ---- the processes

    // The next input's processes are asked for now, to be made while this one runs.
    static Processes ask() {
        int peer[2], bystander[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, peer) != 0 ||
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bystander) != 0) {
            fatal("no socket pair: %s", strerror(errno));
        }
        const int theirs[2] = {peer[1], bystander[1]};
        if (!sendFds(gSetup.helper, &gSetup.request, sizeof(gSetup.request), theirs, 2)) {
            fatal("the helper is gone");
        }
        close(peer[1]);
        close(bystander[1]);
        return {peer[0], bystander[0]};
    }

    void start(uint8_t header) {
        if (gSetup.next.peerLink < 0) gSetup.next = ask();
        const Processes made = gSetup.next;
        mPeerLink = made.peerLink;
        mBystanderLink = made.bystanderLink;
        Pids pids;
        awaitFrom(gSetup.helper, "the helper made no processes");
        if (read(gSetup.helper, &pids, sizeof(pids)) != sizeof(pids)) fatal("the helper is gone");
        gSetup.next = ask();
        mPeer = static_cast<uint32_t>(pids.peer);
        mBystander = static_cast<uint32_t>(pids.bystander);
        mPeerFd = pidfdOpen(pids.peer);
        mBystanderFd = pidfdOpen(pids.bystander);
        if (mPeerFd < 0 || mBystanderFd < 0) fatal("no pidfd of a process made");
        pid_t from;
        int fds[9];
        size_t count = 0;
        awaitFrom(mBystanderLink, "the bystander did not start");
        if (!recvFds(mBystanderLink, &from, sizeof(from), fds, 1, &count) || count != 1) {
            fatal("the bystander did not start");
        }
        const uint32_t flags =
            gSetup.request.flags | ((header & 0x08) ? uint32_t(kTwoConnections) : 0);
        if (write(mPeerLink, &flags, sizeof(flags)) != sizeof(flags)) {
            fatal("the peer did not start");
        }
        awaitFrom(mPeerLink, "the peer did not connect");
        if (!recvFds(mPeerLink, &from, sizeof(from), fds + 1, 8, &count)) {
            fatal("the peer did not start");
        }
        const size_t connections = (flags & kTwoConnections) ? 2 : 1;
        if (count != connections * 3 + 1 + ((flags & kListenAsManager) ? 1 : 0)) {
            fatal("the peer handed over %zu descriptors", count);
        }
        for (size_t i = 0; i < connections; ++i) {
            Conn c;
            c.out = fds[1 + i * 3];
            c.in = fds[1 + i * 3 + 1];
            const int give = fds[1 + i * 3 + 2];
            fcntl(c.out, F_SETFL, O_NONBLOCK);
            fcntl(c.in, F_SETFL, O_NONBLOCK);
            mConns.push_back(std::move(c));
            const uint64_t nonce = i == 1 && (header & 0x10) ? kOtherNonce : kPeerNonce;
            hello(mConns.back(), i == 0 ? header & 7 : 0, nonce, give);
            close(give);
        }
        mListens.push_back({fds[0], false});
        for (size_t i = 1 + connections * 3; i < 1 + count; ++i) mListens.push_back({fds[i], true});
        for (Listen& l : mListens) fcntl(l.fd, F_SETFL, O_NONBLOCK);
        // Each connection is known, or refused, before the script goes on.
        for (size_t i = 0; i < mConns.size(); ++i) {
            waitFor([&] { return mConns[i].greeted || !mConns[i].canRead; });
        }
    }

    // The peer's introduction: as it should be, or one of the ways it goes wrong.
    void hello(Conn& c, uint8_t kind, uint64_t nonce, int give) {
        raw::Bytes body;
        uint32_t pid = mPeer;
        std::vector<int> fds = {give};
        int foreign[2] = {-1, -1};
        switch (kind) {
            case 4:  // no socket for the answers
                fds.clear();
                break;
            case 5:  // a socket of another process (this one's) for the answers
                socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, foreign);
                fds = {foreign[1]};
                break;
            case 6:  // another process's pid
                pid = mBystander;
                break;
            case 7:  // two sockets
                fds.push_back(give);
                break;
        }
        body.put(pid).put<uint32_t>(0).put(nonce);
        send(c, raw::message(wire::kHello, 0, static_cast<uint32_t>(fds.size()), body.b), fds);
        for (int fd : foreign) {
            if (fd >= 0) close(fd);
        }
    }

    void end() {
        kill(mPeerFd);
        kill(mBystanderFd);
        close(mPeerLink);
        close(mBystanderLink);
        const auto deadline = Clock::now() + kBound;
        for (int fd : {mPeerFd, mBystanderFd}) {
            struct pollfd p = {fd, POLLIN, 0};
            while (poll(&p, 1, 100) != 1) {
                if (Clock::now() > deadline) fatal("a killed process did not end");
            }
            close(fd);
        }
        for (Conn& c : mConns) {
            if (c.out >= 0) close(c.out);
            if (c.in >= 0) close(c.in);
            for (int fd : c.fds) close(fd);
        }
        for (const Listen& l : mListens) close(l.fd);
        // The node lets go of every process that ended.
        while (size_t held = pidfds()) {
            if (Clock::now() > deadline) {
                fatal("the node still holds %zu descriptors of processes that ended a while ago",
                      held);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        char path[sizeof(sockaddr_un::sun_path)];
        nameOf(path, sizeof(path), gSetup.request.folder, mPeer, kPeerNonce);
        unlink(path);
        nameOf(path, sizeof(path), gSetup.request.folder, mBystander, kBystanderNonce);
        unlink(path);
    }

    // ---- reading what the node sends

    void waitFor(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + kBound;
        while (!done()) {
            if (!pump(deadline, -1)) {
                fatal("the node answered nothing for a long while (%s)", state().c_str());
            }
        }
    }

    // What this side knows, for a report.
    std::string state() const {
        std::string out = "connections:";
        for (const Conn& c : mConns) {
            out += std::string(" ") +
                   (c.accepted ? (c.bystander ? "bystander's" : "accepted") : "own") +
                   (c.canSend ? "" : "/no-send") + (c.canRead ? "" : "/closed");
        }
        out += "; the node's calls unanswered:";
        for (const Call& call : mPending)
            out += " " + std::to_string(call.txid) + "@" + std::to_string(call.conn);
        out += mClient.joinable() && !mClientDone ? "; a client call runs" : "";
        return out;
    }

    // Waits until something comes (or, with writable, room on it); false at the deadline.
    bool pump(Clock::time_point deadline, int writable) {
        std::vector<pollfd> polled;
        std::vector<size_t> conns;
        for (size_t i = 0; i < mConns.size(); ++i) {
            if (mConns[i].canRead) {
                polled.push_back({mConns[i].in, POLLIN, 0});
                conns.push_back(i);
            }
        }
        const size_t listens = polled.size();
        for (const Listen& l : mListens) polled.push_back({l.fd, POLLIN, 0});
        if (mClientEvent >= 0) polled.push_back({mClientEvent, POLLIN, 0});
        if (writable >= 0) polled.push_back({writable, POLLOUT, 0});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int n = poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(left, 0)));
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        for (size_t i = 0; i < conns.size(); ++i) {
            if (polled[i].revents != 0) readFrom(conns[i]);
        }
        for (size_t i = 0; i < mListens.size(); ++i) {
            if (polled[listens + i].revents & POLLIN) accept(mListens[i]);
        }
        if (mClientEvent >= 0) {
            uint64_t count;
            (void)!read(mClientEvent, &count, sizeof(count));
        }
        // Answered once the messages read are taken, as the answer may wait for room.
        for (Conn& c : mConns) {
            if (c.accepted && c.greeted && !c.answered) answerHello(c);
        }
        return true;
    }

    void accept(const Listen& l) {
        int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        Conn c;
        c.in = fd;
        c.accepted = true;
        c.bystander = !l.peer;
        c.canSend = false;
        mConns.push_back(std::move(c));
    }

    void readFrom(size_t index) {
        Conn& c = mConns[index];
        bool ended = false;
        for (;;) {
            uint8_t chunk[65536];
            iovec iov{chunk, sizeof(chunk)};
            msghdr mh{};
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
            mh.msg_control = control;
            mh.msg_controllen = sizeof(control);
            ssize_t n = recvmsg(c.in, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n < 0 && errno == EINTR) continue;
            for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); n >= 0 && cm != nullptr;
                 cm = CMSG_NXTHDR(&mh, cm)) {
                if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
                for (size_t i = 0; i < (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                    int fd;
                    memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
                    // Only the socket a connecting node answers on is kept.
                    if (c.accepted && !c.greeted) {
                        c.fds.push_back(fd);
                    } else {
                        close(fd);
                    }
                }
            }
            if (n < 0) {
                ended = errno != EAGAIN && errno != EWOULDBLOCK;
                break;
            }
            if (n == 0) {
                ended = true;
                break;
            }
            c.buf.insert(c.buf.end(), chunk, chunk + n);
        }
        takeMessages(index);
        // Taken as closed once what came before the close is: the node's calls there failed.
        if (ended) closed(index);
    }

    // The node closed the connection: its calls there are answered by the close.
    void closed(size_t index) {
        mConns[index].canRead = false;
        mConns[index].canSend = false;
        for (size_t i = mPending.size(); i-- > 0;) {
            if (mPending[i].conn == index) mPending.erase(mPending.begin() + i);
        }
    }

    void takeMessages(size_t index) {
        Conn& c = mConns[index];
        size_t at = 0;
        while (c.buf.size() - at >= wire::kHeaderSize) {
            const uint8_t* h = c.buf.data() + at;
            const uint16_t type = static_cast<uint16_t>(h[4] | (h[5] << 8));
            const uint32_t length = u32At(h + 8);
            if (u32At(h) != wire::kMagic || length > wire::kMaxBody) {
                fatal("the node sent a malformed message");
            }
            if (c.buf.size() - at - wire::kHeaderSize < length) break;
            message(index, type, u64At(h + 16), h + wire::kHeaderSize, length);
            at += wire::kHeaderSize + length;
        }
        mConns[index].buf.erase(mConns[index].buf.begin(),
                                mConns[index].buf.begin() + static_cast<ptrdiff_t>(at));
    }

    void message(size_t index, uint16_t type, uint64_t txid, const uint8_t* body, size_t size) {
        Conn& c = mConns[index];
        switch (type) {
            case wire::kHello:
                if (size >= 16) mNodeNonce = u64At(body + 8);
                c.greeted = true;
                break;
            case wire::kTransaction:
                if (txid != 0) {
                    mPending.push_back({index, txid});
                    mCalls++;
                }
                noteRefs(refsOf(body, size, 24 + (size >= 24 ? size_t(u32At(body + 16)) : 0) * 16));
                break;
            case wire::kReply:
                mAnswered.insert(txid);
                noteRefs(refsOf(body, size, 8));
                break;
            default:
                break;
        }
    }

    void answerHello(Conn& c) {
        c.answered = true;
        if (c.fds.empty()) return;
        c.out = c.fds.front();
        c.fds.erase(c.fds.begin());
        for (int fd : c.fds) close(fd);
        c.fds.clear();
        fcntl(c.out, F_SETFL, O_NONBLOCK);
        c.canSend = true;
        raw::Bytes body;
        // Wrong ways to answer fail the node's connect at once.
        const uint32_t pid = c.bystander ? mBystander : mPeer;
        body.put(mBadHellos ? pid + 1 : pid)
            .put<uint32_t>(0)
            .put(c.bystander ? kBystanderNonce : kPeerNonce);
        send(c, raw::message(wire::kHello, 0, 0, body.b), {});
    }

    void noteRefs(const std::vector<wire::Ref>& refs) {
        for (const wire::Ref& r : refs) {
            if (r.pid == gSetup.nodePid && r.object != 0 &&
                std::find(mExported.begin(), mExported.end(), r.object) == mExported.end()) {
                mExported.push_back(r.object);
            }
        }
    }

    // ---- sending

    void send(Conn& c, const std::vector<uint8_t>& msg, const std::vector<int>& fds) {
        size_t at = 0;
        const auto deadline = Clock::now() + kBound;
        while (at < msg.size() && c.canSend) {
            iovec iov{const_cast<uint8_t*>(msg.data()) + at, msg.size() - at};
            msghdr mh{};
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
            if (at == 0 && !fds.empty() && fds.size() <= 4) {
                mh.msg_control = control;
                mh.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
                cmsghdr* cm = CMSG_FIRSTHDR(&mh);
                cm->cmsg_level = SOL_SOCKET;
                cm->cmsg_type = SCM_RIGHTS;
                cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
                memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
            }
            ssize_t n = sendmsg(c.out, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The node reads no more for now: what it sent is read meanwhile, which is what
                // makes it read again.
                const int out = c.out;
                if (!pump(deadline, out)) fatal("the node took nothing for a long while");
            } else {
                c.canSend = false;
            }
        }
    }

    // Waits until the node served what came on the connection, the last of it addressed to
    // object: an object of the node may be served by another pool than the one that serves
    // object 0, so both are pinged.
    void sync(size_t index, uint64_t object = 0) {
        ping(index, 0);
        if (object != 0 && !mConns[index].bystander &&
            std::find(mExported.begin(), mExported.end(), object) != mExported.end()) {
            ping(index, object);
        }
    }

    // Sends the object a call it does not serve and waits for its answer, which comes once the
    // node has served what came before it there; or for a call of the node meanwhile, which the
    // next steps answer. While the node waits for an answer, the call is one back into the
    // waiting thread, which serves it where it waits.
    void ping(size_t index, uint64_t object) {
        for (;;) {
            Conn& c = mConns[index];
            if (!c.canSend || !c.canRead) return;
            const uint64_t txid = kPingTxids + mPings++;
            std::vector<wire::ChainEntry> chain;
            uint64_t through = 0;
            if (!mPending.empty()) {
                // The thread waits for the process it called: a call back through that one,
                // when it is not the one this goes from.
                const Call& call = mPending.back();
                through = call.txid;
                chain.push_back({gSetup.nodePid, call.txid});
                const uint32_t callee = pidOf(mConns[call.conn]);
                if (callee != pidOf(c)) chain.push_back({callee, 0});
            }
            send(c,
                 raw::message(wire::kTransaction, txid, 0,
                              raw::transactionBody(object, kPingCode, 0, chain, raw::payload({}))),
                 {});
            const uint64_t calls = mCalls;
            auto done = [&] {
                return mAnswered.count(txid) > 0 || !mConns[index].canRead || mCalls != calls;
            };
            waitFor([&] { return done() || (through != 0 && !pending(through)); });
            // The call it went back through ended meanwhile, with the connection the node closed
            // (on what came before the ping, maybe): the ping waits in the pool then, whose
            // thread may still wait further up. Another goes back through what still waits.
            if (done()) return;
        }
    }

    bool pending(uint64_t txid) const {
        return std::any_of(mPending.begin(), mPending.end(),
                           [&](const Call& call) { return call.txid == txid; });
    }

    // The process a connection is of, as the node knows it.
    uint32_t pidOf(const Conn& c) const { return c.bystander ? mBystander : mPeer; }

    // ---- the script

    size_t connFor(uint8_t b) { return b % mConns.size(); }

    uint64_t objectFor(uint8_t b) {
        if (b < 0x80 || (b < 0xc0 && mExported.empty())) return 0;
        if (b < 0xc0) return mExported[b % mExported.size()];
        if (b < 0xf0) return 0x0bad0bad0bad0badull;  // a number nothing was given under
        return mIn.u64();
    }

    // The transaction a step refers to: one of the node's calls still unanswered (*call its
    // place in the list), the last one this side made, or any number.
    uint64_t txidFor(uint8_t b, size_t* call = nullptr) {
        if (!mPending.empty() && b < 0xc0) {
            const size_t i = b < 0x80 ? mPending.size() - 1 : b % mPending.size();
            if (call != nullptr) *call = i;
            return mPending[i].txid;
        }
        if (b < 0xe0) return mLastTxid;
        return mIn.u64();
    }

    wire::Ref refFor(uint8_t k) {
        wire::Ref r;
        switch (k % 10) {
            case 0:
                r.flags = wire::Ref::kNullRef;
                break;
            case 1:
            case 2:  // the node's own object, as it gave it
                r.pid = gSetup.nodePid;
                r.nonce = mNodeNonce;
                r.object = objectFor(0x80 | mIn.u8());
                break;
            case 3:  // the node's pid under a nonce it never had
                r.pid = gSetup.nodePid;
                r.nonce = mNodeNonce + 1;
                r.object = objectFor(0x80 | mIn.u8());
                break;
            case 4:
            case 5:  // an object of the peer
                r.pid = mPeer;
                r.nonce = kPeerNonce;
                r.object = 1 + mIn.u8() % 4;
                break;
            case 6:  // the peer under a nonce it does not have
                r.pid = mPeer;
                r.nonce = kOtherNonce;
                r.object = 1;
                break;
            case 7:  // the bystander under its proven name
                r.pid = mBystander;
                r.nonce = kBystanderNonce;
                r.object = 1 + mIn.u8() % 2;
                break;
            case 8:  // the bystander under names the peer makes up
                r.pid = mBystander;
                r.nonce = 1 + mIn.u8() % 8;
                r.object = 1;
                break;
            case 9:  // a process that is gone, or anything of no process there is
                if (mIn.u8() & 1) {
                    r.pid = kFreePid;
                    r.nonce = 1;
                    r.object = 1;
                } else {
                    // Never a live process of the machine, which would outlive the input: pid 0
                    // (no process), or one beyond the kernel's largest.
                    const uint32_t pid = mIn.u32();
                    r.pid = pid & 1 ? 0 : kFreePid | (pid & (kFreePid - 1));
                    r.flags = mIn.u8() & 3;
                    r.nonce = mIn.u64();
                    r.object = mIn.u64();
                }
                break;
        }
        return r;
    }

    // A payload, its descriptors (opened here, closed once sent) and the count the header gives.
    raw::PayloadSpec payloadFor(std::vector<int>* fds, uint32_t* fdCount) {
        raw::PayloadSpec p;
        p.data = mHooks.data(mIn);
        const uint8_t shape = mIn.u8();
        switch (shape & 3) {
            case 1: {  // one buffer
                const size_t length = mIn.u8();
                p.buffers.push_back({length, 0, 0, 0});
                p.bufferData = mIn.bytes(length);
                p.bufferData.resize(align8(length), 0);
                break;
            }
            case 2: {  // a buffer and a child hanging in it
                const size_t length = 8 + mIn.u8() % 32, child = mIn.u8() % 16;
                const uint64_t offset = mIn.u8() % (length - 7);
                p.buffers.push_back({length, 0, 0, 0});
                p.buffers.push_back({child, 0, offset, hwtransport::BufferObject::kHasParent});
                p.bufferData = mIn.bytes(length);
                p.bufferData.resize(align8(length) + align8(child), 0);
                break;
            }
            case 3:  // a null buffer
                p.buffers.push_back({0, 0, 0, hwtransport::BufferObject::kNull});
                break;
        }
        const uint32_t handleFds = (shape >> 2) & 3;
        if (handleFds == 3) {
            p.handles.push_back({0, 0, 0, 0, hwtransport::HandleObject::kNull});
        } else if (handleFds > 0 || (shape & 0x10)) {
            const uint32_t ints = mIn.u8() % 3;
            p.handles.push_back({handleFds, ints, 0, 0, 0});
            for (uint32_t i = 0; i < ints; ++i) p.ints.push_back(static_cast<int32_t>(mIn.u32()));
        }
        const uint32_t sent = handleFds == 3 ? 0 : handleFds;
        for (uint32_t i = 0; i < sent; ++i) fds->push_back(eventfd(0, EFD_CLOEXEC));
        // The header's count may disagree with what travels.
        *fdCount = sent;
        if (shape & 0x20) *fdCount += 1;
        if ((shape & 0x40) && !fds->empty()) {
            close(fds->back());
            fds->pop_back();
        }
        for (size_t n = shape >> 7 ? 1 + mIn.u8() % 4 : 0; n > 0; --n) {
            p.refs.push_back(refFor(mIn.u8()));
        }
        return p;
    }

    // Sometimes a byte of the message, from byte from on, is changed after it was built.
    void mutate(std::vector<uint8_t>* msg, size_t from = 0) {
        if (mIn.u8() < 0xf0 || msg->size() <= from) return;
        const size_t at = from + mIn.u16() % (msg->size() - from);
        (*msg)[at] ^= static_cast<uint8_t>(mIn.u8() | 1);
    }

    // Whether the bytes end where a message ends, as the node's framing follows them: else the
    // node waits for the rest of one, which never comes.
    static bool framedWhole(const std::vector<uint8_t>& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            wire::Header h;
            if (bytes.size() - at < wire::kHeaderSize) return false;
            // The node drops the connection there.
            if (wire::decodeHeader(bytes.data() + at, wire::kHeaderSize, &h) != android::OK) {
                return true;
            }
            if (bytes.size() - at - wire::kHeaderSize < h.bodyLength) return false;
            at += wire::kHeaderSize + h.bodyLength;
        }
        return true;
    }

    // object: the one the message addresses, if any.
    void sendAndSync(size_t index, const std::vector<uint8_t>& msg, std::vector<int>& fds,
                     uint64_t object = 0) {
        send(mConns[index], msg, fds);
        for (int fd : fds) close(fd);
        fds.clear();
        if (framedWhole(msg)) {
            sync(index, object);
        } else {
            // The rest never comes: the peer ends what it sends there.
            hangUp(index);
        }
    }

    void hangUp(size_t index) {
        if (mConns[index].canSend) ::shutdown(mConns[index].out, SHUT_WR);
        mConns[index].canSend = false;
        waitFor([&] { return !mConns[index].canRead; });
    }

    void step() {
        const uint8_t op = mIn.u8();
        const uint8_t c = mIn.u8();
        size_t index = connFor(c);
        // A connection the node makes is used once its hello is answered.
        for (size_t i = 0; i < mConns.size(); ++i) {
            waitFor(
                [&] { return !mConns[i].accepted || mConns[i].answered || !mConns[i].canRead; });
        }
        std::vector<int> fds;
        switch (op % 8) {
            case 0:
            case 1: {  // a transaction
                const bool oneway = c & 0x80;
                const uint8_t txidKind = (c >> 4) & 7;
                uint64_t txid = oneway ? 0 : kPingTxids / 2 + mNextTxid++;
                // A two-way call without a txid, a oneway one with one, or a txid used already.
                if (txidKind == 7) txid = oneway ? kPingTxids / 2 + mNextTxid++ : 0;
                if (txidKind == 6 && !oneway) txid = mLastTxid;
                if (!oneway) mLastTxid = txid;
                const uint64_t object = objectFor(mIn.u8());
                const uint32_t code = mHooks.code(mIn);
                std::vector<wire::ChainEntry> chain;
                const uint8_t ch = mIn.u8();
                if (ch >= 0x80 && ch < 0xc0) {
                    // A call back into a thread of the node that waits for the peer.
                    chain.push_back({gSetup.nodePid, txidFor(mIn.u8())});
                } else if (ch >= 0xc0 && ch < 0xe0) {
                    // ... that came through the bystander.
                    chain.push_back({gSetup.nodePid, txidFor(mIn.u8())});
                    chain.push_back({mBystander, mIn.u8()});
                } else if (ch >= 0xe0) {
                    for (size_t n = 1 + ch % 4; n > 0; --n) {
                        const uint8_t who = mIn.u8();
                        const uint32_t pid = who % 4 == 0   ? gSetup.nodePid
                                             : who % 4 == 1 ? mPeer
                                             : who % 4 == 2 ? mBystander
                                                            : mIn.u32();
                        chain.push_back({pid, txidFor(mIn.u8())});
                    }
                }
                uint32_t fdCount = 0;
                const raw::PayloadSpec payload = payloadFor(&fds, &fdCount);
                std::vector<uint8_t> msg =
                    raw::message(wire::kTransaction, txid, fdCount,
                                 raw::transactionBody(object, code, oneway ? wire::kOneway : 0,
                                                      chain, raw::payload(payload)));
                mutate(&msg);
                sendAndSync(index, msg, fds, object);
                break;
            }
            case 2: {  // a reply
                size_t call = SIZE_MAX;
                const uint64_t txid = txidFor(mIn.u8(), &call);
                // It goes where the call came from, or on another connection, where it answers
                // nothing.
                if (call != SIZE_MAX && !(c & 0x40)) index = mPending[call].conn;
                if (call != SIZE_MAX && index == mPending[call].conn) {
                    mPending.erase(mPending.begin() + static_cast<ptrdiff_t>(call));
                }
                static constexpr int32_t kStatuses[] = {
                    android::BAD_VALUE,          android::DEAD_OBJECT, android::UNKNOWN_TRANSACTION,
                    android::FAILED_TRANSACTION, android::NO_MEMORY,   android::PERMISSION_DENIED};
                const uint8_t s = mIn.u8();
                const int32_t status = s < 0xc0   ? android::OK
                                       : s < 0xf8 ? kStatuses[s % 6]
                                                  : static_cast<int32_t>(mIn.u32());
                uint32_t fdCount = 0;
                const raw::PayloadSpec payload = payloadFor(&fds, &fdCount);
                raw::Bytes body;
                body.put(status).put<uint32_t>(0).bytes(raw::payload(payload));
                std::vector<uint8_t> msg = raw::message(wire::kReply, txid, fdCount, body.b);
                // The header stays whole: whatever the body, the reply answers the call it names.
                mutate(&msg, wire::kHeaderSize);
                sendAndSync(index, msg, fds);
                break;
            }
            case 3: {  // references given back
                raw::Bytes body;
                body.put(objectFor(mIn.u8())).put<uint32_t>(mIn.u8()).put<uint32_t>(0);
                std::vector<uint8_t> msg = raw::message(wire::kRelease, 0, 0, body.b);
                mutate(&msg);
                sendAndSync(index, msg, fds);
                break;
            }
            case 4: {  // a reference handed on to a process
                const uint64_t object = objectFor(mIn.u8());
                const wire::Ref holder = refFor(mIn.u8());
                raw::Bytes body;
                body.put(object).put(holder.pid).put<uint32_t>(0).put(holder.nonce);
                const uint64_t txid = (c & 0x80) ? kPingTxids / 2 + mNextTxid++ : 0;
                std::vector<uint8_t> msg = raw::message(wire::kAcquireFor, txid, 0, body.b);
                mutate(&msg);
                sendAndSync(index, msg, fds);
                break;
            }
            case 5: {  // bytes as they come, with descriptors
                for (size_t n = mIn.u8() % 3; n > 0; --n) fds.push_back(eventfd(0, EFD_CLOEXEC));
                std::vector<uint8_t> msg = mIn.bytes(mIn.u8());
                if (msg.empty()) msg.push_back(0);
                sendAndSync(index, msg, fds);
                break;
            }
            case 6:  // the peer closes a connection of its own, and lives on
                hangUp(index);
                break;
            case 7:
                mHooks.client(mIn, *this);
                break;
        }
    }

    // Every call of the node gets an answer, its client returns, and everything sent was served.
    void finish() {
        int steps = 0;
        for (;; ++steps) {
            if (steps == kMaxEndSteps) fatal("the node calls the peer again and again");
            if (!mPending.empty()) {
                const Call call = mPending.back();
                mPending.pop_back();
                std::vector<int> none;
                sendAndSync(call.conn, raw::okReply(call.txid), none);
                continue;
            }
            if (mClient.joinable() && !mClientDone) {
                const uint64_t calls = mCalls;
                waitFor([&] { return mClientDone || mCalls != calls; });
                continue;
            }
            break;
        }
        if (mClient.joinable()) mClient.join();
        // What any of the node's objects still serves is served before the hooks let go.
        for (size_t i = 0; i < mConns.size(); ++i) {
            sync(i);
            if (mConns[i].bystander) continue;
            // A ping's answer may give more objects: the list grows meanwhile.
            for (size_t k = 0; k < mExported.size(); ++k) ping(i, mExported[k]);
        }
        mHooks.reset();
    }

    Input mIn;
    Hooks& mHooks;
    bool mBadHellos = false;
    uint32_t mPeer = 0;
    uint32_t mBystander = 0;
    int mPeerFd = -1;
    int mBystanderFd = -1;
    int mPeerLink = -1;
    int mBystanderLink = -1;
    uint64_t mNodeNonce = 0;
    std::deque<Conn> mConns;  // added to while references to others are held
    std::vector<Listen> mListens;
    std::vector<uint64_t> mExported;  // the node's objects, as it gave them
    std::vector<Call> mPending;       // its calls to the peer, unanswered, oldest first
    uint64_t mCalls = 0;
    std::set<uint64_t> mAnswered;
    uint64_t mPings = 0;
    uint64_t mNextTxid = 1;
    uint64_t mLastTxid = 0;
    std::thread mClient;
    int mClientEvent = -1;
    std::atomic<bool> mClientDone{false};
};

void copy(char* to, size_t size, const std::string& from) {
    if (from.size() >= size) fatal("%s is too long for a socket's address", from.c_str());
    memcpy(to, from.c_str(), from.size() + 1);
}

std::string fileOf(const hwtransport::Address& a) {
    const std::string path = a.addr.sun_path;
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

void putU32(std::vector<uint8_t>* out, uint32_t v) {
    const size_t at = out->size();
    out->resize(at + sizeof(v));
    memcpy(out->data() + at, &v, sizeof(v));
}

void putString(std::vector<uint8_t>* out, const std::string& s) {
    putU32(out, static_cast<uint32_t>(s.size()));
    out->insert(out->end(), s.begin(), s.end());
    out->resize((out->size() + 3) & ~size_t(3), 0);
}

// The helper, a small program of its own beside this one (the processes it makes for each
// input cost little to make and to end): the socket it is asked on.
int startHelper() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) fatal("cannot tell this program's path: %s", strerror(errno));
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + kHelperProgram;
    int ctl[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ctl) != 0) fatal("no socket pair");
    // Moved to where it stays open in the helper, which a move onto itself would not do.
    if (ctl[1] == kHelperFd) {
        const int moved = fcntl(ctl[1], F_DUPFD_CLOEXEC, kHelperFd + 1);
        close(ctl[1]);
        ctl[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ctl[1], kHelperFd);
    std::string parent = std::to_string(getpid());
    char* const argv[] = {path.data(), parent.data(), nullptr};
    pid_t helper;
    const int err = posix_spawn(&helper, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) fatal("cannot start %s: %s", path.c_str(), strerror(err));
    close(ctl[1]);
    return ctl[0];
}

void setUp(std::shared_ptr<hwtransport::LocalObject> context, bool managerAddress) {
    gSetup.helper = startHelper();
    gSetup.nodePid = static_cast<uint32_t>(getpid());
    gSetup.root = new device::TestRoot(false);
    atexit([] { delete gSetup.root; });
    // What peers do wrong is logged: kept from standard error, and forgotten at each input.
    gSetup.quiet = new nuvex::log::LogCapture(/*echo=*/false);

    hwtransport::setContextObject(std::move(context));
    hwtransport::configureThreadPool(1, false, hwtransport::Pool::kHwbinder);
    hwtransport::configureThreadPool(1, false, hwtransport::Pool::kVndbinder);
    if (hwtransport::startEndpoint() != android::OK) fatal("no endpoint");
    hwtransport::startThreadPool(hwtransport::Pool::kHwbinder);
    hwtransport::startThreadPool(hwtransport::Pool::kVndbinder);

    hwtransport::Address own, manager;
    if (!hwtransport::endpointAddress(getpid(), &own) || !hwtransport::managerAddress(&manager)) {
        fatal("no address of the endpoints' folder");
    }
    const std::string folder = hwtransport::endpointDir() + "/";
    Request& rq = gSetup.request;
    copy(rq.folder, sizeof(rq.folder), folder);
    copy(rq.nodeEndpoint, sizeof(rq.nodeEndpoint), folder + fileOf(own));
    copy(rq.managerAddress, sizeof(rq.managerAddress), folder + fileOf(manager));
    rq.flags = managerAddress ? kListenAsManager : 0;
}

void run(const uint8_t* data, size_t size, Hooks& hooks) {
    gSetup.quiet->clear();
    Driver(data, size, hooks).run();
}

}  // namespace livepeer
