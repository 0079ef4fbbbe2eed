#pragma once
// Messages on a connection's socket: reading whole messages with the descriptors that came
// with them, and sending a message with its descriptors.

#include <hwtransport/Wire.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <utils/Errors.h>

#include <deque>
#include <utility>
#include <vector>

namespace hwtransport {

using android::status_t;

constexpr status_t kEndOfStream = 1;  // the peer closed the connection between messages
constexpr status_t kWouldBlock = 2;   // no whole message yet, or no room to send more

void closeAll(std::vector<int>& fds);

// A message read. Its body lies in the stream's buffer and stays valid until the stream is
// read again.
struct Message {
    wire::Header h;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    std::vector<int> fds;
};

// What a connection has read ahead of the messages handed out, with the descriptors that
// came with it. One recv usually brings a whole message, often several. Descriptors travel
// with the first bytes of their message, and the kernel ends a read right after bytes that
// carry descriptors, so they belong to the message holding the last byte read. The room grows
// with the bytes that come, not with the length a header announces.
class InputStream {
  public:
    InputStream() = default;
    InputStream(InputStream&&) = default;
    InputStream& operator=(InputStream&&) = default;
    ~InputStream();

    // The next whole message. With block false, a message not yet whole answers kWouldBlock
    // and its bytes wait here for the rest; with block true, the call waits for it. Errors
    // other than kEndOfStream and kWouldBlock mean the stream can no longer be followed, as
    // does a body longer than maxBody.
    status_t next(int fd, Message* m, bool block, uint32_t maxBody = wire::kMaxBody);
    // Whether a whole message is already here, to be taken without reading the socket.
    bool hasMessage() const;
    // Whether the socket had nothing more when last read, and no event told of more since:
    // whatever comes later raises an event of its own. A read that filled its room or stopped
    // after descriptors may have left bytes.
    bool drained() const { return mDrained; }
    // An event told of bytes that may have come since the last read: a reader that takes only
    // what was read ahead leaves them in the socket, where they raise no event again.
    void toldOfInput() { mDrained = false; }
    // How many times the socket was read.
    uint64_t socketReads() const { return mSocketReads; }
    // The room read into, in bytes.
    size_t room() const { return mBuf.capacity(); }
    // Whether part of a message waits here for the rest.
    bool begun() const { return mEnd > mStart && !hasMessage(); }
    // Gives back the read room nothing waits in: an idle connection holds none, and one whose
    // message waits for the rest holds what came of it. The calling thread keeps the room for
    // its next read.
    void releaseRoom();

  private:
    status_t fill(int fd, size_t need, bool block);
    void fitRoom();
    void attribute(std::vector<int>&& fds);

    std::vector<uint8_t> mBuf;
    size_t mStart = 0;  // unread bytes are [mStart, mEnd)
    size_t mEnd = 0;
    uint64_t mBase = 0;  // stream offset of mBuf[0]
    bool mDrained = true;
    uint64_t mSocketReads = 0;
    std::deque<std::pair<uint64_t, std::vector<int>>> mFds;  // by their message's offset
};

// Sends the whole message, the descriptors with its first bytes. DEAD_OBJECT when the peer is
// gone, BAD_VALUE for a descriptor that cannot be sent.
status_t sendMessage(int fd, const std::vector<uint8_t>& msg, const std::vector<int>& fds);
// Sends of the size bytes at data what the socket takes without waiting, the descriptors with
// the first of them; *sent tells how many went. OK when all went, kWouldBlock when the socket
// took no more, else as sendMessage.
status_t sendSome(int fd, const uint8_t* data, size_t size, const std::vector<int>& fds,
                  size_t* sent);

// The process at the other end of a local socket, as the kernel tells it.
bool peerPid(int fd, uint32_t* pid);
bool peerCredentials(int fd, struct ucred* out);

}  // namespace hwtransport
