#pragma once
// Process-wide registries of the runtime: the stubs made for local objects, and the factories
// that package libraries enter when they are loaded.

#include <hidl/ConcurrentMap.h>
#include <hwbinder/Binder.h>
#include <utils/RefBase.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {
struct IBase;
}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hardware {
namespace details {

// The stub currently standing for each local object.
using BnMap = ConcurrentMap<const ::android::hidl::base::V1_0::IBase*, wp<BHwBinder>>;
extern BnMap& gBnMap;

// Descriptor -> factory of a server stub around an object of that interface. For tests it keeps
// the order in which descriptors were entered ("+descriptor") and erased ("-descriptor").
class BnConstructorMap : public ConcurrentMap<std::string, std::function<sp<IBinder>(void*)>> {
    using Base = ConcurrentMap<std::string, std::function<sp<IBinder>(void*)>>;

  public:
    void set(std::string&& k, std::function<sp<IBinder>(void*)>&& v) {
        note("+" + k);
        Base::set(std::move(k), std::move(v));
    }
    void set(const std::string& k, const std::function<sp<IBinder>(void*)>& v) {
        note("+" + k);
        Base::set(k, v);
    }
    size_type erase(const std::string& k) {
        note("-" + k);
        return Base::erase(k);
    }
    std::vector<std::string> journal() const {
        std::lock_guard<std::mutex> l(mJournalMutex);
        return mJournal;
    }

  private:
    void note(std::string entry) {
        std::lock_guard<std::mutex> l(mJournalMutex);
        mJournal.push_back(std::move(entry));
    }
    mutable std::mutex mJournalMutex;
    std::vector<std::string> mJournal;
};
BnConstructorMap& getBnConstructorMap();

// Descriptor -> factory of a passthrough wrapper around an object of that interface.
using BsConstructorMap =
    ConcurrentMap<std::string, std::function<sp<::android::hidl::base::V1_0::IBase>(void*)>>;
BsConstructorMap& getBsConstructorMap();

}  // namespace details
}  // namespace hardware
}  // namespace android
