// Implements the operations that come with IBase, at both ends of a binder call. On the client
// side a BpHwBase method goes through baseCall, which writes the interface token and arguments,
// transacts and reads back a status and any results. On the server side BnHwBase::onTransact picks
// a handler by code; the handler checks the token, calls the implementation or the stub itself,
// and writes the status before the results. The write and read helpers in the middle are used in
// matching pairs, so both sides must keep the same order of buffers. The plain IBase methods are
// the defaults of an implementation that overrides nothing.
#define LOG_TAG "android.hidl.base@1.0::Base"

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/BpHwBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>
#include <utils/misc.h>

#include <functional>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

using ::android::hardware::hidl_array;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::IInterface;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hardware::TransactCallback;
using ::android::hardware::Void;
using ::android::hardware::details::HidlInstrumentor;

// Serves in two ways: its text is the token that opens a base call's parcel, and its address is
// what BnHwBase::checkSubclass compares.
const char* IBase::descriptor("android.hidl.base@1.0::IBase");

const uint8_t kIBaseHash[32] = {0xec, 0x7f, 0xd7, 0x9e, 0xd0, 0x2d, 0xfa, 0x85, 0xbc, 0x49, 0x94,
                                0x26, 0xad, 0xae, 0x3e, 0xbe, 0x23, 0xef, 0x05, 0x24, 0xf3, 0xcd,
                                0x69, 0x57, 0x13, 0x93, 0x24, 0xb8, 0x3b, 0x18, 0xca, 0x4c};

// Tells the two cases apart by pointer size, so it describes the process this code runs in: 8-byte
// pointers give IS_64BIT, 4-byte ones IS_32BIT.
DebugInfo::Architecture debugInfoArch() {
    return sizeof(void*) == 8 ? DebugInfo::Architecture::IS_64BIT
                              : DebugInfo::Architecture::IS_32BIT;
}

// A chain lists the most derived interface first and IBase last, so here it has one entry.
// canCastInterface searches this list, so an interface that leaves itself out of its chain cannot
// be cast to.
Return<void> IBase::interfaceChain(interfaceChain_cb _hidl_cb) {
    _hidl_cb({descriptor});
    return Void();
}

Return<void> IBase::debug(const hidl_handle&, const hidl_vec<hidl_string>&) { return Void(); }

Return<void> IBase::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(descriptor);
    return Void();
}

Return<void> IBase::getHashChain(getHashChain_cb _hidl_cb) {
    _hidl_cb({hidl_array<uint8_t, 32>(kIBaseHash)});
    return Void();
}

Return<void> IBase::setHALInstrumentation() { return Void(); }

// An implementation in the caller's own process registers nothing here; the answer just says
// whether a recipient was given. The proxy's version does the actual linking.
Return<bool> IBase::linkToDeath(const sp<::android::hardware::hidl_death_recipient>& recipient,
                                uint64_t /*cookie*/) {
    return recipient != nullptr;
}

Return<void> IBase::ping() { return Void(); }

// The default answer carries no process id (-1) and no object address (0), only the architecture.
// A remote caller gets the answer of BnHwBase::getDebugInfo instead.
Return<void> IBase::getDebugInfo(getDebugInfo_cb _hidl_cb) {
    _hidl_cb({-1, 0, debugInfoArch()});
    return Void();
}

Return<void> IBase::notifySyspropsChanged() {
    ::android::report_sysprop_change();
    return Void();
}

Return<bool> IBase::unlinkToDeath(const sp<::android::hardware::hidl_death_recipient>& recipient) {
    return recipient != nullptr;
}

// Everything is already an IBase, so the cast cannot fail and a null parent comes back as null.
Return<sp<IBase>> IBase::castFrom(const sp<IBase>& parent, bool /*emitError*/) { return parent; }

// ------------------------------------------------------------------------------------------
// Wire helpers for the base operations' values.

namespace {

using ::android::hardware::readEmbeddedFromParcel;
using ::android::hardware::writeEmbeddedToParcel;

// Writes three levels: the vector header, its array of hidl_string as a child of the header, then
// the characters of each string as a child of the array. Element i hangs at i *
// sizeof(hidl_string), so the third string's parent offset is 2 * sizeof(hidl_string). An empty
// vector writes no strings. The first error ends the sequence and is returned.
status_t writeStringVec(Parcel* p, const hidl_vec<hidl_string>& v) {
    size_t handle = 0;
    size_t child = 0;
    status_t err = p->writeBuffer(&v, sizeof(v), &handle);
    if (err == OK) err = writeEmbeddedToParcel(v, p, handle, 0, &child);
    for (size_t i = 0; err == OK && i < v.size(); ++i) {
        err = writeEmbeddedToParcel(v[i], p, child, i * sizeof(hidl_string));
    }
    return err;
}

// Reads back what writeStringVec wrote, in the same order. The result is not a copy: it points
// into the parcel's buffers and is good only while the parcel keeps them. On failure out is left
// untouched, so callers start it at null and test the error first.
status_t readStringVec(const Parcel& p, const hidl_vec<hidl_string>** out) {
    size_t handle = 0;
    size_t child = 0;
    const void* ptr = nullptr;
    status_t err = p.readBuffer(sizeof(hidl_vec<hidl_string>), &handle, &ptr);
    if (err != OK) return err;
    const auto* v = static_cast<const hidl_vec<hidl_string>*>(ptr);
    err = readEmbeddedFromParcel(*v, p, handle, 0, &child);
    // The size comes from the received header, so the elements are touched only once the array
    // itself has been read successfully.
    for (size_t i = 0; err == OK && i < v->size(); ++i) {
        err = readEmbeddedFromParcel((*v)[i], p, child, i * sizeof(hidl_string));
    }
    if (err == OK) *out = v;
    return err;
}

// Two levels: the hidl_string object, then its characters as a child at offset 0.
status_t writeString(Parcel* p, const hidl_string& s) {
    size_t handle = 0;
    status_t err = p->writeBuffer(&s, sizeof(s), &handle);
    if (err == OK) err = writeEmbeddedToParcel(s, p, handle, 0);
    return err;
}

status_t readString(const Parcel& p, const hidl_string** out) {
    size_t handle = 0;
    const void* ptr = nullptr;
    status_t err = p.readBuffer(sizeof(hidl_string), &handle, &ptr);
    if (err != OK) return err;
    err = readEmbeddedFromParcel(*static_cast<const hidl_string*>(ptr), p, handle, 0);
    if (err == OK) *out = static_cast<const hidl_string*>(ptr);
    return err;
}

using Hash = hidl_array<uint8_t, 32>;

// Needs no step per element, unlike writeStringVec: a hash is 32 plain bytes with no pointer
// inside, so writing the array carries all of them.
status_t writeHashVec(Parcel* p, const hidl_vec<Hash>& v) {
    size_t handle = 0;
    size_t child = 0;
    status_t err = p->writeBuffer(&v, sizeof(v), &handle);
    if (err == OK) err = writeEmbeddedToParcel(v, p, handle, 0, &child);
    return err;
}

status_t readHashVec(const Parcel& p, const hidl_vec<Hash>** out) {
    size_t handle = 0;
    size_t child = 0;
    const void* ptr = nullptr;
    status_t err = p.readBuffer(sizeof(hidl_vec<Hash>), &handle, &ptr);
    if (err != OK) return err;
    err = readEmbeddedFromParcel(*static_cast<const hidl_vec<Hash>*>(ptr), p, handle, 0, &child);
    if (err == OK) *out = static_cast<const hidl_vec<Hash>*>(ptr);
    return err;
}

// One base-operation call from a proxy. Only an operation with results hands the transport a
// reply handler: read runs in it, on the reply, after an OK status. The others read the status
// once transact has returned; a oneway call reads nothing.
template <typename Write>
Return<void> baseCall(IInterface* self, uint32_t code, bool oneway, Write&& write,
                      const std::function<status_t(const Parcel&)>& read = nullptr) {
    Parcel data;
    Parcel reply;
    status_t err = data.writeInterfaceToken(IBase::descriptor);
    if (err == OK) err = write(data);
    // An argument that cannot be written ends the call here, before anything is sent.
    if (err != OK) return Status::fromStatusT(err);
    Status replyStatus;
    status_t readErr = OK;
    TransactCallback onReply;
    if (read) {
        // The handler captures this function's locals by reference, so it must run before transact
        // returns and must not be kept by the transport.
        onReply = [&](Parcel& r) {
            readErr = ::android::hardware::readFromParcel(&replyStatus, r);
            // A status that is not OK comes without results, so read is skipped and the caller's
            // callback does not run; the status is returned below instead.
            if (readErr == OK && replyStatus.isOk()) readErr = read(r);
        };
    }
    err = IInterface::asBinder(self)->transact(code, data, &reply,
                                               oneway ? IBinder::FLAG_ONEWAY : 0, onReply);
    if (err != OK) return Status::fromStatusT(err);
    // Has to come before the status read: a oneway call gets no reply, and reading a status from
    // the empty parcel would turn a sent call into an error.
    if (oneway) return Void();
    if (!read) readErr = ::android::hardware::readFromParcel(&replyStatus, reply);
    if (readErr != OK) return Status::fromStatusT(readErr);
    // Three failures stay distinct up to here: a transport error, a reply that could not be read,
    // and an error the server reported in its own status.
    return replyStatus;
}

status_t noWrite(Parcel&) { return OK; }

// One base operation served by a stub. serve gets a function that writes the OK status and the
// results; it must call it exactly once.
template <typename Serve>
status_t baseServe(const char* method, const Parcel& data, Parcel* reply,
                   const TransactCallback& cb, Serve&& serve) {
    // The token is read first because it leads the parcel; this also moves the read position on to
    // the arguments.
    if (!data.enforceInterface(IBase::descriptor)) return ::android::BAD_TYPE;
    bool called = false;
    status_t writeErr = OK;
    // The status goes in before the results because the proxy reads it first. The reply callback
    // runs inside emit, while the implementation's values are still alive, so results that the
    // parcel merely refers to can be sent without outliving their owner.
    auto emit = [&](auto&& writeResults) {
        if (called) {
            LOG_ALWAYS_FATAL("%s: _hidl_cb called a second time, but must be called once.", method);
        }
        called = true;
        (void)::android::hardware::writeToParcel(Status::ok(), reply);
        writeErr = writeResults(reply);
        // If writing the results failed, the half-written reply is not passed on; the error is
        // returned from baseServe instead.
        if (writeErr == OK && cb) cb(*reply);
    };
    Return<void> ret = serve(emit);
    // The implementation runs in this process, so a failed status from it is a programming error
    // and aborts rather than travelling to the client.
    ret.assertOk();
    if (!called) LOG_ALWAYS_FATAL("%s: _hidl_cb not called, but must be called once.", method);
    return writeErr;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// BpHwBase

BpHwBase::BpHwBase(const sp<IBinder>& _hidl_impl)
    : ::android::hardware::BpInterface<IBase>(_hidl_impl),
      HidlInstrumentor("android.hidl.base@1.0", "IBase") {}

// The callback runs inside the reply handler with a vector that lives in the reply, so a caller
// that wants the names afterwards must copy them. It does not run when the reading fails.
Return<void> BpHwBase::_hidl_interfaceChain(IInterface* _hidl_this, HidlInstrumentor*,
                                            interfaceChain_cb _hidl_cb) {
    return baseCall(_hidl_this, kInterfaceChain, false, noWrite, [&](const Parcel& r) {
        const hidl_vec<hidl_string>* chain = nullptr;
        status_t err = readStringVec(r, &chain);
        if (err == OK) _hidl_cb(*chain);
        return err;
    });
}

// The handle goes first and the options second, the order in which BnHwBase::_hidl_debug reads
// them. The descriptors are not duplicated, so the caller must keep them open until the call
// returns.
Return<void> BpHwBase::_hidl_debug(IInterface* _hidl_this, HidlInstrumentor*, const hidl_handle& fd,
                                   const hidl_vec<hidl_string>& options) {
    return baseCall(_hidl_this, kDebug, false, [&](Parcel& d) {
        status_t err = d.writeNativeHandleNoDup(fd.getNativeHandle());
        return err == OK ? writeStringVec(&d, options) : err;
    });
}

Return<void> BpHwBase::_hidl_interfaceDescriptor(IInterface* _hidl_this, HidlInstrumentor*,
                                                 interfaceDescriptor_cb _hidl_cb) {
    return baseCall(_hidl_this, kInterfaceDescriptor, false, noWrite, [&](const Parcel& r) {
        const hidl_string* d = nullptr;
        status_t err = readString(r, &d);
        if (err == OK) _hidl_cb(*d);
        return err;
    });
}

Return<void> BpHwBase::_hidl_getHashChain(IInterface* _hidl_this, HidlInstrumentor*,
                                          getHashChain_cb _hidl_cb) {
    return baseCall(_hidl_this, kGetHashChain, false, noWrite, [&](const Parcel& r) {
        const hidl_vec<Hash>* chain = nullptr;
        status_t err = readHashVec(r, &chain);
        if (err == OK) _hidl_cb(*chain);
        return err;
    });
}

// Sent oneway: success means that the call was handed over, not that the server carried it out.
Return<void> BpHwBase::_hidl_setHALInstrumentation(IInterface* _hidl_this, HidlInstrumentor*) {
    return baseCall(_hidl_this, kSetHALInstrumentation, true, noWrite);
}

Return<void> BpHwBase::_hidl_ping(IInterface* _hidl_this, HidlInstrumentor*) {
    return baseCall(_hidl_this, kPing, false, noWrite);
}

Return<void> BpHwBase::_hidl_getDebugInfo(IInterface* _hidl_this, HidlInstrumentor*,
                                          getDebugInfo_cb _hidl_cb) {
    return baseCall(_hidl_this, kGetDebugInfo, false, noWrite, [&](const Parcel& r) {
        const void* ptr = nullptr;
        size_t handle = 0;
        status_t err = r.readBuffer(sizeof(DebugInfo), &handle, &ptr);
        // DebugInfo holds no pointers, so the single buffer is the complete value and no embedded
        // reads follow.
        if (err == OK) _hidl_cb(*static_cast<const DebugInfo*>(ptr));
        return err;
    });
}

Return<void> BpHwBase::_hidl_notifySyspropsChanged(IInterface* _hidl_this, HidlInstrumentor*) {
    return baseCall(_hidl_this, kNotifySyspropsChanged, true, noWrite);
}

// The _hidl_ functions work on the interface object passed to them and not on members of this
// class; the public methods here just pass themselves in.
Return<void> BpHwBase::interfaceChain(interfaceChain_cb _hidl_cb) {
    return _hidl_interfaceChain(this, this, _hidl_cb);
}
Return<void> BpHwBase::debug(const hidl_handle& fd, const hidl_vec<hidl_string>& options) {
    return _hidl_debug(this, this, fd, options);
}
Return<void> BpHwBase::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    return _hidl_interfaceDescriptor(this, this, _hidl_cb);
}
Return<void> BpHwBase::getHashChain(getHashChain_cb _hidl_cb) {
    return _hidl_getHashChain(this, this, _hidl_cb);
}
Return<void> BpHwBase::setHALInstrumentation() { return _hidl_setHALInstrumentation(this, this); }
Return<void> BpHwBase::ping() { return _hidl_ping(this, this); }
Return<void> BpHwBase::getDebugInfo(getDebugInfo_cb _hidl_cb) {
    return _hidl_getDebugInfo(this, this, _hidl_cb);
}
Return<void> BpHwBase::notifySyspropsChanged() { return _hidl_notifySyspropsChanged(this, this); }

Return<bool> BpHwBase::linkToDeath(const sp<::android::hardware::hidl_death_recipient>& recipient,
                                   uint64_t cookie) {
    ::android::hardware::ProcessState::self()->startThreadPool();
    // Wraps the caller's recipient with its cookie and this proxy. The wrapper is what the binder
    // knows, so it is kept in the list, where unlinkToDeath can find it again from the caller's
    // recipient.
    sp<::android::hardware::hidl_binder_death_recipient> binderRecipient =
        new ::android::hardware::hidl_binder_death_recipient(recipient, cookie, this);
    std::unique_lock<std::mutex> lock(_hidl_mMutex);
    _hidl_mDeathRecipients.push_back(binderRecipient);
    return remote()->linkToDeath(binderRecipient) == ::android::OK;
}

// Removes one link per call, searching from the newest. A recipient linked twice needs two calls;
// the first takes out the later link. Returns false when the recipient is not in the list.
Return<bool> BpHwBase::unlinkToDeath(
    const sp<::android::hardware::hidl_death_recipient>& recipient) {
    std::unique_lock<std::mutex> lock(_hidl_mMutex);
    for (auto it = _hidl_mDeathRecipients.rbegin(); it != _hidl_mDeathRecipients.rend(); ++it) {
        if ((*it)->getRecipient() == recipient.get()) {
            ::android::status_t status = remote()->unlinkToDeath(*it);
            // erase needs a forward iterator, and base() of a reverse iterator points one past its
            // element, hence the step on. With three entries and a match on the last, it.base() is
            // the end, and std::next(it).base() is index 2.
            _hidl_mDeathRecipients.erase(std::next(it).base());
            return status == ::android::OK;
        }
    }
    return false;
}

// Drops the death recipients while the proxy still exists. The inner block releases the mutex
// before the base class does its own part.
void BpHwBase::onLastStrongRef(const void* id) {
    {
        std::unique_lock<std::mutex> lock(_hidl_mMutex);
        _hidl_mDeathRecipients.clear();
    }
    BpHwRefBase::onLastStrongRef(id);
}

// ------------------------------------------------------------------------------------------
// BnHwBase

BnHwBase::BnHwBase(const sp<IBase>& _hidl_impl)
    : BnHwBase(_hidl_impl, "android.hidl.base@1.0", "IBase") {}

// Takes the package and interface names as arguments so that the instrumentation can be set up
// under a name other than IBase. The scheduling policy and the sid request are looked up for the
// implementation and applied to this binder before it can serve a call.
BnHwBase::BnHwBase(const sp<IBase>& _hidl_impl, const std::string& HidlInstrumentor_package,
                   const std::string& HidlInstrumentor_interface)
    : HidlInstrumentor(HidlInstrumentor_package, HidlInstrumentor_interface),
      _hidl_mImpl(_hidl_impl) {
    auto prio = ::android::hardware::details::getMinSchedulerPolicy(_hidl_impl);
    setMinSchedulingPolicy(prio.sched_policy, prio.prio);
    setRequestingSid(::android::hardware::details::getRequestingSid(_hidl_impl));
}

BnHwBase::~BnHwBase() {
    // The map's entries point at the BHwBinder part of a stub, whose address can differ from that
    // of the whole object. Without the cast the comparison below could miss.
    const void* self = static_cast<::android::hardware::BHwBinder*>(this);
    ::android::hardware::details::gBnMap.eraseIf(
        _hidl_mImpl.get(), [self](const wp<::android::hardware::BHwBinder>& entry) {
            // The entry is removed only if it still names this stub, so one that by now belongs to
            // another stub of the same implementation stays. The raw pointer is compared because
            // an object under destruction can no longer be promoted to a strong reference.
            return entry.unsafe_get() == self;
        });
}

bool BnHwBase::checkSubclass(const void* subclassID) const {
    // Compares addresses, not text: an equal string stored elsewhere does not match.
    return subclassID == IBase::descriptor;
}

Return<void> BnHwBase::ping() { return Void(); }

// Answered by the stub, since the implementation does not know which binder object serves it. On a
// build that is not debuggable the pid is -1 and the address 0.
Return<void> BnHwBase::getDebugInfo(getDebugInfo_cb _hidl_cb) {
    _hidl_cb({::android::hardware::details::getPidIfSharable(),
              ::android::hardware::details::debuggable() ? reinterpret_cast<uint64_t>(this) : 0,
              debugInfoArch()});
    return Void();
}

status_t BnHwBase::_hidl_interfaceChain(BnHwBase* _hidl_this, const Parcel& _hidl_data,
                                        Parcel* _hidl_reply, TransactCallback _hidl_cb) {
    // Two callbacks are nested here: the implementation hands over its chain, and emit is called
    // from inside that callback because the chain need not exist once it returns.
    return baseServe("interfaceChain", _hidl_data, _hidl_reply, _hidl_cb, [&](auto& emit) {
        return _hidl_this->getImpl()->interfaceChain([&](const hidl_vec<hidl_string>& chain) {
            emit([&](Parcel* r) { return writeStringVec(r, chain); });
        });
    });
}

// Has no results callback, so it does not go through baseServe and does the token check and status
// write itself.
status_t BnHwBase::_hidl_debug(BnHwBase* _hidl_this, const Parcel& _hidl_data, Parcel* _hidl_reply,
                               TransactCallback) {
    if (!_hidl_data.enforceInterface(IBase::descriptor)) return ::android::BAD_TYPE;
    const native_handle_t* fd = nullptr;
    const hidl_vec<hidl_string>* options = nullptr;
    // A null handle is accepted, as debug can be called without a descriptor. Handle and options
    // both stay in the data parcel, so the implementation may use them during the call but must
    // copy or duplicate what it wants to keep.
    status_t err = _hidl_data.readNullableNativeHandleNoDup(&fd);
    if (err == OK) err = readStringVec(_hidl_data, &options);
    if (err != OK) return err;
    _hidl_this->getImpl()->debug(hidl_handle(fd), *options).assertOk();
    (void)::android::hardware::writeToParcel(Status::ok(), _hidl_reply);
    return OK;
}

status_t BnHwBase::_hidl_interfaceDescriptor(BnHwBase* _hidl_this, const Parcel& _hidl_data,
                                             Parcel* _hidl_reply, TransactCallback _hidl_cb) {
    return baseServe("interfaceDescriptor", _hidl_data, _hidl_reply, _hidl_cb, [&](auto& emit) {
        return _hidl_this->getImpl()->interfaceDescriptor(
            [&](const hidl_string& d) { emit([&](Parcel* r) { return writeString(r, d); }); });
    });
}

status_t BnHwBase::_hidl_getHashChain(BnHwBase* _hidl_this, const Parcel& _hidl_data,
                                      Parcel* _hidl_reply, TransactCallback _hidl_cb) {
    return baseServe("getHashChain", _hidl_data, _hidl_reply, _hidl_cb, [&](auto& emit) {
        return _hidl_this->getImpl()->getHashChain([&](const hidl_vec<Hash>& chain) {
            emit([&](Parcel* r) { return writeHashVec(r, chain); });
        });
    });
}

status_t BnHwBase::_hidl_setHALInstrumentation(BnHwBase* _hidl_this, const Parcel& _hidl_data,
                                               Parcel* _hidl_reply, TransactCallback) {
    if (!_hidl_data.enforceInterface(IBase::descriptor)) return ::android::BAD_TYPE;
    // The stub refreshes its own instrumentation first, then lets the implementation do the same
    // for itself.
    _hidl_this->configureInstrumentation();
    _hidl_this->getImpl()->setHALInstrumentation().assertOk();
    (void)::android::hardware::writeToParcel(Status::ok(), _hidl_reply);
    return OK;
}

status_t BnHwBase::_hidl_ping(BnHwBase* _hidl_this, const Parcel& _hidl_data, Parcel* _hidl_reply,
                              TransactCallback) {
    if (!_hidl_data.enforceInterface(IBase::descriptor)) return ::android::BAD_TYPE;
    // Calls the stub's ping, not the implementation's: a reply shows that the process serves
    // calls, whatever the implementation does.
    _hidl_this->ping().assertOk();
    (void)::android::hardware::writeToParcel(Status::ok(), _hidl_reply);
    return OK;
}

status_t BnHwBase::_hidl_getDebugInfo(BnHwBase* _hidl_this, const Parcel& _hidl_data,
                                      Parcel* _hidl_reply, TransactCallback _hidl_cb) {
    return baseServe("getDebugInfo", _hidl_data, _hidl_reply, _hidl_cb, [&](auto& emit) {
        return _hidl_this->getDebugInfo([&](const DebugInfo& info) {
            emit([&](Parcel* r) {
                size_t handle = 0;
                return r->writeBuffer(&info, sizeof(info), &handle);
            });
        });
    });
}

status_t BnHwBase::_hidl_notifySyspropsChanged(BnHwBase* _hidl_this, const Parcel& _hidl_data,
                                               Parcel* _hidl_reply, TransactCallback) {
    if (!_hidl_data.enforceInterface(IBase::descriptor)) return ::android::BAD_TYPE;
    _hidl_this->getImpl()->notifySyspropsChanged().assertOk();
    (void)::android::hardware::writeToParcel(Status::ok(), _hidl_reply);
    return OK;
}

// Looks at the code alone and ignores the flags, so handlers of oneway operations write a status
// too. An unknown code returns at once, before the null handling below.
status_t BnHwBase::onTransact(uint32_t _hidl_code, const Parcel& _hidl_data, Parcel* _hidl_reply,
                              uint32_t /*_hidl_flags*/, TransactCallback _hidl_cb) {
    status_t err;
    switch (_hidl_code) {
        case kInterfaceChain:
            err = _hidl_interfaceChain(this, _hidl_data, _hidl_reply, _hidl_cb);
            break;
        case kDebug:
            err = _hidl_debug(this, _hidl_data, _hidl_reply, _hidl_cb);
            break;
        case kInterfaceDescriptor:
            err = _hidl_interfaceDescriptor(this, _hidl_data, _hidl_reply, _hidl_cb);
            break;
        case kGetHashChain:
            err = _hidl_getHashChain(this, _hidl_data, _hidl_reply, _hidl_cb);
            break;
        case kSetHALInstrumentation:
            err = _hidl_setHALInstrumentation(this, _hidl_data, _hidl_reply, _hidl_cb);
            break;
        case kPing:
            err = _hidl_ping(this, _hidl_data, _hidl_reply, _hidl_cb);
            break;
        case kGetDebugInfo:
            err = _hidl_getDebugInfo(this, _hidl_data, _hidl_reply, _hidl_cb);
            break;
        case kNotifySyspropsChanged:
            err = _hidl_notifySyspropsChanged(this, _hidl_data, _hidl_reply, _hidl_cb);
            break;
        default:
            return ::android::UNKNOWN_TRANSACTION;
    }
    // A null where a value was required is the caller's mistake, so it is reported as an exception
    // in the reply. If that write succeeds, err becomes OK and the transaction itself counts as
    // delivered.
    if (err == ::android::UNEXPECTED_NULL) {
        err = ::android::hardware::writeToParcel(Status::fromExceptionCode(Status::EX_NULL_POINTER),
                                                 _hidl_reply);
    }
    return err;
}

}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hidl {
namespace manager {
namespace V1_0 {

using ::android::hardware::Return;
using ::android::hardware::Void;

// These interfaces name themselves and then IBase in their chains, most derived first, which lets
// canCastInterface match either name.
const char* IServiceNotification::descriptor("android.hidl.manager@1.0::IServiceNotification");
const char* IServiceManager::descriptor("android.hidl.manager@1.0::IServiceManager");

Return<void> IServiceNotification::interfaceChain(interfaceChain_cb _hidl_cb) {
    _hidl_cb({descriptor, ::android::hidl::base::V1_0::IBase::descriptor});
    return Void();
}
Return<void> IServiceNotification::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(descriptor);
    return Void();
}
Return<void> IServiceManager::interfaceChain(interfaceChain_cb _hidl_cb) {
    _hidl_cb({descriptor, ::android::hidl::base::V1_0::IBase::descriptor});
    return Void();
}
Return<void> IServiceManager::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(descriptor);
    return Void();
}

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
