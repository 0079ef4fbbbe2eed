/*
 * Reads and writes messages, each a wire header and its body, on a stream socket, together with
 * the file descriptors that travel beside them. When reading, fill gathers bytes into one buffer,
 * attribute notes which message a read's descriptors belong to, and next hands out a message once
 * it is whole. Positions are counted from the start of the stream, mBase being that of the
 * buffer's first byte, so whatever drops bytes from the front must advance mBase as well. Sending
 * keeps no state: sendSome reports its progress to the caller.
 */
#include "Framing.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace hwtransport {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::OK;

namespace {

constexpr size_t kReadAhead = 64 * 1024;

// Room a stream gave back, kept by the thread for the next stream it reads, so that giving room
// back costs no allocation.
thread_local std::vector<uint8_t> tSpareRoom;

}  // namespace

// The list is emptied so that a second call closes nothing: the numbers may be other files' by
// then.
void closeAll(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

// Descriptors still held here belong to messages that next never handed out.
InputStream::~InputStream() {
    for (auto& entry : mFds) closeAll(entry.second);
}

bool InputStream::hasMessage() const {
    wire::Header h;
    if (mEnd - mStart < wire::kHeaderSize) return false;
    // A header that cannot be followed is news too: the reader drops the connection.
    if (wire::decodeHeader(mBuf.data() + mStart, wire::kHeaderSize, &h) != OK) return true;
    return mEnd - mStart - wire::kHeaderSize >= h.bodyLength;
}

// mStart moves only once the whole message is here, so after kWouldBlock the same call can be made
// again. The body points into the buffer: it must be used before the next call of next or
// releaseRoom, which may move or free those bytes.
status_t InputStream::next(int fd, Message* m, bool block, uint32_t maxBody) {
    status_t err = fill(fd, wire::kHeaderSize, block);
    if (err != OK) return err;
    if ((err = wire::decodeHeader(mBuf.data() + mStart, wire::kHeaderSize, &m->h)) != OK) {
        return err;
    }
    // Checked before the body is waited for, so a length beyond the caller's limit costs no room.
    if (m->h.bodyLength > maxBody) return BAD_VALUE;
    const size_t total = wire::kHeaderSize + m->h.bodyLength;
    if ((err = fill(fd, total, block)) != OK) return err == kEndOfStream ? DEAD_OBJECT : err;
    m->body = mBuf.data() + mStart + wire::kHeaderSize;
    m->bodySize = m->h.bodyLength;
    const uint64_t at = mBase + mStart;
    // Entries lie in stream order, so this message's is at the front once those of earlier
    // positions, which nobody can claim now, are closed.
    while (!mFds.empty() && mFds.front().first <= at) {
        if (mFds.front().first == at) {
            m->fds = std::move(mFds.front().second);
        } else {
            closeAll(mFds.front().second);
        }
        mFds.pop_front();
    }
    // The bytes stay where they are until the next read.
    mStart += total;
    // Several reads of one message may each bring descriptors, so their sum is checked here.
    return m->fds.size() > wire::kMaxFds ? BAD_VALUE : OK;
}

void InputStream::releaseRoom() {
    if (mBuf.empty()) return;
    if (mStart != mEnd) {
        if (!hasMessage()) fitRoom();
        return;
    }
    mBase += mStart;
    mStart = mEnd = 0;
    // Only a buffer of exactly kReadAhead becomes the spare, so fill can use it without resizing.
    // The swap with an empty vector below frees the memory, which clear would keep.
    if (tSpareRoom.empty() && mBuf.size() == kReadAhead) {
        tSpareRoom.swap(mBuf);
    } else {
        std::vector<uint8_t>().swap(mBuf);
    }
}

status_t InputStream::fill(int fd, size_t need, bool block) {
    if (mStart == mEnd) {
        mBase += mStart;
        mStart = mEnd = 0;
        if (mBuf.size() > kReadAhead) std::vector<uint8_t>().swap(mBuf);
    }
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    while (mEnd - mStart < need) {
        if (mBuf.size() - mStart < need || mEnd == mBuf.size()) {
            size_t unread = mEnd - mStart;
            if (mStart > 0) {
                memmove(mBuf.data(), mBuf.data() + mStart, unread);
                mBase += mStart;
                mStart = 0;
                mEnd = unread;
            }
            // Room for the whole message, but no more than twice what has come of it: a header
            // alone makes no room for the body it announces.
            size_t size = std::min(std::max(need, kReadAhead), std::max(kReadAhead, 2 * unread));
            // For a message of 1 MiB in all, 10 unread bytes give 64 KiB of room, and 64 KiB
            // unread give min(1 MiB, 128 KiB) = 128 KiB. The room always exceeds the unread bytes,
            // so the read below has somewhere to go.
            if (mBuf.empty() && size == kReadAhead && !tSpareRoom.empty()) mBuf.swap(tSpareRoom);
            if (mBuf.size() < size) mBuf.resize(size);
        }
        struct iovec iov;
        iov.iov_base = mBuf.data() + mEnd;
        iov.iov_len = mBuf.size() - mEnd;
        struct msghdr mh;
        memset(&mh, 0, sizeof(mh));
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof(control);
        ++mSocketReads;
        ssize_t r = ::recvmsg(fd, &mh, MSG_CMSG_CLOEXEC | (block ? 0 : MSG_DONTWAIT));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            mDrained = true;
            fitRoom();
            return kWouldBlock;
        }
        std::vector<int> fds;
        for (struct cmsghdr* cm = r >= 0 ? CMSG_FIRSTHDR(&mh) : nullptr; cm != nullptr;
             cm = CMSG_NXTHDR(&mh, cm)) {
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
                // With a 16-byte control header, a cmsg_len of 28 means (28 - 16) / 4 = 3
                // descriptors.
                size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const int* p = reinterpret_cast<const int*>(CMSG_DATA(cm));
                for (size_t i = 0; i < count; ++i) {
                    int received;
                    memcpy(&received, p + i, sizeof(int));
                    fds.push_back(received);
                }
            }
        }
        if (r > 0 && (mh.msg_flags & MSG_CTRUNC)) {
            closeAll(fds);
            return BAD_VALUE;
        }
        // With nothing unread the peer left between two messages; otherwise it left within one,
        // which is lost.
        if (r <= 0) {
            bool clean = mEnd == mStart && fds.empty();
            closeAll(fds);
            return clean ? kEndOfStream : DEAD_OBJECT;
        }
        mEnd += static_cast<size_t>(r);
        // A short read means the socket is empty, unless it brought descriptors: such a read ends
        // early though more bytes may wait.
        mDrained = static_cast<size_t>(r) < iov.iov_len && fds.empty();
        if (!fds.empty()) attribute(std::move(fds));
    }
    return OK;
}

void InputStream::fitRoom() {
    // A message that waits for the rest holds what came of it, not a read-ahead's room.
    const size_t unread = mEnd - mStart;
    // Copying pays only for a small rest: 100 unread bytes shrink 64 KiB to 100 bytes, while more
    // than 8 KiB stay put.
    if (unread == 0 || unread > kReadAhead / 8 || mBuf.size() < kReadAhead) return;
    std::vector<uint8_t> fitted(mBuf.begin() + static_cast<ptrdiff_t>(mStart),
                                mBuf.begin() + static_cast<ptrdiff_t>(mEnd));
    mBase += mStart;
    mStart = 0;
    mEnd = unread;
    if (tSpareRoom.empty() && mBuf.size() == kReadAhead) tSpareRoom.swap(mBuf);
    mBuf.swap(fitted);
}

// On Linux a read does not run past the bytes that descriptors were sent with, so its last byte
// lies in their message. With mStart 0, mEnd 100 and messages of 60 and 40 bytes, the walk passes
// 60, stops because 100 > 99, and files them at mBase + 60. It needs mEnd already advanced.
void InputStream::attribute(std::vector<int>&& fds) {
    const size_t last = mEnd - 1;
    size_t pos = mStart;
    for (;;) {
        wire::Header h;
        if (mEnd - pos < wire::kHeaderSize ||
            wire::decodeHeader(mBuf.data() + pos, wire::kHeaderSize, &h) != OK) {
            break;
        }
        size_t next = pos + wire::kHeaderSize + h.bodyLength;
        if (next > last) break;
        pos = next;
    }
    const uint64_t at = mBase + pos;
    if (!mFds.empty() && mFds.back().first == at) {
        mFds.back().second.insert(mFds.back().second.end(), fds.begin(), fds.end());
    } else {
        mFds.emplace_back(at, std::move(fds));
    }
}

namespace {

// The descriptors ride with the first bytes that go out and are left off afterwards, or the peer
// would get them twice. The caller's own stay open.
status_t sendFrom(int fd, const uint8_t* data, size_t size, const std::vector<int>& fds, int flags,
                  size_t* sentOut) {
    if (fds.size() > wire::kMaxFds) return BAD_VALUE;
    size_t& sent = *sentOut;
    bool fdsSent = fds.empty();
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    while (sent < size) {
        struct iovec iov;
        iov.iov_base = const_cast<uint8_t*>(data + sent);
        iov.iov_len = size - sent;
        struct msghdr mh;
        memset(&mh, 0, sizeof(mh));
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        if (!fdsSent) {
            size_t len = sizeof(int) * fds.size();
            mh.msg_control = control;
            mh.msg_controllen = CMSG_SPACE(len);
            memset(control, 0, sizeof(control));
            struct cmsghdr* cm = CMSG_FIRSTHDR(&mh);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(len);
            memcpy(CMSG_DATA(cm), fds.data(), len);
        }
        ssize_t n = ::sendmsg(fd, &mh, MSG_NOSIGNAL | flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
            // While descriptors are still unsent, EBADF is put down to them, not to the peer.
            return errno == EBADF && !fdsSent ? BAD_VALUE : DEAD_OBJECT;
        }
        fdsSent = true;
        sent += static_cast<size_t>(n);
    }
    return OK;
}

}  // namespace

// A failure may leave part of the message sent, and how much is not told, so the message cannot be
// resumed.
status_t sendMessage(int fd, const std::vector<uint8_t>& msg, const std::vector<int>& fds) {
    size_t sent = 0;
    status_t err = sendFrom(fd, msg.data(), msg.size(), fds, 0, &sent);
    // A socket made to wait for nothing has no room: the peer takes nothing.
    return err == kWouldBlock ? DEAD_OBJECT : err;
}

// After kWouldBlock the caller goes on from data + *sent, and passes the descriptors again only if
// *sent is 0.
status_t sendSome(int fd, const uint8_t* data, size_t size, const std::vector<int>& fds,
                  size_t* sent) {
    *sent = 0;
    return sendFrom(fd, data, size, fds, MSG_DONTWAIT, sent);
}

// The kernel records these when the connection is made; for the connecting side they are the
// listener's, which is what proveName relies on.
bool peerCredentials(int fd, struct ucred* out) {
    socklen_t len = sizeof(*out);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, out, &len) == 0 && out->pid > 0;
}

bool peerPid(int fd, uint32_t* pid) {
    struct ucred cred;
    if (!peerCredentials(fd, &cred)) return false;
    *pid = static_cast<uint32_t>(cred.pid);
    return true;
}

}  // namespace hwtransport
