#define LOG_TAG "HidlServiceManagement"

#include <android/hidl/base/1.0/BpHwBase.h>
#include <device/path.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/LegacySupport.h>
#include <hidl/ServiceManagement.h>
#include <hidl/Static.h>
#include <limits.h>
#include <link.h>
#include <log/log.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RemoteBinder.h"

namespace android {
namespace hardware {

using ::android::hidl::base::V1_0::BnHwBase;
using ::android::hidl::base::V1_0::BpHwBase;
using ::android::hidl::base::V1_0::IBase;
using ::android::hidl::manager::V1_0::IServiceManager;
using ::android::hidl::manager::V1_0::IServiceNotification;

namespace {

// How long getService waits for a registration that has not happened yet.
constexpr std::chrono::milliseconds kServiceWait(5000);

std::vector<std::string> interfaceChainOf(const sp<IBase>& service, bool* ok) {
    std::vector<std::string> chain;
    Return<void> ret = service->interfaceChain([&](const hidl_vec<hidl_string>& c) {
        for (const hidl_string& d : c) chain.emplace_back(d);
    });
    *ok = ret.isOk();
    return chain;
}

// The object behind a binder found through the device's manager: the implementation for a
// stub of this process, a base proxy for an object of another process.
sp<IBase> baseOf(const sp<IBinder>& binder) {
    if (binder == nullptr) return nullptr;
    if (binder->localBinder() != nullptr) {
        if (!binder->checkSubclass(IBase::descriptor)) return nullptr;
        return static_cast<BnHwBase*>(binder.get())->getImpl();
    }
    return new BpHwBase(binder);
}

// Registers under every descriptor of the object's chain but the base interface's, which
// every service shares (unless the base interface is all there is).
status_t registerWithManager(const sp<IBase>& service, const std::string& name) {
    sp<IBinder> binder = getOrCreateCachedBinder(service.get());
    if (binder == nullptr) return UNKNOWN_ERROR;
    bool ok = false;
    std::vector<std::string> chain = interfaceChainOf(service, &ok);
    if (!ok || chain.empty()) return UNKNOWN_ERROR;
    for (const std::string& fqName : chain) {
        if (fqName == IBase::descriptor && chain.size() > 1) continue;
        status_t err = details::addRemoteService(fqName, name, binder);
        if (err != OK) {
            ALOGE("Could not register %s/%s with the service manager (%d).", fqName.c_str(),
                  name.c_str(), err);
            return err;
        }
    }
    return OK;
}

// The registry of this process: services by descriptor and instance, and listeners. When the
// device runs a service manager, registrations, lookups and listeners go there instead.
class LocalServiceManager : public IServiceManager {
  public:
    Return<sp<IBase>> get(const hidl_string& fqName, const hidl_string& name) override {
        switch (details::managerState()) {
            case details::ManagerState::kReachable:
                return baseOf(details::getRemoteService(fqName, name, 0));
            case details::ManagerState::kUnreachable:
                return sp<IBase>(nullptr);
            case details::ManagerState::kAbsent:
                break;
        }
        std::lock_guard<std::mutex> l(mLock);
        auto it = mServices.find({fqName, name});
        return it == mServices.end() ? nullptr : it->second.service;
    }

    Return<bool> add(const hidl_string& name, const sp<IBase>& service) override {
        if (service == nullptr) return false;
        switch (details::managerState()) {
            case details::ManagerState::kReachable:
                return registerWithManager(service, name) == OK;
            case details::ManagerState::kUnreachable:
                return false;
            case details::ManagerState::kAbsent:
                break;
        }
        return addLocal(name, service);
    }

    bool addLocal(const hidl_string& name, const sp<IBase>& service) {
        bool ok = false;
        std::vector<std::string> chain = interfaceChainOf(service, &ok);
        if (!ok || chain.empty()) return false;
        // The stub serves the object once another process asks for it.
        sp<IBinder> binder = getOrCreateCachedBinder(service.get());
        std::vector<std::pair<sp<IServiceNotification>, std::string>> toNotify;
        {
            std::lock_guard<std::mutex> l(mLock);
            for (const std::string& fqName : chain) {
                mServices[{fqName, name}] = Entry{service, binder};
                for (const Listener& listener : mListeners) {
                    if (listener.fqName == fqName &&
                        (listener.name.empty() || listener.name == std::string(name))) {
                        toNotify.emplace_back(listener.callback, fqName);
                    }
                }
            }
            mChanged.notify_all();
        }
        for (auto& n : toNotify) {
            n.first->onRegistration(n.second, name, false).isOk();
        }
        return true;
    }

    Return<bool> registerForNotifications(const hidl_string& fqName, const hidl_string& name,
                                          const sp<IServiceNotification>& callback) override {
        if (callback == nullptr || fqName.empty()) return false;
        switch (details::managerState()) {
            case details::ManagerState::kReachable:
                return details::registerRemoteNotification(fqName, name, callback) == OK;
            case details::ManagerState::kUnreachable:
                return false;
            case details::ManagerState::kAbsent:
                break;
        }
        std::vector<std::string> present;
        {
            std::lock_guard<std::mutex> l(mLock);
            mListeners.push_back({fqName, name, callback});
            for (const auto& entry : mServices) {
                if (entry.first.first == std::string(fqName) &&
                    (name.empty() || entry.first.second == std::string(name))) {
                    present.push_back(entry.first.second);
                }
            }
        }
        for (const std::string& instance : present) {
            callback->onRegistration(fqName, instance, true).isOk();
        }
        return true;
    }

    // Waits until fqName/name is registered or the time is up.
    sp<IBase> waitFor(const std::string& fqName, const std::string& name,
                      std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> l(mLock);
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto it = mServices.find({fqName, name});
            if (it != mServices.end()) return it->second.service;
            if (mChanged.wait_until(l, deadline) == std::cv_status::timeout) {
                it = mServices.find({fqName, name});
                return it == mServices.end() ? nullptr : it->second.service;
            }
        }
    }

  private:
    struct Entry {
        sp<IBase> service;
        sp<IBinder> binder;
    };
    struct Listener {
        std::string fqName;
        std::string name;
        sp<IServiceNotification> callback;
    };

    std::mutex mLock;
    std::condition_variable mChanged;
    std::map<std::pair<std::string, std::string>, Entry> mServices;
    std::vector<Listener> mListeners;
};

LocalServiceManager& localManager() {
    // Never destroyed: registered services outlive main().
    static sp<LocalServiceManager>* manager =
        new sp<LocalServiceManager>(new LocalServiceManager());
    return **manager;
}

std::string libraryDirectory() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&details::getRawServiceInternal), &info) == 0 ||
        info.dli_fname == nullptr) {
        return ".";
    }
    std::string path(info.dli_fname);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Opens the implementation library file of a folder: a regular file only, opened without
// waiting on what is there. The device's folders are resolved beneath the device root, so that
// no link leads the load out of it; the runtime's own directory is the build's.
int openLibrary(const std::string& folder, const std::string& file, bool onDevice) {
    device::Fd fd(onDevice ? device::openFile(folder + "/" + file, O_RDONLY | O_CLOEXEC)
                           : open((folder + "/" + file).c_str(),
                                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return fd.release();
}

// Libraries are loaded through their opened descriptors, by the name "/proc/self/fd/<n>". The
// dynamic loader knows a loaded library by that name and hands it out again for the same name,
// whatever file the number holds by then: a number that named a library once is never used
// again, and a file loaded before is found by its identity. A library loaded so is then known
// by its file's own name, as a loader that takes a descriptor keeps it, so that it finds what
// lies beside it.
class Loader {
  public:
    void* load(int fd) {
        struct stat st;
        if (fstat(fd, &st) != 0) return nullptr;
        std::lock_guard<std::mutex> l(mLock);
        for (const Loaded& loaded : mLoaded) {
            if (loaded.dev == st.st_dev && loaded.ino == st.st_ino) return loaded.handle;
        }
        std::vector<device::Fd> spares;
        int at = fd;
        while (mNamesTaken.count(at) != 0) {
            spares.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
            if (!spares.back().ok()) return nullptr;
            at = spares.back().get();
        }
        const std::string name = "/proc/self/fd/" + std::to_string(at);
        void* handle = dlopen(name.c_str(), RTLD_NOW);
        if (handle != nullptr) {
            mLoaded.push_back({st.st_dev, st.st_ino, handle});
            mNamesTaken.insert(at);
            nameByFile(handle, name);
        }
        return handle;
    }

  private:
    void nameByFile(void* handle, const std::string& name) {
        std::string file(PATH_MAX, '\0');
        ssize_t n = readlink(name.c_str(), file.data(), file.size() - 1);
        struct link_map* map = nullptr;
        if (n <= 0 || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
            map->l_name == nullptr || name != map->l_name) {
            return;  // not loaded by this name now: it was there before
        }
        file.resize(static_cast<size_t>(n));
        // The loader's own copy of the name is kept, never freed by another allocator.
        mNames.push_back(map->l_name);
        map->l_name = strdup(file.c_str());
    }

    struct Loaded {
        dev_t dev;
        ino_t ino;
        void* handle;
    };
    std::mutex mLock;
    std::vector<Loaded> mLoaded;
    std::set<int> mNamesTaken;
    std::vector<char*> mNames;
};

Loader& loader() {
    // Never destroyed: what it loaded stays loaded.
    static Loader* l = new Loader();
    return *l;
}

// Loads "<package>@<version>-impl.so" from the first folder that holds it as a regular file,
// through the descriptor opened there, and asks its HIDL_FETCH_<interface> entry. The device's
// library folders come first, then the runtime's directory (where the build puts every library).
sp<IBase> getPassthroughImplementation(const std::string& descriptor, const std::string& instance) {
    size_t sep = descriptor.find("::");
    if (sep == std::string::npos) return nullptr;
    std::string package = descriptor.substr(0, sep);
    std::string interface = descriptor.substr(sep + 2);
    std::string file = package + "-impl.so";
    const char* lib = sizeof(void*) == 8 ? "lib64" : "lib";
    std::vector<std::pair<std::string, bool>> folders;
    for (const char* partition : {"/odm", "/vendor", "/system"}) {
        folders.emplace_back(std::string(partition) + "/" + lib + "/hw", true);
    }
    folders.emplace_back(libraryDirectory(), false);
    for (const auto& [folder, onDevice] : folders) {
        std::string path = onDevice ? device::path(folder + "/" + file) : folder + "/" + file;
        device::Fd fd(openLibrary(folder, file, onDevice));
        if (!fd.ok()) continue;
        void* handle = loader().load(fd.get());
        if (handle == nullptr) {
            const char* error = dlerror();
            ALOGW("Passthrough implementation %s not loaded: %s", path.c_str(),
                  error != nullptr ? error : strerror(errno));
            continue;
        }
        std::string sym = "HIDL_FETCH_" + interface;
        using Fetch = IBase* (*)(const char*);
        auto fetch = reinterpret_cast<Fetch>(dlsym(handle, sym.c_str()));
        if (fetch == nullptr) {
            ALOGW("%s has no entry %s", path.c_str(), sym.c_str());
            continue;
        }
        return fetch(instance.c_str());
    }
    ALOGV("No passthrough implementation %s", file.c_str());
    return nullptr;
}

}  // namespace

sp<IServiceManager> defaultServiceManager() { return &localManager(); }

namespace details {

sp<IBase> getRawServiceInternal(const std::string& descriptor, const std::string& instance,
                                bool retry, bool getStub) {
    if (!getStub) {
        sp<IBase> service;
        switch (managerState()) {
            case ManagerState::kReachable:
                service = baseOf(
                    getRemoteService(descriptor, instance, retry ? kServiceWait.count() : 0));
                break;
            case ManagerState::kUnreachable:
                ALOGW("The service manager at %s does not answer; %s/%s not looked up.",
                      managerEndpoint().c_str(), descriptor.c_str(), instance.c_str());
                break;
            case ManagerState::kAbsent:
                service = localManager().get(descriptor, instance).withDefault(nullptr);
                if (service == nullptr && retry) {
                    service = localManager().waitFor(descriptor, instance, kServiceWait);
                }
                break;
        }
        if (service != nullptr) return service;
    }
    sp<IBase> impl = getPassthroughImplementation(descriptor, instance);
    if (impl == nullptr || getStub) return impl;
    return wrapPassthroughInternal(impl);
}

status_t registerAsServiceInternal(const sp<IBase>& service, const std::string& name) {
    if (service == nullptr) return UNEXPECTED_NULL;
    switch (managerState()) {
        case ManagerState::kReachable:
            return registerWithManager(service, name);
        case ManagerState::kUnreachable:
            // A device whose manager is gone cannot publish anything.
            ALOGE("The service manager at %s does not answer; %s not registered.",
                  managerEndpoint().c_str(), name.c_str());
            return DEAD_OBJECT;
        case ManagerState::kAbsent:
            break;
    }
    if (!service->isRemote() && getOrCreateCachedBinder(service.get()) == nullptr) {
        return UNKNOWN_ERROR;
    }
    return localManager().addLocal(name, service) ? OK : UNKNOWN_ERROR;
}

sp<IBase> wrapPassthroughInternal(sp<IBase> iface) {
    if (iface == nullptr || iface->isRemote()) return iface;
    std::string descriptor;
    Return<void> ret =
        iface->interfaceDescriptor([&](const hidl_string& d) { descriptor = std::string(d); });
    if (!ret.isOk() || descriptor.empty()) return nullptr;
    auto factory = getBsConstructorMap().get(descriptor, nullptr);
    if (!factory) return nullptr;
    return factory(static_cast<void*>(iface.get()));
}

}  // namespace details

status_t registerPassthroughServiceImplementation(const std::string& interfaceName,
                                                  const std::string& expectInterfaceName,
                                                  const std::string& serviceName) {
    sp<IBase> service = details::getRawServiceInternal(interfaceName, serviceName, true, true);
    if (service == nullptr) {
        ALOGE("No passthrough implementation of %s/%s.", interfaceName.c_str(),
              serviceName.c_str());
        return EXIT_FAILURE;
    }
    if (service->isRemote()) {
        ALOGE("Implementation of %s/%s is remote.", interfaceName.c_str(), serviceName.c_str());
        return EXIT_FAILURE;
    }
    std::string actual;
    Return<void> ret =
        service->interfaceDescriptor([&](const hidl_string& d) { actual = std::string(d); });
    if (!ret.isOk() || actual != expectInterfaceName) {
        ALOGE("Implementation of %s/%s is a %s, not a %s.", interfaceName.c_str(),
              serviceName.c_str(), actual.c_str(), expectInterfaceName.c_str());
        return EXIT_FAILURE;
    }
    status_t status = details::registerAsServiceInternal(service, serviceName);
    if (status == OK) {
        ALOGI("Registered %s/%s.", interfaceName.c_str(), serviceName.c_str());
    } else {
        ALOGE("Could not register %s/%s (%d).", interfaceName.c_str(), serviceName.c_str(), status);
    }
    return status;
}

}  // namespace hardware
}  // namespace android
