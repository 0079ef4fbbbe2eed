#pragma once
// The device's registry of services, served as the root object of the manager's endpoint.

#include <hwtransport/ServiceManager.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hwservicemanager {

using android::status_t;
using hwtransport::Payload;
using hwtransport::RemoteObject;

class ServiceManager : public hwtransport::LocalObject {
  public:
    status_t onTransact(uint32_t code, Payload& data, Payload* reply, uint32_t flags) override;

  private:
    using Key = std::pair<std::string, std::string>;
    struct Entry {
        std::shared_ptr<RemoteObject> service;
        uint64_t deathId = 0;
    };
    struct Listener {
        Key key;
        std::shared_ptr<RemoteObject> listener;
        uint64_t deathId = 0;
    };
    struct Notice {
        std::shared_ptr<RemoteObject> listener;
        bool preexisting;
    };

    status_t add(Payload& data);
    status_t get(Payload& data, Payload* reply);
    status_t list(Payload* reply);
    status_t registerListener(Payload& data);
    status_t unregisterListener(Payload& data);
    void serviceDied(const Key& key, const std::weak_ptr<RemoteObject>& service);
    void listenerDied(const std::weak_ptr<RemoteObject>& listener);
    static void notify(const std::vector<Notice>& notices, const Key& key);

    std::mutex mLock;
    std::map<Key, Entry> mServices;
    std::vector<Listener> mListeners;
};

}  // namespace hwservicemanager
