// Calls the service manager over the transport to add, look up and list services and to listen for
// registrations. Requests are packed with DataWriter into a Payload, sent through callManager,
// which connects anew for each attempt, and replies are unpacked with DataReader. A lookup that
// may wait registers a Listener first, then looks the service up repeatedly and sleeps between
// tries on state shared with the listener's callback. Replies that do not parse come back as
// BAD_VALUE, while errors of the call itself are passed on unchanged.
#define LOG_TAG "hwtransport"

#include <hwtransport/ServiceManager.h>
#include <log/log.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hwtransport {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::NO_INIT;
using android::OK;

// Appends the value in the host's byte order. memcpy is used because the end of a byte vector need
// not be aligned for a uint32_t.
void DataWriter::putUint32(uint32_t v) {
    size_t at = mOut->size();
    mOut->resize(at + sizeof(v));
    memcpy(mOut->data() + at, &v, sizeof(v));
}

// Appends a length word, the bytes, then zeros up to a multiple of 4: a 5-character string takes 4
// + 5 + 3 = 12 bytes. The rounding is of the whole buffer, so it agrees with getString only while
// everything written before also ended on a multiple of 4.
void DataWriter::putString(const std::string& s) {
    putUint32(static_cast<uint32_t>(s.size()));
    mOut->insert(mOut->end(), s.begin(), s.end());
    mOut->resize((mOut->size() + 3) & ~size_t(3), 0);
}

bool DataReader::getUint32(uint32_t* v) {
    // mPos never passes the size, so the subtraction cannot wrap.
    if (mIn.size() - mPos < sizeof(*v)) return false;
    memcpy(v, mIn.data() + mPos, sizeof(*v));
    mPos += sizeof(*v);
    return true;
}

// Checks the length against maxLength and the padded length against the bytes left before copying.
// A failure after the length word leaves the position behind that word, so the caller should give
// up on the reader.
bool DataReader::getString(std::string* s, size_t maxLength) {
    uint32_t len;
    if (!getUint32(&len) || len > maxLength) return false;
    size_t padded = (size_t(len) + 3) & ~size_t(3);
    if (mIn.size() - mPos < padded) return false;
    s->assign(reinterpret_cast<const char*>(mIn.data() + mPos), len);
    mPos += padded;
    return true;
}

bool isValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > manager::kMaxName) return false;
    // The bytes are taken as unsigned so that those from 0x80 up pass; as negative chars they
    // would fall under the 0x20 test.
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

namespace {

class Listener : public LocalObject {
  public:
    Listener(NotificationCallback cb, bool inlineDelivery)
        : mCallback(std::move(cb)), mInline(inlineDelivery) {}

    // Unpacks a registration notice and hands it to the callback. The callback runs only when the
    // whole message parses with nothing left over.
    status_t onTransact(uint32_t code, Payload& data, Payload*, uint32_t) override {
        if (code != manager::kOnRegistration) return BAD_VALUE;
        DataReader r(data.data);
        std::string descriptor, instance;
        uint32_t preexisting;
        if (!r.getString(&descriptor) || !r.getString(&instance) || !r.getUint32(&preexisting) ||
            !r.atEnd()) {
            return BAD_VALUE;
        }
        mCallback(descriptor, instance, preexisting != 0);
        return OK;
    }
    bool runsOnReceiveThread() const override { return mInline; }

  private:
    NotificationCallback mCallback;
    bool mInline;
};

// Sends one request, connecting again and retrying once if the manager turns out to be dead. Any
// other result ends the loop at once, and a second DEAD_OBJECT is returned to the caller.
status_t callManager(uint32_t code, Payload& data, Payload* reply) {
    status_t err = NO_INIT;
    // A manager that went away since the last call may have been started again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<RemoteObject> mgr = connectManager();
        if (!mgr) return NO_INIT;
        err = mgr->transact(code, data, reply);
        if (err != DEAD_OBJECT) break;
    }
    return err;
}

// Asks once, without waiting. An unregistered service is not an error: the result is OK with a
// null Binder in *out.
status_t lookup(const std::string& descriptor, const std::string& instance, Binder* out) {
    Payload data, reply;
    DataWriter w(&data.data);
    w.putString(descriptor);
    w.putString(instance);
    if (status_t err = callManager(manager::kGet, data, &reply); err != OK) return err;
    DataReader r(reply.data);
    uint32_t found;
    // The found word must be 0 or 1 and equal the number of binders, which makes reading
    // binders[0] below valid.
    if (!r.getUint32(&found) || !r.atEnd() || found > 1 || reply.binders.size() != found) {
        return BAD_VALUE;
    }
    *out = found ? reply.binders[0] : Binder{};
    return OK;
}

status_t registerListener(const std::string& descriptor, const std::string& instance,
                          const std::shared_ptr<LocalObject>& listener) {
    Payload data, reply;
    DataWriter w(&data.data);
    w.putString(descriptor);
    w.putString(instance);
    data.binders.push_back(Binder{listener, nullptr});
    return callManager(manager::kRegisterForNotifications, data, &reply);
}

}  // namespace

status_t addService(const std::string& descriptor, const std::string& instance,
                    const Binder& service) {
    if (!isValidServiceName(descriptor) || !isValidServiceName(instance) || service.isNull()) {
        return BAD_VALUE;
    }
    Payload data, reply;
    DataWriter w(&data.data);
    w.putString(descriptor);
    w.putString(instance);
    data.binders.push_back(service);
    return callManager(manager::kAdd, data, &reply);
}

status_t getService(const std::string& descriptor, const std::string& instance, bool wait,
                    Binder* out) {
    return getService(descriptor, instance, wait ? int64_t(-1) : int64_t(0), out);
}

// A negative waitMs waits without limit, 0 looks once, and a positive value is a limit in
// milliseconds. Running out of time gives OK with *out null, so callers must check both.
status_t getService(const std::string& descriptor, const std::string& instance, int64_t waitMs,
                    Binder* out) {
    *out = Binder{};
    if (!isValidServiceName(descriptor) || !isValidServiceName(instance)) return BAD_VALUE;
    if (waitMs == 0) return lookup(descriptor, instance, out);

    // Listen first, then look: a registration between the two is not missed.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        uint64_t events = 0;
    };
    // Shared with the callback, so a notification that arrives after this function has returned
    // still finds the mutex and counter alive.
    auto state = std::make_shared<State>();
    auto listener = std::make_shared<Listener>(
        [state](const std::string&, const std::string&, bool) {
            std::lock_guard<std::mutex> lock(state->m);
            state->events++;
            state->cv.notify_all();
        },
        /*inlineDelivery=*/true);
    if (status_t err = registerListener(descriptor, instance, listener); err != OK) return err;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool forever = waitMs < 0;
    const auto deadline = start + std::chrono::milliseconds(forever ? 0 : waitMs);
    auto lastWarning = start;
    status_t err;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(state->m);
            // Noted before the lookup: a registration that arrives after it changes the counter,
            // and the wait below then ends at once.
            seen = state->events;
        }
        if ((err = lookup(descriptor, instance, out)) != OK || !out->isNull()) break;
        auto now = Clock::now();
        if (!forever && now >= deadline) break;
        // The notification needs this process's pool to arrive; without one, or with a
        // manager gone away, looking again now and then still finds the registration.
        auto until = now + std::chrono::seconds(isThreadPoolStarted() ? 1 : 0) +
                     std::chrono::milliseconds(isThreadPoolStarted() ? 0 : 50);
        // Cuts the last sleep to the time left. With waitMs 120 and no thread pool, lookups come
        // at about 0, 50, 100 and 120 ms, and the last one ends the loop.
        if (!forever && until > deadline) until = deadline;
        std::unique_lock<std::mutex> lock(state->m);
        state->cv.wait_until(lock, until, [&] { return state->events != seen; });
        now = Clock::now();
        // Logs only when no notification came, and at most once a second, even though the loop may
        // turn every 50 ms.
        if (state->events == seen && now - lastWarning >= std::chrono::seconds(1)) {
            lastWarning = now;
            ALOGI("Waited one second for %s/%s", descriptor.c_str(), instance.c_str());
        }
    }
    // Reached on success, error and timeout alike; its result is dropped so that err keeps the
    // outcome of the lookup.
    unregisterForNotifications(listener);
    return err;
}

status_t listServices(std::vector<ServiceInfo>* out) {
    out->clear();
    Payload data, reply;
    if (status_t err = callManager(manager::kList, data, &reply); err != OK) return err;
    DataReader r(reply.data);
    uint32_t count;
    // An entry takes at least 12 bytes, two length words and a pid, so a count beyond that bound
    // is refused before the loop.
    if (!r.getUint32(&count) || count > reply.data.size() / 12) return BAD_VALUE;
    for (uint32_t i = 0; i < count; ++i) {
        ServiceInfo info;
        uint32_t pid;
        if (!r.getString(&info.descriptor) || !r.getString(&info.instance) || !r.getUint32(&pid)) {
            return BAD_VALUE;
        }
        info.pid = static_cast<pid_t>(pid);
        out->push_back(std::move(info));
    }
    return r.atEnd() ? OK : BAD_VALUE;
}

// Unlike the other calls, this one accepts an empty instance. *listener is set only on success,
// and it is the object to pass to unregisterForNotifications later.
status_t registerForNotifications(const std::string& descriptor, const std::string& instance,
                                  NotificationCallback callback,
                                  std::shared_ptr<LocalObject>* listener) {
    if (!isValidServiceName(descriptor) || (!instance.empty() && !isValidServiceName(instance)) ||
        !callback) {
        return BAD_VALUE;
    }
    auto obj = std::make_shared<Listener>(std::move(callback), /*inlineDelivery=*/false);
    status_t err = registerListener(descriptor, instance, obj);
    if (err == OK && listener) *listener = obj;
    return err;
}

// The listener is identified by the object itself, so it must be the same one that was registered.
status_t unregisterForNotifications(const std::shared_ptr<LocalObject>& listener) {
    if (!listener) return BAD_VALUE;
    Payload data, reply;
    data.binders.push_back(Binder{listener, nullptr});
    return callManager(manager::kUnregisterForNotifications, data, &reply);
}

}  // namespace hwtransport
