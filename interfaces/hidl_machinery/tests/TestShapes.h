/*
 * Answers each call with a value worked out from its arguments or leaves a trace in a public
 * field, so a test can tell what arrived. Posted values first pass a gate that can hold the
 * calling thread, then land in lists guarded by the object's lock. The counters, the listener and
 * the label mode have no lock, so a test touches them only while no call is using them.
 */
#pragma once
// A test implementation of the test package's interfaces.

#include <vendor/nuvex/hardware/machinerytest/1.0/IListener.h>
#include <vendor/nuvex/hardware/machinerytest/1.0/IShapes.h>
#include <vendor/nuvex/hardware/machinerytestext/1.0/IShapesExt.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace machinerytest {

using ::android::sp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using namespace ::vendor::nuvex::hardware::machinerytest::V1_0;
using ::vendor::nuvex::hardware::machinerytestext::V1_0::IShapesExt;

// Lets a test hold a oneway call inside the implementation.
struct Gate {
    std::mutex lock;
    // One condition serves both directions, the entry and the release, so each side notifies all
    // waiters and waits on its own flag.
    std::condition_variable cond;
    // Never cleared again: after the first pass waitEntered returns at once.
    bool entered = false;
    bool open = true;

    // Marks the entry before waiting, so waitEntered wakes while the call is still held. The wait
    // gives up the mutex, which lets release take it.
    void passThrough() {
        std::unique_lock<std::mutex> l(lock);
        entered = true;
        cond.notify_all();
        cond.wait(l, [this] { return open; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> l(lock);
        cond.wait(l, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        cond.notify_all();
    }
};

struct TestListener : IListener {
    std::mutex lock;
    std::vector<std::string> texts;
    std::vector<int32_t> events;

    Return<void> onEvent(int32_t value) override {
        std::lock_guard<std::mutex> l(lock);
        events.push_back(value);
        return Void();
    }
    Return<bool> notify(const hidl_string& text) override {
        std::lock_guard<std::mutex> l(lock);
        texts.emplace_back(text);
        return true;
    }
};

// The enumerators carry the names expectAnswersExactlyOnce asks of its Mode.
enum class LabelMode { kOnce, kTwice, kNever };

// Implements the extension, so it serves IShapes too.
struct TestShapes : IShapesExt {
    // Guards posted and notes, which a passthrough queue fills from another thread.
    std::mutex lock;
    std::vector<int32_t> posted;
    std::vector<std::string> notes;
    int resets = 0;
    sp<IListener> listener;
    Gate gate;
    LabelMode labelMode = LabelMode::kOnce;
    int pokes = 0;

    Return<void> post(int32_t value, const hidl_string& note) override {
        // Passed before the lock is taken, so a held call does not block a test reading posted.
        gate.passThrough();
        std::lock_guard<std::mutex> l(lock);
        posted.push_back(value);
        notes.emplace_back(note);
        return Void();
    }
    Return<void> reset() override {
        ++resets;
        return Void();
    }
    Return<Level> level(Level in) override { return in == Level::LOW ? Level::HIGH : Level::LOW; }
    Return<bool> setListener(const sp<IListener>& l) override {
        listener = l;
        return l != nullptr;
    }
    Return<void> describe(const Branch& branch, const hidl_array<uint8_t, 6>& address,
                          describe_cb cb) override {
        Branch echoed = branch;
        // Mixes both arguments into one result: an address ending in 6 comes back as digest[0] ==
        // 6.
        echoed.digest[0] = address[5];
        cb(echoed, static_cast<uint32_t>(branch.leaves.size()));
        return Void();
    }
    Return<int32_t> sendHandle(const hidl_handle& h, const Buffer& buffer) override {
        int32_t total = 0;
        // A null handle adds nothing, and the descriptors are only counted, neither kept nor
        // closed.
        if (h.getNativeHandle() != nullptr) total += h->numFds + h->numInts;
        if (buffer.h.getNativeHandle() != nullptr) total += buffer.h->numFds + buffer.h->numInts;
        return total;
    }
    Return<void> getListener(getListener_cb cb) override {
        cb(listener);
        return Void();
    }
    Return<void> label(label_cb cb) override {
        if (labelMode != LabelMode::kNever) cb("shapes");
        if (labelMode == LabelMode::kTwice) cb("again");
        return Void();
    }
    Return<void> mixed(const Mixed& in, const hidl_vec<hidl_string>& words, mixed_cb cb) override {
        hidl_vec<hidl_string> reversed(words.size());
        // {"a", "bc"} becomes {"bc", "a"}; with no words the loop never computes an index.
        for (size_t i = 0; i < words.size(); ++i) reversed[i] = words[words.size() - 1 - i];
        cb(in, reversed);
        return Void();
    }
    Return<Code> extra(Code code) override { return code == Code::BAD ? Code::WORSE : code; }
    Return<void> poke() override {
        ++pokes;
        return Void();
    }
};

}  // namespace machinerytest
