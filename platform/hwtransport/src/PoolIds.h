#pragma once
// Identifiers of what the pool's epoll set watches.

#include <stdint.h>

namespace hwtransport {
namespace pool {

constexpr uint64_t kWorkId = 1;    // queued work
constexpr uint64_t kStopId = 2;    // the pool is shut down
constexpr uint64_t kListenId = 3;  // the process's endpoint
// Connections and connections still to introduce themselves count up from here.
constexpr uint64_t kFirstConnection = 16;

}  // namespace pool
}  // namespace hwtransport
