// Keeps the registry of named services and tells listeners about registrations. Requests arrive
// through onTransact; the handlers change the maps under mLock and queue notices, which one
// background thread posts. Listeners with something to send sit in mReady, those whose process had
// no room in mHeld until the next retry. Death observers remove services and listeners whose
// process ended. Observers are added and removed, and notices posted, with mLock free, because an
// observer can run at once and takes that lock itself.
#define LOG_TAG "hwservicemanager"

#include "ServiceManager.h"

#include <log/log.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace hwservicemanager {

using android::BAD_VALUE;
using android::OK;
using android::UNKNOWN_TRANSACTION;
using hwtransport::DataReader;
using hwtransport::DataWriter;
using hwtransport::isValidServiceName;

namespace {

// How long notices a listener's process had no room for wait before they are posted again.
constexpr auto kRetry = std::chrono::milliseconds(50);

// An empty instance is allowed only where it means any instance.
bool readNames(Payload& data, std::string* descriptor, std::string* instance,
               bool anyInstance = false) {
    // Bytes left over after the two names make the call fail too. The outputs may be filled even
    // then, so callers use them only on true.
    DataReader r(data.data);
    return r.getString(descriptor) && r.getString(instance) && r.atEnd() &&
           isValidServiceName(*descriptor) &&
           (isValidServiceName(*instance) || (anyInstance && instance->empty()));
}

// An empty instance hears of each instance of its descriptor: {"a", ""} matches the key {"a",
// "x"}, while {"a", "y"} does not.
bool listensFor(const std::pair<std::string, std::string>& listened,
                const std::pair<std::string, std::string>& key) {
    return listened.first == key.first &&
           (listened.second.empty() || listened.second == key.second);
}

}  // namespace

// The thread is detached, loops without end and uses this object, so the object must outlive it.
// Notices queued before the start are not lost: the thread looks at mReady before it first waits.
// On failure errno says why.
bool ServiceManager::start() {
    try {
        std::thread([this] { sendNotices(); }).detach();
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return false;
    }
    return true;
}

status_t ServiceManager::onTransact(uint32_t code, Payload& data, Payload* reply, uint32_t) {
    switch (code) {
        case hwtransport::manager::kAdd:
            return add(data);
        case hwtransport::manager::kGet:
            return get(data, reply);
        case hwtransport::manager::kList:
            return list(reply);
        case hwtransport::manager::kRegisterForNotifications:
            return registerListener(data);
        case hwtransport::manager::kUnregisterForNotifications:
            return unregisterListener(data);
        default:
            return UNKNOWN_TRANSACTION;
    }
}

status_t ServiceManager::add(Payload& data) {
    Key key;
    if (!readNames(data, &key.first, &key.second) || data.binders.size() != 1 ||
        !data.binders[0].remote) {
        return BAD_VALUE;
    }
    // Services are the device's own: a process of another user looks up, but registers nothing.
    if (!hwtransport::deviceUser(hwtransport::callingUid())) {
        ALOGW("refusing %s/%s of pid %d: user %u is not the device's", key.first.c_str(),
              key.second.c_str(), data.binders[0].remote->ownerPid(), hwtransport::callingUid());
        return android::PERMISSION_DENIED;
    }
    std::shared_ptr<RemoteObject> service = data.binders[0].remote;
    Entry old;
    {
        std::lock_guard<std::mutex> lock(mLock);
        Entry& e = mServices[key];
        // A registration under a taken name replaces the earlier one. The old entry is moved out
        // so that its proxy is released after the lock.
        old = std::move(e);
        e.service = service;
        const Notice notice{std::make_shared<const Key>(key), false};
        for (auto& [id, l] : mListeners) {
            if (listensFor(l.key, key)) queueLocked(id, l, notice);
        }
    }
    if (old.service) old.service->removeDeathObserver(old.deathId);
    // Runs at once when the service's process is already gone.
    uint64_t deathId = service->addDeathObserver(
        [this, key, weak = std::weak_ptr<RemoteObject>(service)] { serviceDied(key, weak); });
    {
        // By now the service may have died and been dropped, or another call may have replaced it,
        // so the id is stored only if this very proxy is still registered.
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mServices.find(key);
        if (it != mServices.end() && it->second.service == service) it->second.deathId = deathId;
    }
    ALOGI("registered %s/%s (pid %d)", key.first.c_str(), key.second.c_str(), service->ownerPid());
    return OK;
}

status_t ServiceManager::get(Payload& data, Payload* reply) {
    Key key;
    if (!readNames(data, &key.first, &key.second) || !data.binders.empty()) return BAD_VALUE;
    std::shared_ptr<RemoteObject> service;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mServices.find(key);
        if (it != mServices.end()) service = it->second.service;
    }
    DataWriter w(&reply->data);
    // A name nobody registered is not an error: the call returns OK with 0 and no binder, against
    // 1 and the proxy for a known one.
    w.putUint32(service ? 1 : 0);
    if (service) reply->binders.push_back({nullptr, service});
    return OK;
}

status_t ServiceManager::list(Payload* reply) {
    // Held throughout, so that the count written first matches the entries that follow.
    std::lock_guard<std::mutex> lock(mLock);
    DataWriter w(&reply->data);
    w.putUint32(static_cast<uint32_t>(mServices.size()));
    for (const auto& [key, e] : mServices) {
        w.putString(key.first);
        w.putString(key.second);
        w.putUint32(static_cast<uint32_t>(e.service->ownerPid()));
    }
    return OK;
}

status_t ServiceManager::registerListener(Payload& data) {
    Key key;
    if (!readNames(data, &key.first, &key.second, /*anyInstance=*/true) ||
        data.binders.size() != 1 || !data.binders[0].remote) {
        return BAD_VALUE;
    }
    std::shared_ptr<RemoteObject> listener = data.binders[0].remote;
    const hwtransport::CallingProcess calling = hwtransport::callingProcess();
    const Caller caller{calling.pid, calling.id};
    const uid_t uid = hwtransport::callingUid();
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // What one process, and one user, may have the manager tell.
        const size_t ofCaller = mListenersOf[caller], ofUser = mListenersOfUser[uid];
        if (ofCaller >= kMaxListenersOfProcess || ofUser >= kMaxListenersOfUser) {
            // Looking the counts up created entries of 0; they are erased so that refused callers
            // leave nothing in the maps.
            if (ofCaller == 0) mListenersOf.erase(caller);
            if (ofUser == 0) mListenersOfUser.erase(uid);
            ALOGW(
                "refusing a listener of pid %d of user %u: %zu of its own and %zu of its user's "
                "registered",
                caller.first, uid, ofCaller, ofUser);
            return android::NO_MEMORY;
        }
        mListenersOf[caller]++;
        mListenersOfUser[uid]++;
        id = mNextListener++;
        Listener& l = mListeners[id];
        l.key = key;
        l.listener = listener;
        l.caller = caller;
        l.uid = uid;
        // Runs under the same lock that inserted the listener. A service added meanwhile is either
        // in mServices already and told here as preexisting, or finds the listener in add and is
        // told as new; it cannot slip between the two.
        for (const auto& entry : mServices) {
            if (listensFor(key, entry.first)) {
                queueLocked(id, l, {std::make_shared<const Key>(entry.first), true});
            }
        }
    }
    // Runs at once when the listener's process is already gone.
    uint64_t deathId = listener->addDeathObserver(
        [this, weak = std::weak_ptr<RemoteObject>(listener)] { listenerDied(weak); });
    std::lock_guard<std::mutex> lock(mLock);
    // The listener may be gone already, removed by its observer or by an unregister call.
    auto it = mListeners.find(id);
    if (it != mListeners.end()) it->second.deathId = deathId;
    return OK;
}

// Removes each registration of this listener, whatever names it was for; BAD_VALUE when there was
// none.
status_t ServiceManager::unregisterListener(Payload& data) {
    if (!data.data.empty() || data.binders.size() != 1 || !data.binders[0].remote) {
        return BAD_VALUE;
    }
    std::vector<std::pair<std::shared_ptr<RemoteObject>, uint64_t>> removed;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto it = mListeners.begin(); it != mListeners.end();) {
            // Stepping on first keeps the loop's iterator valid when removeLocked erases this
            // entry.
            auto at = it++;
            if (at->second.listener != data.binders[0].remote) continue;
            const uint64_t deathId = at->second.deathId;
            removed.emplace_back(removeLocked(at), deathId);
        }
    }
    for (auto& [listener, deathId] : removed) listener->removeDeathObserver(deathId);
    return removed.empty() ? BAD_VALUE : OK;
}

void ServiceManager::serviceDied(const Key& key, const std::weak_ptr<RemoteObject>& service) {
    // Only the registration of the proxy that died goes: one that replaced it lives on, even at
    // the same address.
    const std::shared_ptr<RemoteObject> dead = service.lock();
    // An entry in mServices keeps its proxy alive, so a proxy already destroyed has no
    // registration left to drop.
    if (!dead) return;
    Entry dropped;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mServices.find(key);
        if (it == mServices.end() || it->second.service != dead) return;
        dropped = std::move(it->second);
        mServices.erase(it);
    }
    ALOGI("service %s/%s died", key.first.c_str(), key.second.c_str());
}

// One proxy may be registered under several ids; the first observer to run removes them all and
// later ones find nothing.
void ServiceManager::listenerDied(const std::weak_ptr<RemoteObject>& listener) {
    std::vector<std::shared_ptr<RemoteObject>> dropped;  // released after the lock
    const std::shared_ptr<RemoteObject> dead = listener.lock();
    if (!dead) return;
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = mListeners.begin(); it != mListeners.end();) {
        auto at = it++;
        if (at->second.listener == dead) dropped.push_back(removeLocked(at));
    }
}

// Requires mLock. When the queue is full the new notice is dropped and the older ones stay. For a
// held listener the notice is only queued, since posting waits for the retry. Otherwise the
// listener enters mReady, which thus holds just listeners with a non-empty queue, and the thread
// is woken if it was not there before.
void ServiceManager::queueLocked(uint64_t id, Listener& l, const Notice& n) {
    if (l.queue.size() >= kMaxQueued) {
        dropLocked(l, 1, "its queue is full");
        return;
    }
    l.queue.push_back(n);
    if (mHeld.count(id) == 0 && mReady.insert(id).second) mWork.notify_one();
}

// Counts drops for the manager and for the listener. A message is logged only at a listener's
// first drop, and not at all when why is null.
void ServiceManager::dropLocked(Listener& l, size_t count, const char* why) {
    mDropped += count;
    if (l.dropped == 0 && why != nullptr) {
        ALOGW(
            "dropping notices to the listener of pid %d for %s/%s registered by pid %d: %s "
            "(its drops from now on are counted, not told)",
            l.listener->ownerPid(), l.key.first.c_str(), l.key.second.c_str(), l.caller.first, why);
    }
    l.dropped += count;
}

// Requires mLock. Also clears the id from mReady and mHeld, since sendNotices expects an entry for
// each id there. The proxy is returned so that the caller can release it after unlocking.
std::shared_ptr<RemoteObject> ServiceManager::removeLocked(
    std::map<uint64_t, Listener>::iterator it) {
    Listener& l = it->second;
    if (--mListenersOf[l.caller] == 0) mListenersOf.erase(l.caller);
    if (--mListenersOfUser[l.uid] == 0) mListenersOfUser.erase(l.uid);
    mReady.erase(it->first);
    mHeld.erase(it->first);
    std::shared_ptr<RemoteObject> listener = std::move(l.listener);
    mListeners.erase(it);
    return listener;
}

// A round posts one notice for each ready listener, so a long queue does not hold up the others
// and each listener gets its notices in order.
void ServiceManager::sendNotices() {
    struct Post {
        uint64_t id;
        std::shared_ptr<RemoteObject> listener;
        Notice notice;
        status_t result = OK;
    };
    std::vector<Post> posts;
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        // Listeners whose process had no room are tried again a moment later.
        if (!mHeld.empty() && std::chrono::steady_clock::now() >= mRetryAt) {
            mReady.insert(mHeld.begin(), mHeld.end());
            mHeld.clear();
        }
        // After a wait the loop starts over and looks at both sets again, so a spurious wake does
        // no harm.
        if (mReady.empty()) {
            if (mHeld.empty()) {
                mWork.wait(lock);
            } else {
                mWork.wait_until(lock, mRetryAt);
            }
            continue;
        }
        // The oldest notice of each listener that has some, posted outside the lock.
        posts.clear();
        for (uint64_t id : mReady) {
            Listener& l = mListeners.at(id);
            // Copied, not taken: the notice stays at the front while it is posted, so a post that
            // finds no room loses nothing. Meanwhile other threads only append to the queue or
            // remove the listener whole.
            posts.push_back({id, l.listener, l.queue.front()});
        }
        lock.unlock();
        for (Post& p : posts) {
            Payload data;
            DataWriter w(&data.data);
            w.putString(p.notice.key->first);
            w.putString(p.notice.key->second);
            w.putUint32(p.notice.preexisting ? 1 : 0);
            p.result = p.listener->post(hwtransport::manager::kOnRegistration, data);
        }
        lock.lock();
        for (Post& p : posts) {
            // The listener may have been removed while the lock was free. Ids only count up, so a
            // newer listener cannot be mistaken for it.
            auto it = mListeners.find(p.id);
            if (it == mListeners.end()) continue;
            Listener& l = it->second;
            if (p.result == OK) {
                l.queue.pop_front();
            } else if (p.result == android::WOULD_BLOCK) {
                // Only the first held listener sets the time and the rest join it: with one held
                // at 0ms and another at 30ms, both are tried again at 50ms.
                if (mHeld.empty()) mRetryAt = std::chrono::steady_clock::now() + kRetry;
                mReady.erase(p.id);
                mHeld.insert(p.id);
                continue;
            } else {
                // Unreachable now: what waits for it would wait for nothing. One whose process
                // ended goes on its death notice, which is all that is told of it.
                dropLocked(l, l.queue.size(),
                           p.result == android::DEAD_OBJECT ? nullptr
                           : p.result == android::FAILED_TRANSACTION
                               ? "its process has no connection to the manager"
                               : "it cannot be posted to");
                // The listener stays registered, so later notices are queued and tried again.
                l.queue.clear();
            }
            if (l.queue.empty()) mReady.erase(p.id);
        }
        // The proxies are let go of outside the lock, as everywhere in the manager.
        lock.unlock();
        posts.clear();
        lock.lock();
    }
}

}  // namespace hwservicemanager
