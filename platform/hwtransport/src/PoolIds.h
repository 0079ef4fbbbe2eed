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
// Connections and connections still to introduce themselves count up from here.
constexpr uint64_t kFirstConnection = 16;

}  // namespace pool
}  // namespace hwtransport
