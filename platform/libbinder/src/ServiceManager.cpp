// Picks the service manager that fits the device and talks to it. Without any manager,
// defaultServiceManager gives a registry in memory; with a registered daemon, a proxy that packs
// each request into a parcel and decodes the reply; otherwise an object that refuses everything.
// The first two are kept for later calls, the third is not. In the kept ones, getService polls
// checkService through waitFor.
#define LOG_TAG "ServiceManager"

#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <hwtransport/ServiceManager.h>
#include <hwtransport/Transport.h>
#include <log/log.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "Transport.h"

namespace android {

namespace {

using namespace std::chrono_literals;

constexpr auto kGetServiceWait = 1000ms;
constexpr auto kGetServicePoll = 20ms;

// Looks up before checking the clock, so a service already present comes back without a sleep. A
// missing one is tried about 50 times at most, 1000 ms at 20 ms steps, before null is returned.
sp<IBinder> waitFor(const IServiceManager& sm, const String16& name) {
    auto end = std::chrono::steady_clock::now() + kGetServiceWait;
    for (;;) {
        // The local registry takes its lock anew in each round, so another thread can add the
        // service between two checks.
        sp<IBinder> b = sm.checkService(name);
        if (b != nullptr || std::chrono::steady_clock::now() >= end) return b;
        std::this_thread::sleep_for(kGetServicePoll);
    }
}

// A device without any service manager: the services of this process only.
class LocalServiceManager : public IServiceManager {
public:
    sp<IBinder> getService(const String16& name) const override { return waitFor(*this, name); }
    sp<IBinder> checkService(const String16& name) const override {
        std::lock_guard<std::mutex> l(mLock);
        auto it = mServices.find(name);
        return it == mServices.end() ? nullptr : it->second;
    }
    status_t addService(const String16& name, const sp<IBinder>& service) override {
        // With null refused here, a null from checkService can only mean that the name is unknown.
        if (service == nullptr) return BAD_VALUE;
        std::lock_guard<std::mutex> l(mLock);
        // Adding a name again replaces the earlier service.
        mServices[name] = service;
        return OK;
    }
    std::vector<String16> listServices() override {
        std::lock_guard<std::mutex> l(mLock);
        std::vector<String16> names;
        for (const auto& [name, b] : mServices) names.push_back(name);
        return names;
    }

private:
    // Mutable because the const lookup has to lock too.
    mutable std::mutex mLock;
    std::map<String16, sp<IBinder>> mServices;
};

// The device's vendor-binder service-manager daemon.
class RemoteServiceManager : public IServiceManager {
public:
    explicit RemoteServiceManager(sp<IBinder> manager) : mManager(std::move(manager)) {}
    sp<IBinder> getService(const String16& name) const override { return waitFor(*this, name); }
    sp<IBinder> checkService(const String16& name) const override {
        Parcel data, reply;
        data.writeString16(name);
        // A failed call and an unknown name both come back as null.
        if (mManager->transact(vndbinder::kCheck, data, &reply) != OK) return nullptr;
        return reply.readStrongBinder();
    }
    status_t addService(const String16& name, const sp<IBinder>& service) override {
        Parcel data, reply;
        data.writeString16(name);
        data.writeStrongBinder(service);
        status_t err = mManager->transact(vndbinder::kAdd, data, &reply);
        if (err != OK) return err;
        // Two results are involved: transact tells whether the call went through, the first reply
        // word what the daemon decided. A reply without that word gives BAD_VALUE, not success.
        int32_t result = 0;
        return reply.readInt32(&result) == OK ? result : BAD_VALUE;
    }
    std::vector<String16> listServices() override {
        std::vector<String16> names;
        Parcel data, reply;
        if (mManager->transact(vndbinder::kList, data, &reply) != OK) return names;
        int32_t n = 0;
        if (reply.readInt32(&n) != OK) return names;
        // The count is only an upper limit: the loop ends at the first string that can't be read,
        // keeping the names before it.
        for (int32_t i = 0; i < n; ++i) {
            String16 s;
            if (reply.readString16(&s) != OK) break;
            names.push_back(s);
        }
        return names;
    }

private:
    const sp<IBinder> mManager;
};

// Every call fails: the device has a hardware service manager but no vendor-binder one.
class AbsentServiceManager : public IServiceManager {
public:
    // Answers at once; polling would be pointless where no lookup can succeed.
    sp<IBinder> getService(const String16&) const override { return nullptr; }
    sp<IBinder> checkService(const String16&) const override { return nullptr; }
    status_t addService(const String16&, const sp<IBinder>&) override { return NO_INIT; }
    std::vector<String16> listServices() override { return {}; }
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
    static std::mutex lock;
    // On the heap and never freed, so threads still running at exit can use it.
    static sp<IServiceManager>* found = new sp<IServiceManager>();
    // Held through the search for the daemon as well, so callers arriving meanwhile wait and then
    // share the manager found.
    std::lock_guard<std::mutex> l(lock);
    if (*found != nullptr) return *found;
    if (!hwtransport::managerPresent()) {
        *found = new LocalServiceManager();
        return *found;
    }
    // The daemon may start a moment after the programs that use it.
    hwtransport::Binder manager;
    // Success alone is not enough, since the proxy below is built on the remote object.
    if (hwtransport::getService(vndbinder::kManagerDescriptor, vndbinder::kManagerInstance,
                                int64_t{5000}, &manager) != OK ||
        manager.remote == nullptr) {
        ALOGE("no vendor binder service manager on this device");
        // Asked again at the next call.
        return new AbsentServiceManager();
    }
    *found = new RemoteServiceManager(new BpBinder(manager.remote));
    return *found;
}

}  // namespace android
