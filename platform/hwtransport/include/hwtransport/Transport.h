#pragma once
// hwbinder between processes of one simulated device.
//
// Each process that takes part listens at an address of its own and keeps one connection per
// peer process, made on first use; calls go directly between the two processes, and the
// service manager only brokers who serves what. Objects of this process are LocalObjects;
// objects of another process are RemoteObjects. An object is kept alive while another process
// holds a reference to it, and released when that process drops the reference or dies.
//
// A thread waiting for a reply reads its connection itself; everything else that arrives is
// read and served by the thread pools. A process has two, each of its own size: the HIDL pool
// serves the objects of the HIDL runtime, the vendor-binder pool those of the vendor binder.
// A process that serves no pool still gets its replies and calls back into a waiting thread,
// but learns of other calls and of deaths only while it calls.
//
// A process is gone when the kernel says it ended, and only then: not when one of its
// connections closes (a process may give up a connection and make another), not when it is
// slow, stopped or out of descriptors. Then everything of it goes, in every process: the oneway
// calls it sent before it ended are still served, in order; its two-way calls not served yet
// are dropped, since nobody waits for their answers; nothing more is sent to it, and its
// connections close once read to their end. Where no pool serves, nobody waits to hear it
// ended: a call finds out. A call that finds no connection to the owner connects, waiting a few
// seconds at most; a process that cannot be reached then fails the call with FAILED_TRANSACTION
// and is tried again at the next. What a process keeps for one peer process has one budget over
// all the peer's connections, and all peers together have one: a server reads no further
// requests from a peer while beyond it, and a oneway call that would wait beyond it fails at
// once with FAILED_TRANSACTION. A budget is the process's: one that comes at the pid of one that
// ended starts with nothing charged. A slow peer is never cut off: a oneway call that returned
// OK reaches its receiver, in order, unless the receiver ends.

#include <hwtransport/Guarded.h>
#include <hwtransport/Payload.h>
#include <hwtransport/Wire.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <utils/Errors.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace hwtransport {

using android::status_t;

// The thread pools of a process. Their threads are named after them ("HwBinder:<pid>_<n>" and
// "binder:<pid>_<n>"), all but a thread that joins.
enum class Pool { kHwbinder, kVndbinder };

// An object of this process that other processes can call.
class LocalObject {
  public:
    virtual ~LocalObject();
    // Serves one incoming call. For a two-way call the reply is sent with the returned status
    // (the payload only when the status is OK); a oneway call has no reply.
    virtual status_t onTransact(uint32_t code, Payload& data, Payload* reply, uint32_t flags) = 0;
    // Calls to an object that answers true run on the connection's receiving thread instead of
    // the thread pool; only for short calls that never block.
    virtual bool runsOnReceiveThread() const { return false; }
    // The pool whose threads serve the object's calls. While that pool does not run, the
    // other one serves them.
    virtual Pool pool() const { return Pool::kHwbinder; }
};

class Connection;
class Node;
// The node's state, which it reaches only under its lock.
struct NodeState;

// An object of another process.
class RemoteObject {
  public:
    ~RemoteObject();
    RemoteObject(const RemoteObject&) = delete;
    RemoteObject& operator=(const RemoteObject&) = delete;

    // A two-way call waits for its reply (serving nested calls back into this process while it
    // waits); a oneway call (flags & FLAG_ONEWAY) returns once the request is sent or kept to be
    // sent. A call to an object whose process is gone fails with DEAD_OBJECT; one whose process
    // cannot be reached now, or whose budget is full (oneway), with FAILED_TRANSACTION.
    status_t transact(uint32_t code, Payload& data, Payload* reply, uint32_t flags = 0);
    // A oneway call that waits on nothing: it goes on a connection to the owner that is open,
    // never connecting, never waiting to hear whether the owner ended, never waiting for room.
    // OK once sent or kept to be sent; WOULD_BLOCK while what waits for the owner fills its
    // budget (it may be posted again later); FAILED_TRANSACTION while no connection to the
    // owner is open; DEAD_OBJECT once it ended. Only a process whose pool serves keeps what the
    // owner does not take at once: elsewhere it is INVALID_OPERATION.
    status_t post(uint32_t code, Payload& data);

    bool isAlive() const { return !mDead; }
    pid_t ownerPid() const { return static_cast<pid_t>(mOwnerPid); }
    uint64_t objectId() const { return mObject; }

    // The observer runs once when the object's process exits or is killed: on the thread pool
    // when this process serves one, else on the thread that notices; when the death is already
    // known it runs at once on the calling thread. Answers an id for removeDeathObserver.
    uint64_t addDeathObserver(std::function<void()> observer);
    bool removeDeathObserver(uint64_t id);

  private:
    friend class Node;
    RemoteObject(std::shared_ptr<Connection> conn, uint32_t pid, uint64_t nonce, uint64_t object,
                 bool counted);
    void markDead();
    // The connection calls go on, while the owner lives; null when it closed.
    std::shared_ptr<Connection> connection() const;
    void setConnection(std::shared_ptr<Connection> conn);

    // Under its lock: the connection calls go on, and who is told of its death.
    struct Shared {
        std::shared_ptr<Connection> conn;
        uint64_t nextObserver = 1;
        std::map<uint64_t, std::function<void()>> observers;
    };
    mutable Guarded<Shared> mShared;
    const uint32_t mOwnerPid;
    const uint64_t mOwnerNonce;
    const uint64_t mObject;
    const bool mCounted;  // holds references on the owner, released when destroyed
    // How many: counted by the node under its lock, and reached only with its state.
    class Acquired {
      public:
        uint32_t& operator()(NodeState&) { return mCount; }

      private:
        uint32_t mCount = 0;
    };
    Acquired mAcquired;
    std::atomic<bool> mDead{false};  // set under mShared's lock
};

enum : uint32_t { FLAG_ONEWAY = wire::kOneway };

// Where processes of the device reach each other: Unix sockets bound as files in the transport's
// folder beneath the device root, which only the device's users may write (so no other user
// takes a name) and anyone may connect to. An address reaches its file through a descriptor of
// the folder, held as long as the address, so any length of root fits.
struct Address {
    struct sockaddr_un addr;
    socklen_t len = 0;
    std::shared_ptr<int> folder;
};
// The endpoint of the process of pid and nonce (its name is theirs alone), the one of the pid's
// process found in the folder, and the service manager's.
bool endpointAddress(pid_t pid, uint64_t nonce, Address* out);
bool endpointAddress(pid_t pid, Address* out);
bool managerAddress(Address* out);

// Whether a process of the user is one of the device's: of this process's own user, or of the
// superuser. Only such a process is taken for the device's manager or registers services.
bool deviceUser(uid_t uid);
// The user of the process whose call the current thread serves, as the kernel told it when
// that process connected; this process's own outside a call.
uid_t callingUid();
// The process whose call the current thread serves: its pid, as the kernel told it, and a number
// that tells it from every other process this one knew, those that had or will have its pid
// among them, whatever it calls itself. This process's own (id 0) outside a call.
struct CallingProcess {
    pid_t pid = 0;
    uint64_t id = 0;
};
CallingProcess callingProcess();
// Sends the reply of the two-way call the current thread serves at once, from within
// onTransact: what the object does afterwards no longer delays its caller, and what onTransact
// answers then goes nowhere. False when the thread serves no two-way call whose reply is still
// to go.
bool replyNow(Payload& reply);
// The process that holds the manager's address, whoever it is; false when none does.
bool managerHolder(pid_t* pid, uid_t* uid);

// The transport's folder in the device tree (<root>/dev/hwbinder on the host), and the
// service manager's mark there: a link to its pid, made while it serves, that tells a device
// with a manager (reachable or not) from one without. The mark's device path is kManagerMark;
// the two functions name them on the host, to be shown.
constexpr const char* kManagerMark = "/dev/hwbinder/hwservicemanager";
std::string endpointDir();
// The transport's folder beneath the root, made when missing, as a descriptor (O_PATH) that the
// manager keeps its mark in; -1 with errno. No caller's device path reaches the folder.
int openEndpointFolder();
std::string managerEndpoint();
// Whether the device has a service manager: it answers, or its mark is there.
bool managerPresent();

// Per-process thread pool that serves incoming calls: up to maxThreads threads (at least one),
// the caller of joinThreadPool() among them. Threads are added while all are busy.
void configureThreadPool(size_t maxThreads, bool callerWillJoin, Pool pool = Pool::kHwbinder);
// Starts the pool's first thread. Calling it again does nothing.
void startThreadPool(Pool pool = Pool::kHwbinder);
bool isThreadPoolStarted(Pool pool = Pool::kHwbinder);
size_t threadPoolMaxThreads(Pool pool = Pool::kHwbinder);
// Serves the pool's calls on the calling thread until shutdownThreadPool().
void joinThreadPool(Pool pool = Pool::kHwbinder);
// Ends the threads of both pools.
void shutdownThreadPool();

// Makes this process an endpoint of the device, once (a failed attempt is tried again at the
// next call). A process gets its endpoint with its first connection; only one that others
// must reach before it reaches anyone (the service manager) calls this itself.
status_t startEndpoint();

// Serves this process's endpoint at the service manager's address as well (the service manager
// does this). ALREADY_EXISTS when another process serves there.
status_t publishManager();

// Connects to the service manager's endpoint and answers its root object, or null when no
// manager runs for the current device root.
std::shared_ptr<RemoteObject> connectManager();

// Serves `root` as object 0 of this process (the service manager does this).
void setContextObject(std::shared_ptr<LocalObject> root);

// Test control: how many entries this process keeps of other processes (their connections,
// their references, their objects held here and the death observers on them),
// which must follow the processes that are there, not all that ever came.
size_t peerRecords();

}  // namespace hwtransport
