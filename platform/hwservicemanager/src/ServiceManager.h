#pragma once
// The device's registry of services, served as the root object of the manager's endpoint.
//
// A registration returns once it is recorded. Listeners are told of it by a sender thread of
// their own, which waits on no listener: each listener has a short queue of notices, posted on a
// connection its process has open to the manager, never by connecting to it. A notice its
// process has no room for yet waits in the queue and is posted again a moment later; one that
// cannot go (no connection open, or the queue full) is dropped, counted, and told once per
// listener.

#include <hwtransport/ServiceManager.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hwservicemanager {

using android::status_t;
using hwtransport::Payload;
using hwtransport::RemoteObject;

class ServiceManager : public hwtransport::LocalObject {
  public:
    // Listeners one process may have registered, and all processes of one user.
    static constexpr size_t kMaxListenersOfProcess = 64;
    static constexpr size_t kMaxListenersOfUser = 512;
    // Notices that wait for one listener.
    static constexpr size_t kMaxQueued = 64;

    // Starts the sender; false with errno when its thread cannot be made.
    bool start();
    // How many notices were dropped so far.
    uint64_t dropped() const { return mDropped; }

    status_t onTransact(uint32_t code, Payload& data, Payload* reply, uint32_t flags) override;

  private:
    using Key = std::pair<std::string, std::string>;
    using Caller = std::pair<pid_t, uint64_t>;  // a process, as the transport tells it apart
    struct Entry {
        std::shared_ptr<RemoteObject> service;
        uint64_t deathId = 0;
    };
    struct Notice {
        std::shared_ptr<const Key> key;
        bool preexisting = false;
    };
    struct Listener {
        Key key;
        std::shared_ptr<RemoteObject> listener;
        uint64_t deathId = 0;
        Caller caller;
        uid_t uid = 0;
        std::deque<Notice> queue;  // oldest first
        uint64_t dropped = 0;
    };

    status_t add(Payload& data);
    status_t get(Payload& data, Payload* reply);
    status_t list(Payload* reply);
    status_t registerListener(Payload& data);
    status_t unregisterListener(Payload& data);
    void serviceDied(const Key& key, const std::weak_ptr<RemoteObject>& service);
    void listenerDied(const std::weak_ptr<RemoteObject>& listener);

    // Queues the notice for the listener, under mLock, and has the sender tell it.
    void queueLocked(uint64_t id, Listener& l, const Notice& n);
    // Drops count notices of the listener, counted; the first drop of a listener is told, why
    // given.
    void dropLocked(Listener& l, size_t count, const char* why);
    // Takes the listener out of the records, under mLock; released by the caller once unlocked.
    std::shared_ptr<RemoteObject> removeLocked(std::map<uint64_t, Listener>::iterator it);
    // The sender: posts the listeners' notices, oldest first, and never waits on one of them.
    void sendNotices();

    std::mutex mLock;
    std::condition_variable mWork;  // notices were queued
    std::map<Key, Entry> mServices;
    std::map<uint64_t, Listener> mListeners;  // by id, oldest first
    uint64_t mNextListener = 1;
    std::map<Caller, size_t> mListenersOf;
    std::map<uid_t, size_t> mListenersOfUser;
    // Listeners with notices to post now, and those whose process had no room at the last post.
    std::set<uint64_t> mReady;
    std::set<uint64_t> mHeld;
    std::chrono::steady_clock::time_point mRetryAt;  // of the held ones
    std::atomic<uint64_t> mDropped{0};               // written under mLock
};

}  // namespace hwservicemanager
