/*
 * Carries vendor-binder calls over the transport in both directions. A call on a BpBinder is
 * packed into a payload, sent through its remote object, and the answer unpacked into the caller's
 * parcel. An incoming call reaches a BinderObject, which unpacks it, runs transact on the local
 * binder and packs the reply. Binder references travel beside the bytes, converted by toTransport
 * and fromTransport. A BBinder called within its own process skips the transport and goes straight
 * to onTransact.
 */
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <hwtransport/Transport.h>

#include <memory>

#include "Transport.h"

namespace android {

IBinder::~IBinder() = default;
sp<IInterface> IBinder::queryLocalInterface(const String16&) { return nullptr; }
BBinder* IBinder::localBinder() { return nullptr; }
// toTransport takes null here to mean that the binder lives in this process and has to be
// exported.
BpBinder* IBinder::remoteBinder() { return nullptr; }

BBinder::BBinder() = default;
BBinder::~BBinder() = default;

const String16& BBinder::getInterfaceDescriptor() const {
    // Allocated once and never freed, so the reference stays valid even while static objects are
    // destroyed at exit.
    static const String16* empty = new String16();
    return *empty;
}

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // The caller's position is wherever its last write ended; onTransact has to read from the
    // first item.
    data.setDataPosition(0);
    // Lets onTransact write a reply without checking for null; with no reply wanted, the writes
    // end here.
    Parcel ignored;
    status_t err = onTransact(code, data, reply != nullptr ? reply : &ignored, flags);
    if (reply != nullptr) reply->setDataPosition(0);
    return err;
}

status_t BBinder::onTransact(uint32_t, const Parcel&, Parcel*, uint32_t) {
    return UNKNOWN_TRANSACTION;
}

// An object of this process never dies before its process.
status_t BBinder::linkToDeath(const sp<DeathRecipient>&) { return INVALID_OPERATION; }

BpRefBase::~BpRefBase() = default;

IInterface::IInterface() = default;
IInterface::~IInterface() = default;

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) { return asBinder(iface.get()); }

BpBinder::BpBinder(std::shared_ptr<hwtransport::RemoteObject> remote) : mRemote(std::move(remote)) {}
BpBinder::~BpBinder() {
    // The remote object is shared and can outlive this proxy; observers left on it would keep
    // their recipients referenced.
    for (uint64_t id : mDeathLinks) mRemote->removeDeathObserver(id);
}

const String16& BpBinder::getInterfaceDescriptor() const { return mDescriptor; }

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    hwtransport::Payload request;
    vndbinder::toPayload(data, &request);
    hwtransport::Payload answer;
    // Each layer has its own one-way flag, so the bit is translated, and other flags are not
    // passed on.
    uint32_t wireFlags = (flags & FLAG_ONEWAY) ? uint32_t{hwtransport::FLAG_ONEWAY} : 0u;
    status_t err = mRemote->transact(code, request, &answer, wireFlags);
    if (err == OK && reply != nullptr && !(flags & FLAG_ONEWAY)) {
        vndbinder::fromPayload(answer, reply);
    }
    return err;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient) {
    if (recipient == nullptr) return BAD_VALUE;
    // The observer holds the recipient strongly but the proxy weakly. A strong reference would
    // keep the proxy alive, and the destructor that removes the observer would never run.
    wp<IBinder> self(this);
    uint64_t id = mRemote->addDeathObserver([recipient, self] { recipient->binderDied(self); });
    std::lock_guard<std::mutex> lock(mLock);
    mDeathLinks.push_back(id);
    return OK;
}

bool BpBinder::isBinderAlive() const { return mRemote->isAlive(); }

namespace vndbinder {

namespace {

// A binder of this process as other processes reach it.
class BinderObject : public hwtransport::LocalObject {
public:
    explicit BinderObject(const sp<IBinder>& binder) : mBinder(binder) {}
    status_t onTransact(uint32_t code, hwtransport::Payload& data, hwtransport::Payload* reply,
                        uint32_t flags) override {
        Parcel in;
        fromPayload(data, &in);
        Parcel out;
        uint32_t binderFlags = (flags & hwtransport::FLAG_ONEWAY) ? uint32_t{IBinder::FLAG_ONEWAY} : 0u;
        status_t err = mBinder->transact(code, in, &out, binderFlags);
        if (err == OK && reply != nullptr) toPayload(out, reply);
        return err;
    }
    hwtransport::Pool pool() const override { return hwtransport::Pool::kVndbinder; }
    const sp<IBinder>& binder() const { return mBinder; }

private:
    // A strong reference: the binder lives at least as long as its exported form.
    const sp<IBinder> mBinder;
};

}  // namespace

hwtransport::Binder toTransport(const sp<IBinder>& binder) {
    hwtransport::Binder out;
    // Null becomes a transport binder with neither side set, which fromTransport turns back into
    // null.
    if (binder == nullptr) return out;
    if (BpBinder* proxy = binder->remoteBinder()) {
        out.remote = proxy->remote();
    } else {
        // The transport keeps the object while another process holds it.
        out.local = std::make_shared<BinderObject>(binder);
    }
    return out;
}

sp<IBinder> fromTransport(const hwtransport::Binder& binder) {
    if (binder.remote) return new BpBinder(binder.remote);
    // A local object of another class than BinderObject has no IBinder behind it and gives null.
    if (auto* mine = dynamic_cast<BinderObject*>(binder.local.get())) return mine->binder();
    return nullptr;
}

void toPayload(const Parcel& parcel, hwtransport::Payload* payload) {
    payload->data.assign(parcel.data(), parcel.data() + parcel.dataSize());
    payload->binders.clear();
    // Order and null entries are kept, because the bytes name a binder by its index in this table.
    for (const auto& b : parcel.objects()) payload->binders.push_back(toTransport(b));
}

void fromPayload(hwtransport::Payload& payload, Parcel* parcel) {
    // setData empties the object table, so the references can only be set after it.
    parcel->setData(payload.data.data(), payload.data.size());
    std::vector<sp<IBinder>> objects;
    for (const auto& b : payload.binders) objects.push_back(fromTransport(b));
    parcel->setObjects(std::move(objects));
}

}  // namespace vndbinder
}  // namespace android
