#pragma once
// Identifiers of what the pools' epoll sets watch.

#include <stdint.h>

namespace hwtransport {
namespace pool {

constexpr uint64_t kWorkId = 1;    // queued work
constexpr uint64_t kStopId = 2;    // the pool is shut down
constexpr uint64_t kListenId = 3;  // the process's endpoint
constexpr uint64_t kReaderId = 4;  // the connections' set, nested in the vendor-binder pool's
constexpr uint64_t kManagerListenId = 5;  // the service manager's address
constexpr uint64_t kTimerId = 6;          // deadlines of backlogs, accepting again
constexpr uint64_t kRoomId = 7;           // budgets have room: connections held back are read
// Connections, connections still to introduce themselves and peer processes count up from here.
constexpr uint64_t kFirstConnection = 16;
// Beside a connection's id: room came in its socket for what waits to be sent.
constexpr uint64_t kOutBit = uint64_t(1) << 63;
// Beside a peer process's id: it ended.
constexpr uint64_t kPeerBit = uint64_t(1) << 62;

}  // namespace pool
}  // namespace hwtransport
