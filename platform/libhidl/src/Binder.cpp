/*
 * Implements both ends of a binder call. A served object's transact rewinds the request and passes
 * it to onTransact, which a stub overrides; a proxy sends the same call with its handle through a
 * Connection. The proxy also keeps the death links made on it until sendObituary marks it dead and
 * tells the recipients. The links and the alive and sent flags share one mutex.
 */
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/IInterface.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {

IBinder::~IBinder() = default;

bool IBinder::checkSubclass(const void* /*subclassID*/) const { return false; }
BHwBinder* IBinder::localBinder() { return nullptr; }
BpHwBinder* IBinder::remoteBinder() { return nullptr; }

BHwBinder::BHwBinder() = default;
BHwBinder::~BHwBinder() = default;

status_t BHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                             TransactCallback callback) {
    data.setDataPosition(0);
    // A reply refers to the values the stub wrote until it is handed over; with no callback to
    // take it inside the call, it is read after them and so keeps copies.
    if (!callback && reply != nullptr) reply->keepWrittenCopies();
    return onTransact(code, data, reply, flags, std::move(callback));
}

status_t BHwBinder::onTransact(uint32_t /*code*/, const Parcel& /*data*/, Parcel* /*reply*/,
                               uint32_t /*flags*/, TransactCallback /*callback*/) {
    return UNKNOWN_TRANSACTION;
}

status_t BHwBinder::linkToDeath(const sp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                                uint32_t /*flags*/) {
    return INVALID_OPERATION;
}

status_t BHwBinder::unlinkToDeath(const wp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                                  uint32_t /*flags*/, wp<DeathRecipient>* /*outRecipient*/) {
    return INVALID_OPERATION;
}

BHwBinder* BHwBinder::localBinder() { return this; }

BpHwRefBase::BpHwRefBase(const sp<IBinder>& o) : mRemote(o) {}
BpHwRefBase::~BpHwRefBase() = default;
void BpHwRefBase::onFirstRef() {}
void BpHwRefBase::onLastStrongRef(const void* /*id*/) {}

IInterface::IInterface() = default;
IInterface::~IInterface() = default;

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) { return asBinder(iface.get()); }

void BpHwBinder::Connection::acquire(int32_t /*handle*/) {}
void BpHwBinder::Connection::release(int32_t /*handle*/) {}

BpHwBinder::BpHwBinder(int32_t handle, const sp<Connection>& connection)
    : mHandle(handle), mConnection(connection) {
    // Paired with the release in the destructor, so the connection sees one of each per proxy.
    if (mConnection != nullptr) mConnection->acquire(mHandle);
}

BpHwBinder::~BpHwBinder() {
    if (mConnection != nullptr) mConnection->release(mHandle);
}

bool BpHwBinder::isAlive() const {
    std::lock_guard<std::mutex> l(mLock);
    return mAlive;
}

status_t BpHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback callback) {
    // isAlive drops the lock before the call goes out, so a death during the call shows up as
    // whatever status the connection returns.
    if (!isAlive() || mConnection == nullptr) return DEAD_OBJECT;
    Parcel localReply;
    Parcel* out = reply != nullptr ? reply : &localReply;
    status_t err = mConnection->transact(mHandle, code, data, out, flags);
    // A failed or oneway call never reaches the callback. Otherwise it runs before this returns,
    // while localReply still exists for a caller that passed no reply.
    if (err == OK && !(flags & FLAG_ONEWAY) && callback) {
        out->setDataPosition(0);
        callback(*out);
    }
    return err;
}

status_t BpHwBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie,
                                 uint32_t flags) {
    if (recipient == nullptr) return BAD_VALUE;
    std::lock_guard<std::mutex> l(mLock);
    // Tested under the lock sendObituary takes, so a link is either in the list swapped out there
    // or refused here, never added too late to be told.
    if (!mAlive) return DEAD_OBJECT;
    mObituaries.push_back({recipient, cookie, flags});
    return OK;
}

status_t BpHwBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie,
                                   uint32_t flags, wp<DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> l(mLock);
    if (mObitsSent) return DEAD_OBJECT;
    for (auto it = mObituaries.begin(); it != mObituaries.end(); ++it) {
        // A null recipient matches on the cookie alone, and just the first match goes: with (A, 1)
        // and (B, 1) linked in that order, null with cookie 1 removes A's link and leaves B's.
        if ((recipient == nullptr || it->recipient == recipient) && it->cookie == cookie) {
            if (outRecipient != nullptr) *outRecipient = it->recipient;
            mObituaries.erase(it);
            return OK;
        }
    }
    (void)flags;
    return NAME_NOT_FOUND;
}

BpHwBinder* BpHwBinder::remoteBinder() { return this; }

void BpHwBinder::sendObituary() {
    std::vector<Obituary> obits;
    {
        std::lock_guard<std::mutex> l(mLock);
        mAlive = false;
        if (mObitsSent) return;
        mObitsSent = true;
        obits.swap(mObituaries);
    }
    wp<IBinder> who(this);
    // The lock is released by now, so a recipient may call unlinkToDeath on this proxy without
    // deadlock; it gets DEAD_OBJECT, as mObitsSent is already set. Recipients that no longer exist
    // fail to promote and are skipped.
    for (const Obituary& o : obits) {
        sp<DeathRecipient> r = o.recipient.promote();
        if (r != nullptr) r->binderDied(who);
    }
}

}  // namespace hardware
}  // namespace android
