// A service program of the machinery test package for the process tests: it serves IShapesExt
// under an instance name, with calls that block, report what it saw, and hand out objects of
// its own; or, as a client, blocks in a call until it is killed.

#include <hidl/HidlTransportSupport.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/machinerytest/1.0/IListener.h>
#include <vendor/nuvex/hardware/machinerytestext/1.0/IShapesExt.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ::android::OK;
using ::android::sp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using namespace ::vendor::nuvex::hardware::machinerytest::V1_0;
using ::vendor::nuvex::hardware::machinerytestext::V1_0::IShapesExt;

std::atomic<int> gLiveObjects{0};

// An object of the service handed to a client; counted while it lives.
struct ServiceListener : IListener {
    ServiceListener() { ++gLiveObjects; }
    ~ServiceListener() override { --gLiveObjects; }
    Return<void> onEvent(int32_t) override { return Void(); }
    Return<bool> notify(const hidl_string&) override { return true; }
};

ssize_t bytesBehind(const native_handle_t* h) {
    if (h == nullptr) return 0;
    ssize_t total = 0;
    char buf[256];
    for (int i = 0; i < h->numFds; ++i) {
        ssize_t n = pread(h->data[i], buf, sizeof(buf), 0);
        if (n < 0) return -1;
        total += n;
    }
    return total;
}

struct Service : IShapesExt {
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int32_t> posted;
    int blocked = 0;
    uint64_t releases = 0;
    sp<IListener> listener;

    Return<void> post(int32_t value, const hidl_string&) override {
        std::lock_guard<std::mutex> l(lock);
        posted.push_back(value);
        return Void();
    }
    // Blocks until poke().
    Return<void> reset() override {
        std::unique_lock<std::mutex> l(lock);
        ++blocked;
        uint64_t seen = releases;
        cond.wait(l, [&] { return releases != seen; });
        --blocked;
        return Void();
    }
    Return<Level> level(Level in) override { return in == Level::LOW ? Level::HIGH : Level::LOW; }
    // Calls the client's object back while the client waits for this call.
    Return<bool> setListener(const sp<IListener>& l) override {
        {
            std::lock_guard<std::mutex> g(lock);
            listener = l;
        }
        if (l == nullptr) return false;
        Return<bool> heard = l->notify("listening");
        return heard.isOk() && static_cast<bool>(heard);
    }
    Return<void> describe(const Branch& branch, const hidl_array<uint8_t, 6>& address,
                          describe_cb cb) override {
        Branch echoed = branch;
        echoed.digest[0] = address[5];
        cb(echoed, static_cast<uint32_t>(branch.leaves.size()));
        return Void();
    }
    // The bytes behind every descriptor that came with the call, and the handles' integers.
    Return<int32_t> sendHandle(const hidl_handle& h, const Buffer& buffer) override {
        ssize_t a = bytesBehind(h.getNativeHandle());
        ssize_t b = bytesBehind(buffer.h.getNativeHandle());
        if (a < 0 || b < 0) return -1;
        int32_t ints = 0;
        if (h.getNativeHandle() != nullptr) ints += h->numInts;
        if (buffer.h.getNativeHandle() != nullptr) ints += buffer.h->numInts;
        return static_cast<int32_t>(a + b) * 100 + ints;
    }
    // The listener a client set, else a new object of this service.
    Return<void> getListener(getListener_cb cb) override {
        sp<IListener> l;
        {
            std::lock_guard<std::mutex> g(lock);
            l = listener;
        }
        if (l == nullptr) l = new ServiceListener();
        cb(l);
        return Void();
    }
    // What the service saw: "live=<objects> blocked=<calls> posted=<values>".
    Return<void> label(label_cb cb) override {
        std::string text;
        {
            std::lock_guard<std::mutex> l(lock);
            text = "live=" + std::to_string(gLiveObjects.load()) +
                   " blocked=" + std::to_string(blocked) + " posted=";
            for (size_t i = 0; i < posted.size(); ++i) {
                text += (i ? "," : "") + std::to_string(posted[i]);
            }
        }
        cb(text);
        return Void();
    }
    Return<void> mixed(const Mixed& in, const hidl_vec<hidl_string>& words, mixed_cb cb) override {
        hidl_vec<hidl_string> reversed(words.size());
        for (size_t i = 0; i < words.size(); ++i) reversed[i] = words[words.size() - 1 - i];
        cb(in, reversed);
        return Void();
    }
    Return<Code> extra(Code code) override { return code; }
    // Lets every blocked reset() return.
    Return<void> poke() override {
        std::lock_guard<std::mutex> l(lock);
        ++releases;
        cond.notify_all();
        return Void();
    }
};

// A listener registered beside the service, so tests can reach a two-way call that takes a
// string with requests of their own making. Not counted among the objects handed out.
struct NamedListener : IListener {
    Return<void> onEvent(int32_t) override { return Void(); }
    Return<bool> notify(const hidl_string&) override { return true; }
};

int serve(const char* instance, int threads) {
    ::android::hardware::configureRpcThreadpool(threads, true);
    sp<Service> service = new Service();
    sp<IListener> named = new NamedListener();
    if (service->registerAsService(instance) != OK || named->registerAsService(instance) != OK) {
        fprintf(stderr, "hidl_test_service: %s not registered\n", instance);
        return 2;
    }
    ::android::hardware::joinRpcThreadpool();
    return 1;
}

int blockIn(const char* instance) {
    sp<IShapesExt> service = IShapesExt::getService(instance);
    if (service == nullptr) return 2;
    service->reset().isOk();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--block-in") == 0 && argc == 3) return blockIn(argv[2]);
    if (argc >= 2 && argv[1][0] != '-') return serve(argv[1], argc >= 3 ? atoi(argv[2]) : 4);
    fprintf(stderr, "usage: hidl_test_service <instance> [threads] | --block-in <instance>\n");
    return 64;
}
