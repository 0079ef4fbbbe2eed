/*
 * Stands in for the effect library: it keeps sessions, records client calls and answers them with
 * results a test has scripted. Client calls and test controls share one State under its lock.
 * Events take another path: fireRaw queues them, a single event thread takes them in order and
 * calls the callbacks without the lock, and counters tell waiting callers when their event is
 * through. When the library is unloaded, that thread is stopped before the sessions and records
 * are freed.
 */
#include <gef/gef.h>
#include <gef/gef_testing.h>
#include <standin/record.h>
#include <string.h>

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace {

struct Session {
    effect_uuid_t uuid;
    gef_event_callback_t cb = nullptr;
    void* cookie = nullptr;
};

// value holds the raw bytes of the event's struct; callbacks get a pointer into it that lives only
// until the event is done.
struct Event {
    uint32_t type;
    std::vector<uint8_t> value;
};

struct State {
    std::mutex lock;
    // Serves both directions, new events for the thread and deliveries for waiting callers, so it
    // is signalled with notify_all; notify_one could wake the wrong side.
    std::condition_variable changed;
    // Key and value are the same pointer. A client's handle is looked up here before it is
    // followed, so an unknown one is only compared and gives -22.
    std::map<Session*, Session*> sessions;
    std::list<gef_testing::Call> calls;
    std::map<std::string, int> results;
    std::map<uint32_t, std::vector<int32_t>> replies;
    bool failRegistration = false;
    int major = 1, minor = 0;
    std::list<Event> events;
    // fired numbers the events from 1 and delivered counts the finished ones. With one thread and
    // a first-in, first-out queue, delivered >= 3 means that event 3 is done.
    uint64_t fired = 0, delivered = 0;
    std::thread eventThread;
    bool stopping = false;
};

// The state sits in the library's own storage and is never destroyed by the C++ runtime, so a
// call that comes late during process exit still finds its lock; what it holds on the heap is
// given back when the library is unloaded (giveBackState).
State& state() {
    alignas(State) static unsigned char storage[sizeof(State)];
    static State* s = new (storage) State;
    return *s;
}

// A client opens the library for each effect and closes it with the effect: each unload ends the
// event thread and frees everything the library held.
__attribute__((destructor)) void giveBackState() {
    State& s = state();
    std::thread worker;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stopping = true;
        // Moved out so that the join happens without the lock: the thread needs the lock to see
        // stopping, and joining while holding it would never end.
        worker = std::move(s.eventThread);
        s.changed.notify_all();
    }
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();  // the process ends from an event callback
        } else {
            worker.join();
        }
    }
    std::lock_guard<std::mutex> hold(s.lock);
    // Containers that hold nothing on the heap once cleared.
    for (auto& [key, session] : s.sessions) delete session;
    s.sessions.clear();
    s.calls.clear();
    s.results.clear();
    s.replies.clear();
    s.events.clear();
}

int resultOf(State& s, const char* fn) {
    auto it = s.results.find(fn);
    return it == s.results.end() ? 0 : it->second;
}

// The caller holds the lock. cal and data may be null, which leaves those fields of the record
// zeroed or empty.
void record(State& s, const char* fn, gef_handle_t h, const gef_cal_info* cal, const void* data,
            uint32_t size) {
    gef_testing::Call c{fn, h, {}, {}};
    if (cal != nullptr) c.cal = *cal;
    if (data != nullptr) c.data.assign(static_cast<const uint8_t*>(data),
                                       static_cast<const uint8_t*>(data) + size);
    // Only the latest: a device runs for long, and nothing but a test reads them.
    standin::keepLatest(s.calls, std::move(c), gef_testing::kRecordedCalls);
}

void eventLoop() {
    State& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.changed.wait(hold, [&] { return !s.events.empty() || s.stopping; });
        // Stopping wins over queued events, which are then dropped undelivered.
        if (s.stopping) return;
        Event e = std::move(s.events.front());
        s.events.pop_front();
        // Sessions are copied because the map may change once the lock is released.
        std::vector<Session> targets;
        for (const auto& [key, session] : s.sessions) {
            if (session->cb != nullptr) targets.push_back(*session);
        }
        // Callbacks run unlocked because they may call back into the library, whose functions take
        // this same non-recursive lock.
        hold.unlock();
        for (const Session& t : targets) t.cb(t.cookie, e.type, e.value.data());
        hold.lock();
        // Counted after the callbacks return, and also when no session has one; otherwise a
        // waiting caller would never wake.
        ++s.delivered;
        s.changed.notify_all();
    }
}

bool known(State& s, gef_handle_t h) { return s.sessions.count(static_cast<Session*>(h)) != 0; }

}  // namespace

extern "C" {

gef_handle_t gef_register_session(effect_uuid_t uuid) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.failRegistration) {
        // A failed registration is still recorded, with a null session.
        record(s, "register", nullptr, nullptr, nullptr, 0);
        return nullptr;
    }
    auto* session = new Session{uuid};
    s.sessions[session] = session;
    record(s, "register", session, nullptr, &uuid, sizeof(uuid));
    return session;
}

int gef_deregister_session(gef_handle_t handle) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // Recorded before the handle is checked, so a test also sees calls with unknown handles;
    // enable, disable, set and get do the same.
    record(s, "deregister", handle, nullptr, nullptr, 0);
    auto it = s.sessions.find(static_cast<Session*>(handle));
    if (it == s.sessions.end()) return -22;
    delete it->second;
    s.sessions.erase(it);
    return 0;
}

int gef_enable_effect(gef_handle_t handle) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    record(s, "enable", handle, nullptr, nullptr, 0);
    // A scripted result applies only to a known session; an unknown one gives -22 whatever was
    // set.
    return known(s, handle) ? resultOf(s, "enable") : -22;
}

int gef_disable_effect(gef_handle_t handle) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    record(s, "disable", handle, nullptr, nullptr, 0);
    return known(s, handle) ? resultOf(s, "disable") : -22;
}

int gef_query_version(int* major, int* minor) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (major == nullptr || minor == nullptr) return -22;
    *major = s.major;
    *minor = s.minor;
    return 0;
}

int gef_register_callback(gef_handle_t handle, gef_event_callback_t cb, void* cookie) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.sessions.find(static_cast<Session*>(handle));
    if (it == s.sessions.end()) return -22;
    // Replaces the earlier callback; a null cb ends delivery to this session from the next event
    // on.
    it->second->cb = cb;
    it->second->cookie = cookie;
    return 0;
}

int gef_set_param_v1(gef_handle_t handle, gef_cal_info* cal, gef_param_data* data) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // Null data is accepted with size 0 and recorded as no bytes. Calls refused here are not
    // recorded.
    if (cal == nullptr || data == nullptr || (data->data == nullptr && data->size != 0)) return -22;
    record(s, "set", handle, cal, data->data, data->size);
    return known(s, handle) ? resultOf(s, "set") : -22;
}

int gef_get_param_v1(gef_handle_t handle, gef_cal_info* cal, gef_param_reply* reply) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (cal == nullptr || reply == nullptr || reply->data == nullptr || reply->size == nullptr) {
        return -22;
    }
    record(s, "get", handle, cal, nullptr, 0);
    if (!known(s, handle)) return -22;
    int rc = resultOf(s, "get");
    // A scripted failure returns before the reply or its size is touched.
    if (rc != 0) return rc;
    // The answer follows a 16-byte header, within the capacity the caller gave.
    std::vector<int32_t> values;
    auto it = s.replies.find(cal->param_id);
    if (it != s.replies.end()) values = it->second;
    uint32_t capacity = *reply->size;
    uint32_t bytes = static_cast<uint32_t>(values.size() * sizeof(int32_t));
    if (capacity < 16) return -22;
    // Cuts the answer to whole values: with capacity 30 and five values, 20 bytes exceed the 14
    // left, so 12 are copied and the size becomes 28. The 16 header bytes themselves are not
    // written.
    if (bytes > capacity - 16) bytes = (capacity - 16) / 4 * 4;
    if (bytes > 0) memcpy(static_cast<uint8_t*>(reply->data) + 16, values.data(), bytes);
    *reply->size = 16 + bytes;
    return 0;
}

// A test variant of the library is built without this entry point.
#ifndef GEF_WITHOUT_CACHE_STORE
int gef_store_cacheparam_v1(gef_handle_t handle, gef_cal_info* cal, gef_param_data* data) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (cal == nullptr || data == nullptr) return -22;
    record(s, "store", handle, cal, data->data, data->size);
    // Unlike set and get, this takes no scripted result: setResult for "store" has no effect.
    return known(s, handle) ? 0 : -22;
}
#endif

}  // extern "C"

namespace gef_testing {

// Leaves queued events and both counters alone, so a caller waiting for its event number still
// wakes.
void reset() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.calls.clear();
    s.results.clear();
    s.replies.clear();
    s.failRegistration = false;
    s.major = 1;
    s.minor = 0;
}

void failRegistration(bool fail) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.failRegistration = fail;
}

void setVersion(int major, int minor) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.major = major;
    s.minor = minor;
}

void setResult(const std::string& fn, int result) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.results[fn] = result;
}

void setParamReply(uint32_t paramId, std::vector<int32_t> values) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.replies[paramId] = std::move(values);
}

std::vector<Call> calls() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return {s.calls.begin(), s.calls.end()};
}

std::vector<Call> calls(const std::string& fn) {
    std::vector<Call> out;
    // calls() takes the lock and returns a copy; holding the lock here as well would deadlock.
    for (auto& c : calls()) {
        if (c.fn == fn) out.push_back(std::move(c));
    }
    return out;
}

int sessions() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return static_cast<int>(s.sessions.size());
}

// Starts the event thread with the first event. With wait it must not be called from an event
// callback: the event thread would wait for a delivery that only it can make.
void fireRaw(uint32_t event, std::vector<uint8_t> value, bool wait) {
    State& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    if (!s.eventThread.joinable() && !s.stopping) s.eventThread = std::thread(eventLoop);
    s.events.push_back({event, std::move(value)});
    uint64_t mine = ++s.fired;
    s.changed.notify_all();
    if (wait) s.changed.wait(hold, [&] { return s.delivered >= mine; });
}

void fireDevice(uint32_t device, uint32_t channelMask, uint32_t sampleRate, uint32_t acdbId,
                uint32_t appType, bool wait) {
    // Zeroed first, so the reserved bytes reach the callback as zeros.
    gef_device_event e{};
    e.device = device;
    e.channel_mask = channelMask;
    e.sample_rate = sampleRate;
    e.acdb_id = acdbId;
    e.app_type = appType;
    std::vector<uint8_t> bytes(sizeof(e));
    memcpy(bytes.data(), &e, sizeof(e));
    fireRaw(GEF_EVENT_DEVICE, std::move(bytes), wait);
}

void fireEffectSwitch(int32_t enabled, const effect_uuid_t& uuid, bool wait) {
    gef_effect_switch_event e{enabled, uuid};
    std::vector<uint8_t> bytes(sizeof(e));
    memcpy(bytes.data(), &e, sizeof(e));
    fireRaw(GEF_EVENT_EFFECT_SWITCH, std::move(bytes), wait);
}

void drain() {
    State& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    // Fixes the target at the time of the call, so events fired later do not prolong the wait.
    // Like a waiting fire, it must not run on the event thread.
    uint64_t upTo = s.fired;
    s.changed.wait(hold, [&] { return s.delivered >= upTo; });
}

}  // namespace gef_testing
