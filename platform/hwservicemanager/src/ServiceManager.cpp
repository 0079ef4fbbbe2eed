#define LOG_TAG "hwservicemanager"

#include "ServiceManager.h"

#include <log/log.h>

#include <algorithm>

namespace hwservicemanager {

using android::BAD_VALUE;
using android::OK;
using android::UNKNOWN_TRANSACTION;
using hwtransport::DataReader;
using hwtransport::DataWriter;
using hwtransport::isValidServiceName;

namespace {

// An empty instance is allowed only where it means any instance.
bool readNames(Payload& data, std::string* descriptor, std::string* instance,
               bool anyInstance = false) {
    DataReader r(data.data);
    return r.getString(descriptor) && r.getString(instance) && r.atEnd() &&
           isValidServiceName(*descriptor) &&
           (isValidServiceName(*instance) || (anyInstance && instance->empty()));
}

bool listensFor(const std::pair<std::string, std::string>& listened,
                const std::pair<std::string, std::string>& key) {
    return listened.first == key.first &&
           (listened.second.empty() || listened.second == key.second);
}

}  // namespace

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
    std::vector<Notice> notices;
    {
        std::lock_guard<std::mutex> lock(mLock);
        Entry& e = mServices[key];
        old = std::move(e);
        e.service = service;
        for (const Listener& l : mListeners) {
            if (listensFor(l.key, key)) notices.push_back({l.listener, false});
        }
    }
    if (old.service) old.service->removeDeathObserver(old.deathId);
    // Runs at once when the service's process is already gone.
    uint64_t deathId = service->addDeathObserver(
        [this, key, weak = std::weak_ptr<RemoteObject>(service)] { serviceDied(key, weak); });
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mServices.find(key);
        if (it != mServices.end() && it->second.service == service) it->second.deathId = deathId;
    }
    ALOGI("registered %s/%s (pid %d)", key.first.c_str(), key.second.c_str(), service->ownerPid());
    notify(notices, key);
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
    w.putUint32(service ? 1 : 0);
    if (service) reply->binders.push_back({nullptr, service});
    return OK;
}

status_t ServiceManager::list(Payload* reply) {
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
    std::vector<Key> present;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mListeners.push_back({key, listener, 0});
        for (const auto& entry : mServices) {
            if (listensFor(key, entry.first)) present.push_back(entry.first);
        }
    }
    uint64_t deathId = listener->addDeathObserver(
        [this, weak = std::weak_ptr<RemoteObject>(listener)] { listenerDied(weak); });
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (Listener& l : mListeners) {
            if (l.listener == listener && l.deathId == 0) l.deathId = deathId;
        }
    }
    for (const Key& k : present) notify({{listener, true}}, k);
    return OK;
}

status_t ServiceManager::unregisterListener(Payload& data) {
    if (!data.data.empty() || data.binders.size() != 1 || !data.binders[0].remote) {
        return BAD_VALUE;
    }
    std::vector<Listener> removed;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = std::stable_partition(
            mListeners.begin(), mListeners.end(),
            [&](const Listener& l) { return l.listener != data.binders[0].remote; });
        std::move(it, mListeners.end(), std::back_inserter(removed));
        mListeners.erase(it, mListeners.end());
    }
    for (Listener& l : removed) l.listener->removeDeathObserver(l.deathId);
    return removed.empty() ? BAD_VALUE : OK;
}

void ServiceManager::serviceDied(const Key& key, const std::weak_ptr<RemoteObject>& service) {
    // Only the registration of the proxy that died goes: one that replaced it lives on, even at
    // the same address.
    const std::shared_ptr<RemoteObject> dead = service.lock();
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

void ServiceManager::listenerDied(const std::weak_ptr<RemoteObject>& listener) {
    std::vector<Listener> dropped;  // released after the lock
    const std::shared_ptr<RemoteObject> dead = listener.lock();
    if (!dead) return;
    std::lock_guard<std::mutex> lock(mLock);
    auto it = std::stable_partition(mListeners.begin(), mListeners.end(),
                                    [&](const Listener& l) { return l.listener != dead; });
    std::move(it, mListeners.end(), std::back_inserter(dropped));
    mListeners.erase(it, mListeners.end());
}

void ServiceManager::notify(const std::vector<Notice>& notices, const Key& key) {
    for (const Notice& n : notices) {
        Payload data;
        DataWriter w(&data.data);
        w.putString(key.first);
        w.putString(key.second);
        w.putUint32(n.preexisting ? 1 : 0);
        n.listener->transact(hwtransport::manager::kOnRegistration, data, nullptr,
                             hwtransport::FLAG_ONEWAY);
    }
}

}  // namespace hwservicemanager
