#pragma once
// The logic that every generated package shares, written once: how a proxy makes a call, how
// a stub serves one (including the called-once guard of result callbacks), how a passthrough
// wrapper forwards and queues oneway calls, trace sections, value marshalling by type, and the
// load-time factory entries. Generated code only names what differs per method.

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <cutils/trace.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/HidlSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hidl/Static.h>
#include <hidl/Status.h>
#include <hidl/TaskRunner.h>
#include <hwbinder/IInterface.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace hidl_machinery {

using ::android::OK;
using ::android::sp;
using ::android::status_t;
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
using ::android::hidl::base::V1_0::BnHwBase;
using ::android::hidl::base::V1_0::IBase;

// ------------------------------------------------------------------------------------------
// Trace sections: begun only when the HAL tag is on at the start, ended only when it is on at
// the end; ended at most once, at the latest when the section goes away.

class TraceSection {
  public:
    explicit TraceSection(const char* name) {
        if (atrace_get_enabled_tags() & ATRACE_TAG_HAL) atrace_begin_body(name);
    }
    TraceSection(TraceSection&& other) noexcept : mEnded(other.mEnded) { other.mEnded = true; }
    TraceSection(const TraceSection&) = delete;
    TraceSection& operator=(const TraceSection&) = delete;
    ~TraceSection() { end(); }

    void end() {
        if (mEnded) return;
        mEnded = true;
        if (atrace_get_enabled_tags() & ATRACE_TAG_HAL) atrace_end_body();
    }

  private:
    bool mEnded = false;
};

// A section that a queued task ends on another thread.
inline std::shared_ptr<TraceSection> shareSection(TraceSection&& section) {
    return std::make_shared<TraceSection>(std::move(section));
}

// ------------------------------------------------------------------------------------------
// Value kinds.

template <typename T>
struct IsVec : std::false_type {};
template <typename T>
struct IsVec<hidl_vec<T>> : std::true_type {};

template <typename T>
struct IsArray : std::false_type {};
template <typename T, size_t S1, size_t... S>
struct IsArray<hidl_array<T, S1, S...>> : std::true_type {};

template <typename T>
struct IsInterface : std::false_type {};
template <typename I>
struct IsInterface<sp<I>> : std::is_base_of<IBase, I> {};

template <typename T>
constexpr bool kIsScalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;

// A record with pointer-holding fields has writeEmbeddedToParcel in its package's namespace.
template <typename T, typename = void>
struct HasEmbeddedWriter : std::false_type {};
template <typename T>
struct HasEmbeddedWriter<
    T, std::void_t<decltype(writeEmbeddedToParcel(std::declval<const T&>(), std::declval<Parcel*>(),
                                                  size_t{}, size_t{}))>> : std::true_type {};

// Whether a value has children of its own beside its bytes.
template <typename T>
constexpr bool needsEmbedded() {
    if constexpr (std::is_same_v<T, hidl_string> || std::is_same_v<T, hidl_handle> ||
                  IsVec<T>::value) {
        return true;
    } else if constexpr (IsArray<T>::value) {
        return needsEmbedded<typename T::element_type>();
    } else if constexpr (std::is_class_v<T>) {
        return HasEmbeddedWriter<T>::value;
    } else {
        return false;
    }
}

// ------------------------------------------------------------------------------------------
// Embedded (child) values at a parent buffer and an offset within it.

// Writing and reading walk a value's children alike; only the parcel's calls differ (found by
// argument-dependent lookup: the runtime's for strings, handles and vectors, a package's for
// its records).
struct EmbeddedWrite {
    Parcel* parcel;
    template <typename T, typename... Child>
    status_t operator()(const T& v, size_t parentHandle, size_t parentOffset,
                        Child... child) const {
        return writeEmbeddedToParcel(v, parcel, parentHandle, parentOffset, child...);
    }
};

struct EmbeddedRead {
    const Parcel& parcel;
    template <typename T, typename... Child>
    status_t operator()(const T& v, size_t parentHandle, size_t parentOffset,
                        Child... child) const {
        return readEmbeddedFromParcel(v, parcel, parentHandle, parentOffset, child...);
    }
};

template <typename T, typename Op>
status_t walkEmbedded(const T& v, const Op& op, size_t parentHandle, size_t parentOffset) {
    if constexpr (IsVec<T>::value) {
        using E = typename T::value_type;
        size_t child = 0;
        status_t err = op(v, parentHandle, parentOffset, &child);
        if constexpr (needsEmbedded<E>()) {
            for (size_t i = 0; err == OK && i < v.size(); ++i) {
                err = walkEmbedded(v[i], op, child, i * sizeof(E));
            }
        }
        return err;
    } else if constexpr (IsArray<T>::value) {
        using E = typename T::element_type;
        status_t err = OK;
        for (size_t i = 0; err == OK && i < T::size(); ++i) {
            err = walkEmbedded(v[i], op, parentHandle, parentOffset + i * sizeof(E));
        }
        return err;
    } else if constexpr (needsEmbedded<T>()) {
        return op(v, parentHandle, parentOffset);
    } else {
        return OK;
    }
}

template <typename T>
status_t writeEmbedded(const T& v, Parcel* p, size_t parentHandle, size_t parentOffset) {
    return walkEmbedded(v, EmbeddedWrite{p}, parentHandle, parentOffset);
}

template <typename T>
status_t readEmbedded(const T& v, const Parcel& p, size_t parentHandle, size_t parentOffset) {
    return walkEmbedded(v, EmbeddedRead{p}, parentHandle, parentOffset);
}

// ------------------------------------------------------------------------------------------
// Top-level values (arguments and results).

template <typename T>
status_t writeScalar(Parcel& p, T v) {
    if constexpr (std::is_enum_v<T>) {
        return writeScalar(p, static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_same_v<T, bool>) {
        return p.writeBool(v);
    } else if constexpr (std::is_same_v<T, float>) {
        return p.writeFloat(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return p.writeDouble(v);
    } else if constexpr (sizeof(T) == 1) {
        return std::is_signed_v<T> ? p.writeInt8(static_cast<int8_t>(v))
                                   : p.writeUint8(static_cast<uint8_t>(v));
    } else if constexpr (sizeof(T) == 2) {
        return std::is_signed_v<T> ? p.writeInt16(static_cast<int16_t>(v))
                                   : p.writeUint16(static_cast<uint16_t>(v));
    } else if constexpr (sizeof(T) == 4) {
        return std::is_signed_v<T> ? p.writeInt32(static_cast<int32_t>(v))
                                   : p.writeUint32(static_cast<uint32_t>(v));
    } else {
        static_assert(sizeof(T) == 8, "unsupported scalar");
        return std::is_signed_v<T> ? p.writeInt64(static_cast<int64_t>(v))
                                   : p.writeUint64(static_cast<uint64_t>(v));
    }
}

template <typename T>
status_t readScalar(const Parcel& p, T* out) {
    if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> raw{};
        status_t err = readScalar(p, &raw);
        if (err == OK) *out = static_cast<T>(raw);
        return err;
    } else if constexpr (std::is_same_v<T, bool>) {
        return p.readBool(out);
    } else if constexpr (std::is_same_v<T, float>) {
        return p.readFloat(out);
    } else if constexpr (std::is_same_v<T, double>) {
        return p.readDouble(out);
    } else if constexpr (sizeof(T) == 1) {
        if constexpr (std::is_signed_v<T>) {
            return p.readInt8(reinterpret_cast<int8_t*>(out));
        } else {
            return p.readUint8(reinterpret_cast<uint8_t*>(out));
        }
    } else if constexpr (sizeof(T) == 2) {
        if constexpr (std::is_signed_v<T>) {
            return p.readInt16(reinterpret_cast<int16_t*>(out));
        } else {
            return p.readUint16(reinterpret_cast<uint16_t*>(out));
        }
    } else if constexpr (sizeof(T) == 4) {
        if constexpr (std::is_signed_v<T>) {
            return p.readInt32(reinterpret_cast<int32_t*>(out));
        } else {
            return p.readUint32(reinterpret_cast<uint32_t*>(out));
        }
    } else {
        if constexpr (std::is_signed_v<T>) {
            return p.readInt64(reinterpret_cast<int64_t*>(out));
        } else {
            return p.readUint64(reinterpret_cast<uint64_t*>(out));
        }
    }
}

// Strings, vectors, records and fixed arrays: one buffer of the value's bytes, then its
// children under that buffer.
template <typename T>
status_t writeBuffered(Parcel& p, const T& v) {
    size_t handle = 0;
    status_t err = p.writeBuffer(&v, sizeof(T), &handle);
    if constexpr (needsEmbedded<T>()) {
        if (err == OK) err = writeEmbedded(v, &p, handle, 0);
    }
    return err;
}

// The value stays in the parcel; *out points at it.
template <typename T>
status_t readBuffered(const Parcel& p, const T** out) {
    size_t handle = 0;
    const void* ptr = nullptr;
    status_t err = p.readBuffer(sizeof(T), &handle, &ptr);
    if (err != OK) return err;
    if constexpr (needsEmbedded<T>()) {
        err = readEmbedded(*static_cast<const T*>(ptr), p, handle, 0);
        if (err != OK) return err;
    }
    *out = static_cast<const T*>(ptr);
    return OK;
}

inline status_t writeHandle(Parcel& p, const hidl_handle& h) {
    return p.writeNativeHandleNoDup(h.getNativeHandle());
}

// The handle stays owned by the parcel; *out does not own it.
inline status_t readHandle(const Parcel& p, hidl_handle* out) {
    const native_handle_t* nh = nullptr;
    status_t err = p.readNullableNativeHandleNoDup(&nh);
    if (err == OK) *out = nh;
    return err;
}

template <typename I>
status_t writeInterface(Parcel& p, const sp<I>& iface) {
    if (iface == nullptr) return p.writeStrongBinder(nullptr);
    sp<IBinder> binder = ::android::hardware::getOrCreateCachedBinder(iface.get());
    if (binder == nullptr) return ::android::UNKNOWN_ERROR;
    return p.writeStrongBinder(binder);
}

template <typename I, typename BpI>
status_t readInterface(const Parcel& p, sp<I>* out) {
    sp<IBinder> binder;
    status_t err = p.readNullableStrongBinder(&binder);
    if (err == OK) *out = ::android::hardware::fromBinder<I, BpI>(binder);
    return err;
}

template <typename T>
status_t writeValue(Parcel& p, const T& v) {
    if constexpr (kIsScalar<T>) {
        return writeScalar(p, v);
    } else if constexpr (std::is_same_v<T, hidl_handle>) {
        return writeHandle(p, v);
    } else if constexpr (IsInterface<T>::value) {
        return writeInterface(p, v);
    } else {
        return writeBuffered(p, v);
    }
}

// Writes the values in order; the first failure ends it.
inline status_t writeValues(Parcel&) { return OK; }
template <typename T, typename... Rest>
status_t writeValues(Parcel& p, const T& v, const Rest&... rest) {
    status_t err = writeValue(p, v);
    if (err != OK) return err;
    return writeValues(p, rest...);
}

// ------------------------------------------------------------------------------------------
// Proxy side.

template <typename WriteArgs>
status_t sendRequest(IInterface* self, const char* descriptor, uint32_t code, uint32_t flags,
                     bool hasInterfaceArgs, WriteArgs& writeArgs, Parcel* reply,
                     TransactCallback onReply) {
    Parcel data;
    status_t err = data.writeInterfaceToken(descriptor);
    if (err == OK) err = writeArgs(data);
    if (err != OK) return err;
    // The objects just sent may be called back from other processes.
    if (hasInterfaceArgs) ::android::hardware::ProcessState::self()->startThreadPool();
    return IInterface::asBinder(self)->transact(code, data, reply, flags, std::move(onReply));
}

template <typename WriteArgs>
Return<void> callOneway(IInterface* self, const char* traceName, const char* descriptor,
                        uint32_t code, bool hasInterfaceArgs, WriteArgs&& writeArgs) {
    TraceSection trace(traceName);
    Parcel reply;
    status_t err = sendRequest(self, descriptor, code, IBinder::FLAG_ONEWAY, hasInterfaceArgs,
                               writeArgs, &reply, nullptr);
    if (err != OK) return Status::fromStatusT(err);
    return Return<void>();
}

template <typename WriteArgs>
Return<void> callNoResult(IInterface* self, const char* traceName, const char* descriptor,
                          uint32_t code, bool hasInterfaceArgs, WriteArgs&& writeArgs) {
    TraceSection trace(traceName);
    Parcel reply;
    status_t err =
        sendRequest(self, descriptor, code, 0, hasInterfaceArgs, writeArgs, &reply, nullptr);
    if (err != OK) return Status::fromStatusT(err);
    Status status;
    err = ::android::hardware::readFromParcel(&status, reply);
    if (err != OK) return Status::fromStatusT(err);
    return status;
}

template <typename T, typename WriteArgs>
Return<T> callDirect(IInterface* self, const char* traceName, const char* descriptor, uint32_t code,
                     bool hasInterfaceArgs, WriteArgs&& writeArgs) {
    TraceSection trace(traceName);
    Parcel reply;
    status_t err =
        sendRequest(self, descriptor, code, 0, hasInterfaceArgs, writeArgs, &reply, nullptr);
    if (err != OK) return Status::fromStatusT(err);
    Status status;
    err = ::android::hardware::readFromParcel(&status, reply);
    if (err != OK) return Status::fromStatusT(err);
    if (!status.isOk()) return status;
    T value{};
    err = readScalar(reply, &value);
    if (err != OK) return Status::fromStatusT(err);
    return value;
}

// readResults reads the results from the reply and calls the client's callback; it runs only
// after an OK status, on the calling thread, while the reply is alive.
template <typename WriteArgs, typename ReadResults>
Return<void> callWithResults(IInterface* self, const char* traceName, const char* descriptor,
                             uint32_t code, bool hasInterfaceArgs, WriteArgs&& writeArgs,
                             ReadResults&& readResults) {
    TraceSection trace(traceName);
    Parcel reply;
    Status status;
    status_t readErr = OK;
    status_t err =
        sendRequest(self, descriptor, code, 0, hasInterfaceArgs, writeArgs, &reply, [&](Parcel& r) {
            readErr = ::android::hardware::readFromParcel(&status, r);
            if (readErr == OK && status.isOk()) readErr = readResults(r);
        });
    if (err != OK) return Status::fromStatusT(err);
    if (readErr != OK) return Status::fromStatusT(readErr);
    return status;
}

// The death recipients a proxy has linked to its remote binder.
class ProxyDeathRecipients {
  public:
    Return<bool> link(IBase* proxy, const sp<IBinder>& remote,
                      const sp<::android::hardware::hidl_death_recipient>& recipient,
                      uint64_t cookie) {
        ::android::hardware::ProcessState::self()->startThreadPool();
        sp<::android::hardware::hidl_binder_death_recipient> entry =
            new ::android::hardware::hidl_binder_death_recipient(recipient, cookie, proxy);
        std::lock_guard<std::mutex> lock(mMutex);
        mRecipients.push_back(entry);
        return remote->linkToDeath(entry) == OK;
    }

    Return<bool> unlink(const sp<IBinder>& remote,
                        const sp<::android::hardware::hidl_death_recipient>& recipient) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto it = mRecipients.rbegin(); it != mRecipients.rend(); ++it) {
            if ((*it)->getRecipient() == recipient.get()) {
                status_t err = remote->unlinkToDeath(*it);
                mRecipients.erase(std::next(it).base());
                return err == OK;
            }
        }
        return false;
    }

    // Lets go of every entry, newest first, without unlinking.
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        while (!mRecipients.empty()) mRecipients.pop_back();
    }

  private:
    std::mutex mMutex;
    std::vector<sp<::android::hardware::hidl_binder_death_recipient>> mRecipients;
};

// ------------------------------------------------------------------------------------------
// Stub side. One StubCall per served transaction, made after the arguments were read.

[[noreturn]] inline void callbackFatal(const char* logTag, const char* method, const char* what) {
    __android_log_assert(nullptr, logTag, "%s: _hidl_cb %s, but must be called once.", method,
                         what);
}

template <typename I>
class StubCall {
  public:
    StubCall(BnHwBase* stub, const char* traceName) : mBase(stub->getImpl()), mTrace(traceName) {}

    // The implementation, held for the length of the call.
    I* impl() const { return static_cast<I*>(mBase.get()); }

    // No results, two-way or oneway: the transport sends (or drops) the reply itself.
    template <typename Call>
    status_t noResult(Parcel* reply, Call&& call) {
        Return<void> ret = call();
        mTrace.end();
        ret.assertOk();
        (void)::android::hardware::writeToParcel(Status::ok(), reply);
        return OK;
    }

    template <typename T, typename Call>
    status_t direct(Parcel* reply, const TransactCallback& cb, Call&& call) {
        Return<T> ret = call();
        T value = ret;
        (void)::android::hardware::writeToParcel(Status::ok(), reply);
        status_t err = writeScalar(*reply, value);
        mTrace.end();
        if (err != OK) return err;
        if (cb) cb(*reply);
        return OK;
    }

    // call(emit) makes the implementation call; its result callback calls
    // emit(writeResults), where writeResults(Parcel*) writes the results.
    template <typename Call>
    status_t withResults(Parcel* reply, const TransactCallback& cb, const char* logTag,
                         const char* method, Call&& call) {
        bool called = false;
        status_t writeErr = OK;
        auto emit = [&](auto&& writeResults) {
            if (called) callbackFatal(logTag, method, "called a second time");
            called = true;
            (void)::android::hardware::writeToParcel(Status::ok(), reply);
            writeErr = writeResults(reply);
            mTrace.end();
            if (writeErr == OK && cb) cb(*reply);
        };
        Return<void> ret = call(emit);
        ret.assertOk();
        if (!called) callbackFatal(logTag, method, "not called");
        return writeErr;
    }

  private:
    sp<IBase> mBase;
    TraceSection mTrace;
};

// A missing required value is answered with EX_NULL_POINTER in the reply.
inline status_t finishTransact(status_t err, Parcel* reply) {
    if (err == ::android::UNEXPECTED_NULL) {
        return ::android::hardware::writeToParcel(
            Status::fromExceptionCode(Status::EX_NULL_POINTER), reply);
    }
    return err;
}

// A stub serves with the scheduling and caller identity its implementation asks for.
inline void configureStub(::android::hardware::BHwBinder* stub, const sp<IBase>& impl) {
    ::android::hardware::SchedPrio prio = ::android::hardware::details::getMinSchedulerPolicy(impl);
    stub->setMinSchedulingPolicy(prio.sched_policy, prio.prio);
    stub->setRequestingSid(::android::hardware::details::getRequestingSid(impl));
}

// The stub's record in the runtime goes with it, unless a newer stub took its place.
inline void forgetStub(const IBase* impl, const ::android::hardware::BHwBinder* stub) {
    ::android::hardware::details::gBnMap.eraseIf(
        impl, [stub](const ::android::wp<::android::hardware::BHwBinder>& entry) {
            return entry.unsafe_get() == stub;
        });
}

// ------------------------------------------------------------------------------------------
// Passthrough side.

inline Status cannotWrapStatus() {
    return Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED,
                                     "Cannot wrap passthrough interface.");
}

inline Status cannotWrap(TraceSection& trace) {
    trace.end();
    return cannotWrapStatus();
}

// A local object crossing a wrapper becomes its own wrapper; null and remote ones pass as they
// are. False when no wrapper can be made.
template <typename I>
bool wrapArgument(const sp<I>& in, sp<I>* out) {
    if (in == nullptr || in->isRemote()) {
        *out = in;
        return true;
    }
    sp<IBase> wrapped = ::android::hardware::details::wrapPassthrough(in);
    *out = sp<I>(dynamic_cast<I*>(wrapped.get()));
    return *out != nullptr;
}

template <typename I>
sp<I> wrapResult(const sp<I>& in, Status* wrapStatus) {
    sp<I> out;
    if (!wrapArgument(in, &out)) {
        *wrapStatus = cannotWrapStatus();
        return nullptr;
    }
    return out;
}

template <typename T>
Return<T> passResult(Return<T>&& ret, const Status& wrapStatus) {
    if (!wrapStatus.isOk()) {
        (void)ret.isOk();
        return wrapStatus;
    }
    return std::move(ret);
}

template <typename T, typename Call>
Return<T> passDirect(TraceSection& trace, Call&& call) {
    Return<T> ret = call();
    (void)static_cast<T>(ret);
    trace.end();
    return ret;
}

template <typename Call>
Return<void> passNoResult(TraceSection& trace, Call&& call) {
    Return<void> ret = call();
    trace.end();
    return ret;
}

inline Return<void> addOnewayTask(::android::hardware::details::TaskRunner& runner,
                                  std::function<void(void)> fun) {
    if (!runner.push(fun)) {
        return Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED,
                                         "Passthrough oneway function queue exceeds maximum size.");
    }
    return Return<void>();
}

// Queues task; a refused push ends the caller's section before the failure is returned.
template <typename Wrapper, typename Task>
Return<void> queueOneway(Wrapper* wrapper, const std::shared_ptr<TraceSection>& section,
                         Task&& task) {
    Return<void> ret = wrapper->addOnewayTask(std::forward<Task>(task));
    if (!ret.isOkUnchecked()) section->end();
    return ret;
}

// ------------------------------------------------------------------------------------------
// Interface class.

inline Return<void> answerHashChain(IBase::getHashChain_cb& cb, const uint8_t (*hashes)[32],
                                    size_t count) {
    hidl_vec<hidl_array<uint8_t, 32>> chain(count);
    for (size_t i = 0; i < count; ++i) chain[i] = hidl_array<uint8_t, 32>(hashes[i]);
    cb(chain);
    return Return<void>();
}

inline bool registerForNotifications(
    const char* descriptor, const std::string& serviceName,
    const sp<::android::hidl::manager::V1_0::IServiceNotification>& notification) {
    sp<::android::hidl::manager::V1_0::IServiceManager> sm =
        ::android::hardware::defaultServiceManager();
    if (sm == nullptr) return false;
    Return<bool> ret = sm->registerForNotifications(descriptor, serviceName, notification);
    return ret.isOk() && static_cast<bool>(ret);
}

// Load-time entries, hidden: each package library runs its own copy, the factories it enters
// point into that library, and no client links against them.
template <typename I, typename Bn>
__attribute__((visibility("hidden"))) sp<IBinder> makeStub(void* iIntf) {
    return new Bn(static_cast<I*>(iIntf));
}

template <typename I, typename Bs>
__attribute__((visibility("hidden"))) sp<IBase> makeWrapper(void* iIntf) {
    return new Bs(static_cast<I*>(iIntf));
}

// Plain functions rather than lambdas: the standard library's instantiations over a closure
// type would still be exported.
template <typename I, typename Bn, typename Bs>
__attribute__((visibility("hidden"))) void enterFactories() {
    ::android::hardware::details::getBnConstructorMap().set(
        std::string(I::descriptor), std::function<sp<IBinder>(void*)>(&makeStub<I, Bn>));
    ::android::hardware::details::getBsConstructorMap().set(
        std::string(I::descriptor), std::function<sp<IBase>(void*)>(&makeWrapper<I, Bs>));
}

__attribute__((visibility("hidden"))) inline void eraseFactories(const char* descriptor) {
    ::android::hardware::details::getBnConstructorMap().erase(descriptor);
    ::android::hardware::details::getBsConstructorMap().erase(descriptor);
}

}  // namespace hidl_machinery
