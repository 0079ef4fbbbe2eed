#define LOG_TAG "hwtransport"

#include <errno.h>
#include <log/log.h>
#include <string.h>
#include <sys/random.h>

#include "Node.h"

namespace hwtransport {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::OK;
using wire::Ref;

namespace {

bool anyHeld(const std::map<std::pair<uint32_t, uint64_t>, int64_t>& counts) {
    for (const auto& entry : counts) {
        if (entry.second > 0) return true;
    }
    return false;
}

// Object numbers are drawn at random, so that a process reaches only objects it was given.
uint64_t randomId() {
    uint64_t id = 0;
    while (id == 0) {
        if (getrandom(&id, sizeof(id), 0) != sizeof(id)) {
            LOG_ALWAYS_FATAL("no random numbers for object ids: %s", strerror(errno));
        }
    }
    return id;
}

}  // namespace

Work Node::handleRelease(const std::shared_ptr<Connection>& conn, Message& m) {
    wire::Release rel;
    if (wire::decodeRelease(m.body, m.bodySize, static_cast<uint32_t>(m.fds.size()), &rel) != OK) {
        mWarnings.warn(conn->pid, "malformed release from pid %u", conn->pid);
        return nullptr;
    }
    std::vector<std::shared_ptr<LocalObject>> released;
    {
        auto s = mState.lock();
        auto it = s->exports.find(rel.object);
        if (it == s->exports.end()) return nullptr;
        countLocked(*s, it, {conn->pid, conn->nonce}, -static_cast<int64_t>(rel.count), &released);
    }
    if (released.empty()) return nullptr;
    // The object may be destroyed then, after the read role has passed on.
    return [released]() mutable { released.clear(); };
}

void Node::handleAcquireFor(const std::shared_ptr<Connection>& conn, Message& m) {
    wire::AcquireFor acq;
    status_t err =
        wire::decodeAcquireFor(m.body, m.bodySize, static_cast<uint32_t>(m.fds.size()), &acq);
    if (err == OK && acq.pid != mPid) {
        // Only the device's own programs hand on references.
        if (deviceUser(conn->uid)) {
            err = countHolder(acq.object, {acq.pid, acq.nonce}, *conn);
        } else {
            mWarnings.warn(conn->pid, "ignoring a reference pid %u of user %u hands on", conn->pid,
                           conn->uid);
        }
    }
    if (err == BAD_VALUE) {
        mWarnings.warn(conn->pid, "pid %u hands on an object this process does not serve",
                       conn->pid);
    }
    if (m.h.txid == 0) return;
    Payload empty;
    sendReply(conn, m.h.txid, err, empty);
}

status_t Node::countHolder(uint64_t object, const PeerKey& key, const Connection& maker) {
    // A holder not heard of yet is watched from now on, so that its end lets go of what it holds
    // even if it never connects; one that is gone already holds nothing.
    Named named;
    lookInto(key, &named);
    if (named.gone) return OK;
    std::vector<std::shared_ptr<LocalObject>> released;
    auto s = mState.lock();
    auto it = s->exports.find(object);
    if (it == s->exports.end()) return BAD_VALUE;
    Peer* holder = namedLocked(*s, key, named, maker);
    if (named.refused) return kNameRefused;
    // One that ended holds nothing any more.
    if (holder != nullptr && !holder->ended) countLocked(*s, it, key, 1, &released);
    return OK;
}

void Node::changeCountLocked(State& s, uint64_t object, Export& e, const PeerKey& key,
                             int64_t delta) {
    auto peer = s.peers.find(key);
    // No change forgets the peer's count.
    auto c = e.counts.try_emplace(key, 0).first;
    c->second += delta;
    if (c->second == 0 || delta == 0) {
        e.counts.erase(c);
        if (peer != s.peers.end()) peer->second.holds.erase(object);
    } else if (peer != s.peers.end()) {
        peer->second.holds.insert(object);
    }
}

void Node::countLocked(State& s, std::unordered_map<uint64_t, Export>::iterator e,
                       const PeerKey& key, int64_t delta,
                       std::vector<std::shared_ptr<LocalObject>>* released) {
    const uint64_t object = e->first;
    const auto& counts = e->second.counts;
    changeCountLocked(s, object, e->second, key, delta);
    if (anyHeld(counts)) return;
    // Counts below zero wait for grants that will not matter any more.
    for (const auto& [holder, count] : counts) {
        auto h = s.peers.find(holder);
        if (h != s.peers.end()) h->second.holds.erase(object);
    }
    s.exportIds.erase(e->second.strong.get());
    released->push_back(std::move(e->second.strong));
    s.exports.erase(e);
}

// ---------------------------------------------------------------------------------------------
// References

uint64_t Node::exportFor(const std::shared_ptr<LocalObject>& local, const Connection& peer) {
    auto s = mState.lock();
    uint64_t id;
    auto it = s->exportIds.find(local.get());
    if (it != s->exportIds.end()) {
        id = it->second;
    } else {
        do {
            id = randomId();
        } while (s->exports.count(id) > 0);
        s->exportIds[local.get()] = id;
        s->exports[id].strong = local;
    }
    // Counted before the reference leaves, so the object outlives the message carrying it.
    changeCountLocked(*s, id, s->exports[id], {peer.pid, peer.nonce}, 1);
    return id;
}

std::shared_ptr<LocalObject> Node::exportedLocked(const State& s, uint64_t id) {
    auto it = s.exports.find(id);
    return it == s.exports.end() ? nullptr : it->second.strong;
}

status_t Node::toRefs(const std::vector<Binder>& binders, const std::shared_ptr<Connection>& dest,
                      std::vector<Ref>* refs) {
    refs->clear();
    for (const Binder& b : binders) {
        Ref r;
        if (b.isNull()) {
            r.flags = Ref::kNullRef;
        } else if (b.local) {
            r.pid = mPid;
            r.nonce = mNonce;
            r.object = exportFor(b.local, *dest);
        } else {
            RemoteObject* remote = b.remote.get();
            if (!remote->isAlive()) return DEAD_OBJECT;
            r.pid = remote->mOwnerPid;
            r.nonce = remote->mOwnerNonce;
            r.object = remote->mObject;
            if (remote->mOwnerPid != dest->pid) {
                if (status_t err = acquireFor(remote, dest); err != OK) return err;
            }
        }
        refs->push_back(r);
    }
    return OK;
}

status_t Node::fromRefs(const std::vector<Ref>& refs, const std::shared_ptr<Connection>& source,
                        std::vector<Binder>* binders) {
    binders->assign(refs.size(), Binder{});
    // Own objects first: a reference to one this process does not serve makes the whole
    // message invalid before any reference is taken.
    {
        auto s = mState.lock();
        for (size_t i = 0; i < refs.size(); ++i) {
            const Ref& r = refs[i];
            if ((r.flags & Ref::kNullRef) || r.pid != mPid) continue;
            (*binders)[i].local = r.nonce == mNonce ? exportedLocked(*s, r.object) : nullptr;
            if (!(*binders)[i].local) return BAD_VALUE;
        }
    }
    for (size_t i = 0; i < refs.size(); ++i) {
        const Ref& r = refs[i];
        if ((r.flags & Ref::kNullRef) || r.pid == mPid) continue;
        if (r.pid != source->pid) {
            if (status_t err = proxyOf(r, *source, &(*binders)[i].remote); err != OK) return err;
            continue;
        }
        // An object of the source, or of an earlier process of its pid, which has ended: the
        // kernel gave that pid to the source's process (a source that names itself under
        // another nonce misleads only about its own objects).
        const bool alive = r.nonce == source->nonce;
        std::shared_ptr<RemoteObject> proxy;
        {
            auto s = mState.lock();
            proxy = proxyLocked(*s, r, source, alive);
        }
        if (!alive) proxy->markDead();
        (*binders)[i].remote = std::move(proxy);
    }
    return OK;
}

std::shared_ptr<RemoteObject> Node::proxyLocked(State& s, const Ref& r,
                                                std::shared_ptr<Connection> conn, bool alive) {
    const ProxyKey key{r.pid, r.nonce, r.object};
    auto it = s.proxies.find(key);
    std::shared_ptr<RemoteObject> proxy = it != s.proxies.end() ? it->second.lock() : nullptr;
    if (!proxy) {
        proxy.reset(
            new RemoteObject(alive ? std::move(conn) : nullptr, r.pid, r.nonce, r.object, alive));
        s.proxies[key] = proxy;
    }
    if (proxy->mCounted) proxy->mAcquired(s)++;
    return proxy;
}

status_t Node::proxyOf(const Ref& r, const Connection& source, std::shared_ptr<RemoteObject>* out) {
    const PeerKey owner{r.pid, r.nonce};
    // The owner's end is watched from now on, whether or not this process ever calls it.
    Named named;
    lookInto(owner, &named);
    std::shared_ptr<RemoteObject> proxy;
    bool dead;
    {
        auto s = mState.lock();
        const Peer* p = namedLocked(*s, owner, named, source);
        if (named.refused) return kNameRefused;
        // The kernel says it ended.
        dead = p == nullptr || p->ended;
        proxy = proxyLocked(*s, r, sendingConnectionLocked(*s, owner), !dead);
    }
    if (dead) proxy->markDead();
    *out = std::move(proxy);
    return OK;
}

// The owner hears of the new holder before this process can let go of its own reference (both
// travel on one connection, in order), and nobody waits for its answer: the holder may reach the
// object before the owner has counted it, which the owner allows for.
status_t Node::acquireFor(RemoteObject* remote, const std::shared_ptr<Connection>& dest) {
    status_t err = OK;
    std::shared_ptr<Connection> conn = routeTo(remote, &err, Reach::kOneway);
    if (!conn) return err;
    std::vector<uint8_t> msg;
    wire::encodeAcquireFor(0, {remote->mObject, dest->pid, dest->nonce}, &msg);
    return send(conn, msg, {});
}

void Node::releaseProxy(RemoteObject* proxy) {
    const PeerKey owner{proxy->mOwnerPid, proxy->mOwnerNonce};
    uint32_t count = 0;
    std::shared_ptr<Connection> conn;
    {
        auto s = mState.lock();
        auto it = s->proxies.find(ProxyKey{owner.first, owner.second, proxy->mObject});
        if (it != s->proxies.end() && it->second.expired()) s->proxies.erase(it);
        count = proxy->isAlive() ? proxy->mAcquired(*s) : 0;
    }
    // The release goes where the proxy's calls went, behind them, else on any connection to the
    // owner; an owner that is gone holds nothing.
    if (count > 0) conn = proxy->connection();
    if (count > 0 && (!conn || conn->dead || conn->draining)) {
        auto s = mState.lock();
        conn = sendingConnectionLocked(*s, owner);
    }
    if (count == 0) {
        forgetIfUnused(owner);
        return;
    }
    std::vector<uint8_t> msg;
    wire::encodeRelease({proxy->mObject, count}, &msg);
    if (conn) {
        send(conn, msg, {});
        return;
    }
    // Never called: a pool reaches the owner for the release alone, away from whoever let go.
    // A process without one leaves it to the owner, which lets go of what it held when it ends.
    if (!mPoolActive) {
        forgetIfUnused(owner);
        return;
    }
    poolPush(servingPool(Pool::kHwbinder), [this, owner, msg = std::move(msg)] {
        if (std::shared_ptr<Connection> c = getOrConnect(owner.first, owner.second)) {
            send(c, msg, {});
        } else {
            forgetIfUnused(owner);
        }
    });
}

RemoteObject::RemoteObject(std::shared_ptr<Connection> conn, uint32_t pid, uint64_t nonce,
                           uint64_t object, bool counted)
    : mOwnerPid(pid), mOwnerNonce(nonce), mObject(object), mCounted(counted) {
    mShared.lock()->conn = std::move(conn);
}

RemoteObject::~RemoteObject() { Node::self().releaseProxy(this); }

status_t RemoteObject::transact(uint32_t code, Payload& data, Payload* reply, uint32_t flags) {
    if (!isAlive()) return DEAD_OBJECT;
    const bool oneway = flags & FLAG_ONEWAY;
    return Node::self().transact(this, code, data, reply, flags,
                                 oneway ? Node::Reach::kOneway : Node::Reach::kTwoWay);
}

status_t RemoteObject::post(uint32_t code, Payload& data) {
    if (!isAlive()) return DEAD_OBJECT;
    return Node::self().transact(this, code, data, nullptr, FLAG_ONEWAY, Node::Reach::kOpenOnly);
}

std::shared_ptr<Connection> RemoteObject::connection() const { return mShared.lock()->conn; }

void RemoteObject::setConnection(std::shared_ptr<Connection> conn) {
    auto s = mShared.lock();
    if (!mDead) s->conn = std::move(conn);
}

uint64_t RemoteObject::addDeathObserver(std::function<void()> observer) {
    auto s = mShared.lock();
    uint64_t id = s->nextObserver++;
    if (mDead) {
        s.unlock();
        observer();
        return id;
    }
    s->observers[id] = std::move(observer);
    return id;
}

bool RemoteObject::removeDeathObserver(uint64_t id) {
    return mShared.lock()->observers.erase(id) > 0;
}

void RemoteObject::markDead() {
    std::vector<std::function<void()>> observers;
    std::shared_ptr<Connection> conn;
    {
        auto s = mShared.lock();
        if (mDead) return;
        mDead = true;
        // The connection's descriptors go with the connection, not with the proxy.
        conn = std::move(s->conn);
        for (auto& [id, fn] : s->observers) observers.push_back(std::move(fn));
        s->observers.clear();
    }
    Node::self().runObservers(std::move(observers));
}

}  // namespace hwtransport
