// Feeds a live node what another process sends it: transactions and replies with references,
// descriptors and call chains, releases, references handed on, raw bytes and hang-ups, through
// the node's own receive path (its framing, the descriptor-count check, target lookup, calls
// back into waiting threads, oneway queues, budgets, references and the names they make up, the
// hello). The node serves objects of its own: the context object and the ones it hands out,
// which answer, call the peer back (through the transport, or through the runtime's proxies),
// keep what they are given, and watch deaths; one of them is the runtime's stub of a base
// interface, reached through the runtime's bridge.

#include <android/hidl/base/1.0/BpHwBase.h>
#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hwtransport/Transport.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "RemoteBinder.h"
#include "live_peer.h"

namespace {

using android::OK;
using android::sp;
using android::status_t;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hidl::base::V1_0::BpHwBase;
using android::hidl::base::V1_0::IBase;
using hwtransport::Binder;
using hwtransport::LocalObject;
using hwtransport::Payload;
using hwtransport::Pool;
using hwtransport::RemoteObject;

enum Code : uint32_t {
    kEcho,        // answers what it was given: data, references, descriptors
    kGive,        // answers one of the node's objects
    kCallBack,    // calls the first object of the peer it is given, and answers what it got
    kPost,        // calls it oneway, a few times, with data of a size it is told
    kHold,        // keeps what it is given until the input ends
    kDrop,        // lets go of what it kept
    kReplyNow,    // answers at once, then calls the peer back
    kBig,         // answers data of a size it is told
    kStatus,      // fails with the status it is told
    kWatch,       // watches the end of the objects it is given
    kRuntime,     // calls the peer's object through the runtime's proxy of a base interface
    kCallOneway,  // calls the peer's object oneway, passing on what it was given
    kCodes,
};

uint32_t u32(const std::vector<uint8_t>& data, size_t at) {
    uint32_t v = 0;
    if (data.size() >= at + 4) memcpy(&v, data.data() + at, 4);
    return v;
}

std::shared_ptr<RemoteObject> firstRemote(const Payload& data) {
    for (const Binder& b : data.binders) {
        if (b.remote) return b.remote;
    }
    return nullptr;
}

class Probe;

// What the node's objects keep of an input.
struct Kept {
    std::mutex lock;
    std::vector<Binder> held;
    std::vector<std::pair<std::shared_ptr<RemoteObject>, uint64_t>> watched;
};
Kept gKept;

// The objects the node serves, the context among them.
std::vector<std::shared_ptr<LocalObject>>& objects() {
    static auto* all = new std::vector<std::shared_ptr<LocalObject>>();
    return *all;
}

class Probe : public LocalObject {
  public:
    Probe(bool onReceiveThread, Pool pool) : mOnReceiveThread(onReceiveThread), mPool(pool) {}

    bool runsOnReceiveThread() const override { return mOnReceiveThread; }
    Pool pool() const override { return mPool; }

    status_t onTransact(uint32_t code, Payload& data, Payload* reply, uint32_t flags) override {
        if (code >= kCodes) return android::UNKNOWN_TRANSACTION;
        const bool blocks = code == kCallBack || code == kPost || code == kReplyNow ||
                            code == kRuntime || code == kCallOneway;
        // Served where it is read, it must not wait on anyone.
        if (mOnReceiveThread && blocks) return android::BAD_VALUE;
        switch (code) {
            case kEcho:
                reply->data = data.data;
                reply->binders = data.binders;
                reply->fds = data.takeFds();
                reply->setOwnsFds(true);
                for (size_t i = 0; i < reply->fds.size(); ++i) {
                    reply->handles.push_back({1, 0, 0, 0, 0});
                }
                return OK;
            case kGive: {
                const auto& all = objects();
                const size_t pick = data.data.empty() ? 0 : data.data[0];
                reply->binders.push_back(pick < all.size() ? Binder{all[pick], nullptr} : Binder{});
                return OK;
            }
            case kCallBack:
            case kReplyNow:
            case kCallOneway: {
                std::shared_ptr<RemoteObject> target = firstRemote(data);
                if (!target) return android::BAD_VALUE;
                if (code == kReplyNow) {
                    Payload early;
                    early.data = data.data;
                    hwtransport::replyNow(early);
                }
                Payload request, answer;
                request.data.assign(data.data.begin() + std::min<size_t>(4, data.data.size()),
                                    data.data.end());
                // What it was given goes on with the call: its own objects, and others'.
                request.binders = data.binders;
                const uint32_t flags = code == kCallOneway ? hwtransport::FLAG_ONEWAY : 0;
                status_t err = target->transact(u32(data.data, 0), request, &answer, flags);
                reply->data = answer.data;
                reply->data.resize(reply->data.size() + 4);
                memcpy(reply->data.data() + reply->data.size() - 4, &err, 4);
                reply->binders = answer.binders;
                return OK;
            }
            case kPost: {
                std::shared_ptr<RemoteObject> target = firstRemote(data);
                if (!target) return android::BAD_VALUE;
                const uint32_t times = 1 + u32(data.data, 0) % 8;
                const size_t size = (u32(data.data, 4) % 256) * 1024;
                uint32_t failed = 0;
                for (uint32_t i = 0; i < times; ++i) {
                    Payload post;
                    post.data.assign(size, static_cast<uint8_t>(i));
                    if (target->transact(2, post, nullptr, hwtransport::FLAG_ONEWAY) != OK) {
                        failed++;
                    }
                }
                reply->data.resize(4);
                memcpy(reply->data.data(), &failed, 4);
                return OK;
            }
            case kHold: {
                std::lock_guard<std::mutex> l(gKept.lock);
                for (const Binder& b : data.binders) {
                    if (gKept.held.size() < 16) gKept.held.push_back(b);
                }
                return OK;
            }
            case kDrop: {
                std::vector<Binder> dropped;
                std::lock_guard<std::mutex> l(gKept.lock);
                dropped.swap(gKept.held);
                return OK;
            }
            case kBig:
                reply->data.assign((u32(data.data, 0) % 1024) * 1024, 0x5a);
                return OK;
            case kStatus:
                return static_cast<status_t>(u32(data.data, 0));
            case kWatch: {
                std::lock_guard<std::mutex> l(gKept.lock);
                for (const Binder& b : data.binders) {
                    if (!b.remote || gKept.watched.size() >= 16) continue;
                    gKept.watched.emplace_back(b.remote, b.remote->addDeathObserver([] {}));
                }
                return OK;
            }
            case kRuntime:
                return callThroughRuntime(data);
        }
        return android::UNKNOWN_TRANSACTION;
    }

  private:
    // The runtime's proxy of the peer's object, called as a base interface: the runtime reads
    // what the peer answers.
    static status_t callThroughRuntime(Payload& data) {
        std::shared_ptr<RemoteObject> target = firstRemote(data);
        if (!target) return android::BAD_VALUE;
        sp<android::hardware::IBinder> binder =
            android::hardware::details::fromTransport(Binder{nullptr, target});
        if (binder == nullptr) return android::BAD_VALUE;
        sp<IBase> base = new BpHwBase(binder);
        size_t sum = 0;
        auto touch = [&](const hidl_string& s) {
            for (size_t i = 0; i <= s.size(); ++i) sum += static_cast<uint8_t>(s.c_str()[i]);
        };
        android::hardware::Return<void> ret;
        switch (data.data.empty() ? 0 : data.data[0] % 6) {
            case 0:
                ret = base->interfaceChain([&](const hidl_vec<hidl_string>& chain) {
                    for (const auto& d : chain) touch(d);
                });
                break;
            case 1:
                ret = base->interfaceDescriptor([&](const hidl_string& d) { touch(d); });
                break;
            case 2:
                ret = base->getHashChain([&](const auto& chain) {
                    for (const auto& h : chain) sum += h[0] + h[31];
                });
                break;
            case 3:
                ret = base->getDebugInfo([&](const auto& info) { sum += info.pid; });
                break;
            case 4:
                ret = base->ping();
                break;
            case 5:
                ret = base->notifySyspropsChanged();
                break;
        }
        (void)sum;
        return ret.isOk() ? OK : android::FAILED_TRANSACTION;
    }

    const bool mOnReceiveThread;
    const Pool mPool;
};

class NodeHooks : public livepeer::Hooks {
  public:
    // Raw bytes, a base interface's token and bytes (what the runtime's stub reads first), or
    // 32-bit values (what the node's objects read).
    std::vector<uint8_t> data(livepeer::Input& in) override {
        const uint8_t shape = in.u8();
        std::vector<uint8_t> out;
        switch (shape % 4) {
            case 0:
                return in.bytes(shape / 4);
            case 1: {
                livepeer::putU32(&out, static_cast<uint32_t>(strlen(IBase::descriptor)));
                out.insert(out.end(), IBase::descriptor,
                           IBase::descriptor + strlen(IBase::descriptor) + 1);
                out.resize((out.size() + 3) & ~size_t(3), 0);
                std::vector<uint8_t> rest = in.bytes(shape / 8);
                out.insert(out.end(), rest.begin(), rest.end());
                return out;
            }
            case 2:
                for (size_t n = 1 + shape / 64; n > 0; --n) livepeer::putU32(&out, in.u8());
                return out;
            default:
                for (size_t n = 1 + shape / 64; n > 0; --n) livepeer::putU32(&out, in.u32());
                return out;
        }
    }

    // The node's objects' codes, and the base interface's.
    uint32_t code(livepeer::Input& in) override {
        const uint8_t c = in.u8();
        if (c < 0xc0) return c % kCodes;
        if (c < 0xf0) return 0x0f000001 + c % 10;
        return in.u32();
    }

    void reset() override {
        std::vector<Binder> dropped;
        std::vector<std::pair<std::shared_ptr<RemoteObject>, uint64_t>> watched;
        {
            std::lock_guard<std::mutex> l(gKept.lock);
            dropped.swap(gKept.held);
            watched.swap(gKept.watched);
        }
        for (auto& [object, id] : watched) object->removeDeathObserver(id);
    }
};

NodeHooks gHooks;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto context = std::make_shared<Probe>(false, Pool::kHwbinder);
    auto& all = objects();
    all.push_back(context);
    all.push_back(std::make_shared<Probe>(false, Pool::kHwbinder));
    all.push_back(std::make_shared<Probe>(true, Pool::kHwbinder));
    all.push_back(std::make_shared<Probe>(false, Pool::kVndbinder));
    // The runtime's stub of a base interface, as other processes reach it.
    Binder stub;
    if (android::hardware::details::toTransport(
            android::hardware::getOrCreateCachedBinder(new IBase()), &stub) != OK ||
        !stub.local) {
        abort();
    }
    all.push_back(stub.local);
    livepeer::setUp(context, /*managerAddress=*/false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    livepeer::run(data, size, gHooks);
    return 0;
}
