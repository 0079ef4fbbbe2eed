#define LOG_TAG "HidlTransport"

#include "RemoteBinder.h"

#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>
#include <hwtransport/ServiceManager.h>
#include <log/log.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "FlatCalls.h"

namespace android {
namespace hardware {
namespace details {

namespace {

using hwtransport::Payload;
using hwtransport::RemoteObject;

// A binder of this process as other processes reach it. While another process holds a
// reference, the transport holds this object and so the binder.
class BinderObject : public hwtransport::LocalObject {
  public:
    explicit BinderObject(const sp<IBinder>& binder) : mBinder(binder) {}
    status_t onTransact(uint32_t code, Payload& data, Payload* reply, uint32_t flags) override;
    const sp<IBinder>& binder() const { return mBinder; }

  private:
    const sp<IBinder> mBinder;
};

// One BinderObject per binder while any process holds it, so a binder sent twice is one
// object to the peers.
class Exports {
  public:
    std::shared_ptr<BinderObject> objectFor(const sp<IBinder>& binder) {
        std::lock_guard<std::mutex> l(mLock);
        std::weak_ptr<BinderObject>& slot = mObjects[binder.get()];
        std::shared_ptr<BinderObject> object = slot.lock();
        if (!object) {
            object = std::make_shared<BinderObject>(binder);
            slot = object;
            if (mObjects.size() >= mSweepAt) sweepLocked();
        }
        return object;
    }

  private:
    void sweepLocked() {
        for (auto it = mObjects.begin(); it != mObjects.end();) {
            it = it->second.expired() ? mObjects.erase(it) : std::next(it);
        }
        mSweepAt = std::max<size_t>(64, mObjects.size() * 2);
    }

    std::mutex mLock;
    std::unordered_map<const IBinder*, std::weak_ptr<BinderObject>> mObjects;
    size_t mSweepAt = 64;
};

Exports& exports() {
    static Exports* e = new Exports();
    return *e;
}

// Objects of other processes: one BpHwBinder per remote object while it lives, its handle the
// key of the remote object here.
class Proxies : public BpHwBinder::Connection {
  public:
    status_t transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags) override;
    void release(int32_t handle) override;

    sp<IBinder> proxyFor(const std::shared_ptr<RemoteObject>& remote);
    std::shared_ptr<RemoteObject> remoteOf(const BpHwBinder* proxy);

  private:
    struct Entry {
        std::shared_ptr<RemoteObject> remote;
        wp<BpHwBinder> proxy;
        uint64_t observer = 0;
    };
    int32_t nextHandleLocked() {
        int32_t handle;
        do {
            handle = static_cast<int32_t>(mNextHandle++ & 0x7fffffffu);
        } while (handle == 0 || mHandles.count(handle) > 0);
        return handle;
    }

    std::mutex mLock;
    uint32_t mNextHandle = 1;
    std::map<int32_t, Entry> mHandles;
    std::map<const RemoteObject*, int32_t> mByRemote;
};

Proxies& proxies() {
    // Never destroyed: proxies may be released while the process exits.
    static sp<Proxies>* p = new sp<Proxies>(new Proxies());
    return **p;
}

}  // namespace

status_t toTransport(const sp<IBinder>& binder, hwtransport::Binder* out) {
    *out = hwtransport::Binder{};
    if (binder == nullptr) return OK;
    if (binder->localBinder() != nullptr) {
        out->local = exports().objectFor(binder);
        return OK;
    }
    BpHwBinder* proxy = binder->remoteBinder();
    if (proxy != nullptr) out->remote = proxies().remoteOf(proxy);
    // A proxy of another kind (a loopback) cannot leave the process.
    return out->remote ? OK : BAD_VALUE;
}

sp<IBinder> fromTransport(const hwtransport::Binder& b) {
    if (b.local) {
        auto* object = dynamic_cast<BinderObject*>(b.local.get());
        return object != nullptr ? object->binder() : nullptr;
    }
    if (b.remote) return proxies().proxyFor(b.remote);
    return nullptr;
}

void toFlat(hwtransport::Payload& in, FlatParcel* flat) {
    flat->moveTablesFrom(in);
    // A reference the runtime cannot use becomes null, which the parcel refuses.
    flat->binders.reserve(in.binders.size());
    for (const hwtransport::Binder& b : in.binders) flat->binders.push_back(fromTransport(b));
}

namespace {

// The transport's binders in place of the runtime's. A proxy of another kind (a loopback)
// cannot leave the process.
status_t toTransport(const std::vector<sp<IBinder>>& binders,
                     std::vector<hwtransport::Binder>* out) {
    out->resize(binders.size());
    for (size_t i = 0; i < binders.size(); ++i) {
        if (status_t err = details::toTransport(binders[i], &(*out)[i]); err != OK) return err;
    }
    return OK;
}

status_t BinderObject::onTransact(uint32_t code, Payload& data, Payload* reply, uint32_t flags) {
    FlatParcel request;
    toFlat(data, &request);
    // The reply is flattened straight into the transport's tables, and leaves as soon as the
    // implementation hands it over: what it does after its result callback keeps nobody waiting.
    struct Answer {
        Payload* reply;
        std::vector<sp<IBinder>> binders;
        bool sent = false;
    } answer{reply, {}};
    auto ready = [](void* context) {
        auto* a = static_cast<Answer*>(context);
        a->sent =
            toTransport(a->binders, &a->reply->binders) == OK && hwtransport::replyNow(*a->reply);
    };
    status_t err =
        serveFlat(mBinder, code, std::move(request), flags, reply, &answer.binders, ready, &answer);
    if (answer.sent || err != OK || (flags & IBinder::FLAG_ONEWAY)) return err;
    return toTransport(answer.binders, &reply->binders);
}

// The thread's request room: a request is sent before the thread writes another, so its tables
// keep their room from call to call.
thread_local Payload tRequest;
// The room of the thread's last answer's buffer table, which the reply parcel does not take
// over. A call made while one waits (a call back) finds it taken and makes its own.
thread_local std::vector<hwtransport::BufferObject> tAnswerBuffers;
constexpr size_t kKeptAnswerBuffers = 4096;

status_t Proxies::transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags) {
    std::shared_ptr<RemoteObject> remote;
    {
        std::lock_guard<std::mutex> l(mLock);
        auto it = mHandles.find(handle);
        if (it != mHandles.end()) remote = it->second.remote;
    }
    if (!remote) return DEAD_OBJECT;
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
    // The caller's descriptors are only borrowed: the call is sent before it returns.
    Payload& request = tRequest;
    Payload answer;
    answer.buffers = std::move(tAnswerBuffers);
    answer.bufferData = Parcel::takeReceivedRoom();
    std::vector<sp<IBinder>> binders;
    status_t err = data.flatten(&request, &binders);
    if (err == OK) err = toTransport(binders, &request.binders);
    if (err == OK) {
        err = remote->transact(code, request, oneway ? nullptr : &answer,
                               oneway ? uint32_t(hwtransport::FLAG_ONEWAY) : 0u);
    }
    request.clear();
    request.releaseRoomBeyond(256 * 1024);
    if (err != OK || oneway) return err;
    FlatParcel received;
    toFlat(answer, &received);
    err = reply->setFromFlat(std::move(received), received.ownsFds());
    if (received.buffers.capacity() <= kKeptAnswerBuffers) {
        received.buffers.clear();
        tAnswerBuffers = std::move(received.buffers);
    }
    return err;
}

void Proxies::release(int32_t handle) {
    std::shared_ptr<RemoteObject> dropped;
    uint64_t observer = 0;
    {
        std::lock_guard<std::mutex> l(mLock);
        auto it = mHandles.find(handle);
        if (it == mHandles.end()) return;
        dropped = std::move(it->second.remote);
        observer = it->second.observer;
        auto byRemote = mByRemote.find(dropped.get());
        if (byRemote != mByRemote.end() && byRemote->second == handle) mByRemote.erase(byRemote);
        mHandles.erase(it);
    }
    // Dropping the last reference tells the owner, outside the lock.
    if (observer != 0) dropped->removeDeathObserver(observer);
}

sp<IBinder> Proxies::proxyFor(const std::shared_ptr<RemoteObject>& remote) {
    sp<BpHwBinder> proxy;
    int32_t handle;
    {
        std::lock_guard<std::mutex> l(mLock);
        auto known = mByRemote.find(remote.get());
        if (known != mByRemote.end()) {
            auto it = mHandles.find(known->second);
            if (it != mHandles.end()) proxy = it->second.proxy.promote();
            if (proxy != nullptr) return proxy;
            // That proxy is on its way out; its handle goes with it.
            mByRemote.erase(known);
        }
        handle = nextHandleLocked();
        Entry& entry = mHandles[handle];
        entry.remote = remote;
        proxy = new BpHwBinder(handle, sp<BpHwBinder::Connection>(this));
        entry.proxy = proxy;
        mByRemote[remote.get()] = handle;
    }
    // Runs at once when the owner is already known to be gone.
    wp<BpHwBinder> weak = proxy;
    uint64_t observer = remote->addDeathObserver([weak] {
        sp<BpHwBinder> p = weak.promote();
        if (p != nullptr) p->sendObituary();
    });
    std::lock_guard<std::mutex> l(mLock);
    auto it = mHandles.find(handle);
    if (it != mHandles.end()) it->second.observer = observer;
    return proxy;
}

std::shared_ptr<RemoteObject> Proxies::remoteOf(const BpHwBinder* proxy) {
    if (proxy->connection().get() != this) return nullptr;
    std::lock_guard<std::mutex> l(mLock);
    auto it = mHandles.find(proxy->handle());
    return it == mHandles.end() ? nullptr : it->second.remote;
}

}  // namespace

ManagerState managerState() {
    if (hwtransport::connectManager() != nullptr) return ManagerState::kReachable;
    return hwtransport::managerPresent() ? ManagerState::kUnreachable : ManagerState::kAbsent;
}

std::string managerEndpoint() { return hwtransport::managerEndpoint(); }

status_t addRemoteService(const std::string& descriptor, const std::string& instance,
                          const sp<IBinder>& binder) {
    hwtransport::Binder b;
    status_t err = toTransport(binder, &b);
    if (err != OK) return err;
    if (b.isNull()) return UNEXPECTED_NULL;
    return hwtransport::addService(descriptor, instance, b);
}

sp<IBinder> getRemoteService(const std::string& descriptor, const std::string& instance,
                             int64_t waitMs) {
    hwtransport::Binder b;
    if (hwtransport::getService(descriptor, instance, waitMs, &b) != OK) return nullptr;
    return fromTransport(b);
}

status_t registerRemoteNotification(
    const std::string& descriptor, const std::string& instance,
    const sp<::android::hidl::manager::V1_0::IServiceNotification>& listener) {
    // The notifications are calls into this process.
    ProcessState::self()->startThreadPool();
    sp<::android::hidl::manager::V1_0::IServiceNotification> keep = listener;
    return hwtransport::registerForNotifications(
        descriptor, instance,
        [keep](const std::string& fqName, const std::string& name, bool preexisting) {
            keep->onRegistration(fqName, name, preexisting).isOk();
        });
}

}  // namespace details
}  // namespace hardware
}  // namespace android
