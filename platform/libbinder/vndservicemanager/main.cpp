// The vendor binder's service manager of a simulated device: services by name, kept until the
// serving process dies or adds another object under the same name. It is reached through the
// device's hardware service manager, where it registers itself.

#define LOG_TAG "vndservicemanager"

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <hwtransport/ServiceManager.h>
#include <hwtransport/Transport.h>
#include <log/log.h>

#include <map>
#include <mutex>

#include "../src/Transport.h"

namespace {

using namespace android;

// Check, add and list requests share one map with the death notices, and each access to it holds
// mLock, since requests and notices may arrive on different threads.
class Manager : public BBinder {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t) override {
        String16 name;
        switch (code) {
            case vndbinder::kCheck: {
                // An unreadable name fails the transaction itself, while a refused add below
                // succeeds as a transaction and carries BAD_VALUE in its reply.
                if (data.readString16(&name) != OK) return BAD_VALUE;
                std::lock_guard<std::mutex> l(mLock);
                auto it = mServices.find(name);
                // An unknown name is answered with a null binder, not with an error status.
                return reply->writeStrongBinder(it == mServices.end() ? nullptr : it->second);
            }
            case vndbinder::kAdd: {
                sp<IBinder> service;
                // The length counts UTF-16 units: 1 to 127 are accepted, so an empty name or one
                // of 128 units is refused before the map is touched.
                if (data.readString16(&name) != OK || data.readStrongBinder(&service) != OK ||
                    name.size() == 0 || name.size() > 127) {
                    return reply->writeInt32(BAD_VALUE);
                }
                {
                    // This scope ends before linkToDeath, because binderDied takes the same mutex.
                    // The entry is stored first, so a death reported right after linking finds
                    // something to erase.
                    std::lock_guard<std::mutex> l(mLock);
                    // Assignment replaces an earlier service under this name. The recipient linked
                    // for that earlier service remains, but its pointer no longer matches the
                    // entry.
                    mServices[name] = service;
                }
                // The recipient gets a weak pointer, so a registration does not by itself keep the
                // manager alive.
                wp<Manager> self(this);
                service->linkToDeath(new Forget(self, name, service));
                ALOGI("add '%s'", String8(name).c_str());
                return reply->writeInt32(OK);
            }
            case vndbinder::kList: {
                // The lock spans the count and the names, so the count written first equals the
                // number of names that follow, in map order.
                std::lock_guard<std::mutex> l(mLock);
                reply->writeInt32(static_cast<int32_t>(mServices.size()));
                for (const auto& [n, b] : mServices) reply->writeString16(n);
                return OK;
            }
            default:
                return UNKNOWN_TRANSACTION;
        }
    }

private:
    // Drops a registration when its process dies, unless the name was taken over since.
    class Forget : public IBinder::DeathRecipient {
    public:
        Forget(wp<Manager> manager, String16 name, const sp<IBinder>& service)
            : mManager(std::move(manager)), mName(std::move(name)), mService(service.get()) {}
        void binderDied(const wp<IBinder>&) override {
            sp<Manager> m = mManager.promote();
            if (m == nullptr) return;
            std::lock_guard<std::mutex> l(m->mLock);
            auto it = m->mServices.find(mName);
            // If A registered a name and B then took it over, A's death finds B's pointer here and
            // leaves the entry alone.
            if (it != m->mServices.end() && it->second.get() == mService) {
                ALOGI("'%s' died", String8(mName).c_str());
                m->mServices.erase(it);
            }
        }

    private:
        wp<Manager> mManager;
        String16 mName;
        // Used only for comparing identity, never dereferenced, and it holds no reference to the
        // service.
        const IBinder* mService;
    };

    std::mutex mLock;
    std::map<String16, sp<IBinder>> mServices;
};

}  // namespace

int main() {
    sp<Manager> manager = new Manager();
    // The pool is configured before registration makes the manager reachable.
    hwtransport::configureThreadPool(4, true);
    status_t err = hwtransport::addService(vndbinder::kManagerDescriptor,
                                           vndbinder::kManagerInstance,
                                           vndbinder::toTransport(manager));
    if (err != OK) {
        ALOGE("cannot register with the hardware service manager: %d", err);
        return 1;
    }
    hwtransport::joinThreadPool();
    return 0;
}
