#pragma once
// The device's service manager as its clients reach it: registration and lookup by descriptor
// and instance, the list of registrations, and notifications of registrations. The manager
// keeps a registration until the serving process dies or registers another object under the
// same names.

#include <hwtransport/Transport.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace hwtransport {

namespace manager {
enum Code : uint32_t {
    kAdd = 1,
    kGet = 2,
    kList = 3,
    kRegisterForNotifications = 4,
    kUnregisterForNotifications = 5,
};
// Sent oneway to a listener: descriptor, instance, preexisting flag.
enum ListenerCode : uint32_t { kOnRegistration = 1 };
constexpr size_t kMaxName = 1024;
}  // namespace manager

// Length-counted strings and 32-bit values in a payload's data, for the manager's messages.
class DataWriter {
  public:
    explicit DataWriter(std::vector<uint8_t>* out) : mOut(out) {}
    void putUint32(uint32_t v);
    void putString(const std::string& s);

  private:
    std::vector<uint8_t>* mOut;
};

class DataReader {
  public:
    explicit DataReader(const std::vector<uint8_t>& in) : mIn(in) {}
    bool getUint32(uint32_t* v);
    bool getString(std::string* s, size_t maxLength = manager::kMaxName);
    bool atEnd() const { return mPos == mIn.size(); }

  private:
    const std::vector<uint8_t>& mIn;
    size_t mPos = 0;
};

// A descriptor or instance name the manager accepts: not empty, at most kMaxName bytes, no
// control characters or blanks (the lister prints one registration per line).
bool isValidServiceName(const std::string& name);

struct ServiceInfo {
    std::string descriptor;
    std::string instance;
    pid_t pid = 0;
};

// NO_INIT when no manager runs for the current device root.
status_t addService(const std::string& descriptor, const std::string& instance,
                    const Binder& service);
// OK with a null *out when nothing is registered (wait false); with wait true, waits until a
// registration comes.
status_t getService(const std::string& descriptor, const std::string& instance, bool wait,
                    Binder* out);
// Waits at most waitMs for a registration that has not come yet (0: does not wait).
status_t getService(const std::string& descriptor, const std::string& instance, int64_t waitMs,
                    Binder* out);
status_t listServices(std::vector<ServiceInfo>* out);

using NotificationCallback = std::function<void(const std::string& descriptor,
                                                const std::string& instance, bool preexisting)>;
// The callback runs on the thread pool for each registration under the names (an empty instance
// stands for any), existing ones included with preexisting true. The object that receives the
// notifications is returned in *listener when asked, for unregisterForNotifications.
status_t registerForNotifications(const std::string& descriptor, const std::string& instance,
                                  NotificationCallback callback,
                                  std::shared_ptr<LocalObject>* listener = nullptr);
status_t unregisterForNotifications(const std::shared_ptr<LocalObject>& listener);

}  // namespace hwtransport
