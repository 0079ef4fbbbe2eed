#pragma once
// Transaction codes of the test peer's object.

#include <stdint.h>

namespace peer {
enum : uint32_t {
    kEcho = 1,          // two-way: replies with the request's data
    kRecord = 2,        // oneway: appends a 32-bit value
    kRecorded = 3,      // replies with every recorded value in order
    kBlock = 4,         // never returns
    kBlockedCount = 5,  // how many calls are blocked in kBlock
    kReadFd = 6,        // replies with the bytes of the descriptor it is given
    kSendFd = 7,        // replies with a descriptor of a pipe holding "from the server"
    kCallBack = 8,      // calls kEcho on the object it is given and replies with its answer
    kPid = 9,
    kMakeChild = 10,     // replies with a new object of the server
    kLiveChildren = 11,  // how many of those objects are alive
    kHold = 12,          // keeps the objects it is given
    kExit = 13,          // the server exits while the call is in progress
    kRecordBack = 14,    // sends the object it is given kRecord 0..n-1 (oneway), then replies
    kRelay = 15,         // calls kRelay on the first object it is given with the others, and
                         // replies with the pids of the servers that took part, itself first
    kWatch = 16,         // keeps the object it is given and counts its process's death
    kDeaths = 17,        // how many watched processes died
    kPeerRecords = 18,   // how many entries the server keeps of other processes
    kPost = 19,          // sends each object it holds kRecord n times (oneway) and replies with
                         // how many of those calls failed
    kBig = 20,           // replies with kBigReply bytes
};
constexpr uint32_t kBigReply = 6656;
enum : uint32_t {};
}  // namespace peer
