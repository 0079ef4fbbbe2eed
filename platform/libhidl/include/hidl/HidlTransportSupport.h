#pragma once
// Thread pool set-up, casts between interfaces, and the service lookup used by generated code.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/ServiceManagement.h>
#include <hidl/Status.h>
#include <hwbinder/IBinder.h>
#include <string.h>
#include <sys/types.h>

#include <string>

namespace android {
namespace hardware {

// Up to maxThreads threads serve incoming calls; with callerWillJoin the caller is one of them
// (it calls joinRpcThreadpool()).
void configureRpcThreadpool(size_t maxThreads, bool callerWillJoin);
void joinRpcThreadpool();

struct SchedPrio {
    int sched_policy;
    int prio;
};

sp<IBinder> getOrCreateCachedBinder(::android::hidl::base::V1_0::IBase* ifacePtr);

// Whether both stand for one object: proxies received in separate calls for one object of
// another process are separate, and share its binder.
bool interfacesEqual(const sp<::android::hidl::base::V1_0::IBase>& left,
                     const sp<::android::hidl::base::V1_0::IBase>& right);

namespace details {

// Whether the object's interface chain holds castTo. A transport failure answers false, or
// that failure when emitError is set.
Return<bool> canCastInterface(::android::hidl::base::V1_0::IBase* interface, const char* castTo,
                              bool emitError = false);

template <typename IChild, typename IParent, typename BpChild>
Return<sp<IChild>> castInterface(sp<IParent> parent, const char* childIndicator, bool emitError) {
    using ::android::hidl::base::V1_0::IBase;
    if (parent.get() == nullptr) return sp<IChild>(nullptr);
    Return<bool> canCast =
        canCastInterface(static_cast<IBase*>(parent.get()), childIndicator, emitError);
    if (!canCast.isOk()) {
        if (emitError) return canCast.status();
        return sp<IChild>(nullptr);
    }
    if (!static_cast<bool>(canCast)) return sp<IChild>(nullptr);
    if (parent->isRemote()) {
        return sp<IChild>(new BpChild(getOrCreateCachedBinder(parent.get())));
    }
    return sp<IChild>(static_cast<IChild*>(parent.get()));
}

template <typename BpType, typename IType = typename BpType::Pure>
sp<IType> getServiceInternal(const std::string& instance, bool retry, bool getStub) {
    using ::android::hidl::base::V1_0::IBase;
    sp<IBase> base = getRawServiceInternal(IType::descriptor, instance, retry, getStub);
    if (base == nullptr) return nullptr;
    if (base->isRemote()) {
        return sp<IType>(new BpType(getOrCreateCachedBinder(base.get())));
    }
    Return<sp<IType>> cast = IType::castFrom(base);
    if (!cast.isOk()) return nullptr;
    return static_cast<sp<IType>>(cast);
}

SchedPrio getMinSchedulerPolicy(const sp<::android::hidl::base::V1_0::IBase>& object);
bool getRequestingSid(const sp<::android::hidl::base::V1_0::IBase>& object);

// This process's id where builds allow sharing it, else -1.
pid_t getPidIfSharable();
// Whether the device build is debuggable ("ro.debuggable").
bool debuggable();

}  // namespace details
}  // namespace hardware
}  // namespace android
