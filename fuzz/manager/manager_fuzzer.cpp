// Feeds the service manager what another process sends it, through a live node that serves the
// manager as its object, the way the device's manager does: registrations, lookups, lists and
// listeners, their names checked, and the notifications the manager sends the peer's listeners.
// The same peer also plays the device's manager for this process's own calls (the transport's
// client and the runtime's), so that what it answers reaches their readers: lookups, lists,
// registrations, listeners and the notifications sent to them, and calls on what a lookup found.

#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hidl/ServiceManagement.h>
#include <hwtransport/ServiceManager.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "RemoteBinder.h"
#include "ServiceManager.h"
#include "live_peer.h"

namespace {

using android::OK;
using android::sp;
using android::status_t;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hardware::Return;
using android::hidl::base::V1_0::IBase;
using android::hidl::manager::V1_0::IServiceNotification;
using hwtransport::Binder;
using hwtransport::LocalObject;
using hwtransport::Payload;

// Names as callers give them: well formed, empty, blank, with control characters, too long.
const std::string& nameFor(uint8_t b) {
    static const std::vector<std::string> names = {
        "android.hidl.base@1.0::IBase",
        "vendor.nuvex.test@1.0::IPeer",
        "default",
        "other",
        "",
        "two words",
        "tab\there",
        std::string(hwtransport::manager::kMaxName, 'n'),
        std::string(hwtransport::manager::kMaxName + 1, 'n'),
    };
    return names[b % names.size()];
}

size_t touch(const std::string& s) {
    size_t sum = 0;
    for (unsigned char c : s) sum += c;
    return sum;
}

// An object of this process handed to the manager.
class Served : public LocalObject {
  public:
    status_t onTransact(uint32_t, Payload& data, Payload* reply, uint32_t) override {
        reply->data = data.data;
        return OK;
    }
};

class Notification : public IServiceNotification {
  public:
    Return<void> onRegistration(const hidl_string& fqName, const hidl_string& name,
                                bool preexisting) override {
        (void)(touch(fqName) + touch(name) + preexisting);
        return android::hardware::Void();
    }
};

// What this process's calls keep until the input ends.
struct Kept {
    std::mutex lock;
    std::vector<std::shared_ptr<LocalObject>> listeners;
};
Kept gKept;

class ManagerHooks : public livepeer::Hooks {
  public:
    // The manager's messages are names and values; sometimes anything.
    std::vector<uint8_t> data(livepeer::Input& in) override {
        const uint8_t shape = in.u8();
        if (shape >= 0xf0) return in.bytes(in.u8());
        std::vector<uint8_t> out;
        for (size_t n = shape % 5; n > 0; --n) {
            const uint8_t item = in.u8();
            if (item < 0x80) {
                livepeer::putString(&out, nameFor(item));
            } else if (item < 0xc0) {
                livepeer::putU32(&out, item & 3);
            } else if (item < 0xe0) {
                livepeer::putU32(&out, in.u32());
            } else {
                const std::vector<uint8_t> raw = in.bytes(item & 0x1f);
                livepeer::putString(&out, std::string(raw.begin(), raw.end()));
            }
        }
        return out;
    }

    // The manager's codes, one past them, or any.
    uint32_t code(livepeer::Input& in) override {
        const uint8_t c = in.u8();
        return c < 0xf0 ? 1 + c % 6 : in.u32();
    }

    void client(livepeer::Input& in, livepeer::Script& script) override {
        const uint8_t kind = in.u8();
        const std::string descriptor = nameFor(in.u8()), instance = nameFor(in.u8());
        script.startClient([=] { call(kind, descriptor, instance); });
    }

    void reset() override {
        std::vector<std::shared_ptr<LocalObject>> listeners;
        std::lock_guard<std::mutex> l(gKept.lock);
        listeners.swap(gKept.listeners);
    }

  private:
    static void call(uint8_t kind, const std::string& descriptor, const std::string& instance) {
        using namespace hwtransport;
        switch (kind % 9) {
            case 0: {
                Binder found;
                getService(descriptor, instance, false, &found);
                break;
            }
            case 1: {
                std::vector<ServiceInfo> all;
                if (listServices(&all) == OK) {
                    for (const ServiceInfo& s : all) touch(s.descriptor + s.instance);
                }
                break;
            }
            case 2: {
                std::shared_ptr<LocalObject> listener;
                registerForNotifications(
                    descriptor, instance,
                    [](const std::string& d, const std::string& i, bool) { touch(d + i); },
                    &listener);
                std::lock_guard<std::mutex> l(gKept.lock);
                if (listener && gKept.listeners.size() < 4) gKept.listeners.push_back(listener);
                break;
            }
            case 3: {
                std::shared_ptr<LocalObject> listener;
                {
                    std::lock_guard<std::mutex> l(gKept.lock);
                    if (!gKept.listeners.empty()) listener = gKept.listeners.back();
                }
                unregisterForNotifications(listener ? listener : std::make_shared<Served>());
                break;
            }
            case 4:
                addService(descriptor, instance, Binder{std::make_shared<Served>(), nullptr});
                break;
            case 5: {
                // The runtime's lookup, and a call on what it found.
                Return<sp<IBase>> got =
                    android::hardware::defaultServiceManager()->get(descriptor, instance);
                sp<IBase> found = got.isOk() ? static_cast<sp<IBase>>(got) : nullptr;
                if (found != nullptr && found->isRemote()) {
                    found
                        ->interfaceChain([](const hidl_vec<hidl_string>& chain) {
                            for (const auto& d : chain) touch(d);
                        })
                        .isOk();
                }
                break;
            }
            case 6:
                android::hardware::defaultServiceManager()->add(instance, new IBase()).isOk();
                break;
            case 7:
                android::hardware::defaultServiceManager()
                    ->registerForNotifications(descriptor, instance, new Notification())
                    .isOk();
                break;
            case 8:
                android::hardware::details::getRemoteService(descriptor, instance, 0);
                break;
        }
    }
};

ManagerHooks gHooks;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // With its sender, as the device runs it: what the peer registers for is posted to it.
    auto manager = std::make_shared<hwservicemanager::ServiceManager>();
    if (!manager->start()) abort();
    livepeer::setUp(manager, /*managerAddress=*/true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    livepeer::run(data, size, gHooks);
    return 0;
}
