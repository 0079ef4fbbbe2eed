// A small process for the transport tests: serves a test object under a name, or acts as a
// client that is killed while its call is in progress.

#include <hwtransport/ServiceManager.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "peer_protocol.h"

using namespace hwtransport;
using android::BAD_VALUE;
using android::OK;
using android::status_t;

namespace {

std::atomic<int> gLiveChildren{0};

struct Child : LocalObject {
    Child() { ++gLiveChildren; }
    ~Child() override { --gLiveChildren; }
    status_t onTransact(uint32_t, Payload&, Payload*, uint32_t) override { return OK; }
};

void putU32(Payload* p, uint32_t v) {
    size_t at = p->data.size();
    p->data.resize(at + 4);
    memcpy(p->data.data() + at, &v, 4);
}

class TestObject : public LocalObject {
  public:
    status_t onTransact(uint32_t code, Payload& data, Payload* reply, uint32_t flags) override {
        switch (code) {
            case peer::kEcho:
                reply->data = data.data;
                return OK;
            case peer::kRecord: {
                uint32_t v;
                if (data.data.size() != 4) return BAD_VALUE;
                memcpy(&v, data.data.data(), 4);
                std::lock_guard<std::mutex> lock(mLock);
                mRecorded.push_back(v);
                return OK;
            }
            case peer::kRecorded: {
                std::lock_guard<std::mutex> lock(mLock);
                for (uint32_t v : mRecorded) putU32(reply, v);
                return OK;
            }
            case peer::kBlock: {
                std::unique_lock<std::mutex> lock(mLock);
                mBlocked++;
                mCond.notify_all();
                mCond.wait(lock, [] { return false; });
                return OK;
            }
            case peer::kBlockedCount: {
                std::lock_guard<std::mutex> lock(mLock);
                putU32(reply, static_cast<uint32_t>(mBlocked));
                return OK;
            }
            case peer::kReadFd: {
                // The descriptor that came with the call is read here and its bytes sent back.
                if (data.fds.size() != 1) return BAD_VALUE;
                char buf[256];
                ssize_t n = pread(data.fds[0], buf, sizeof(buf), 0);
                if (n < 0) return BAD_VALUE;
                reply->data.assign(buf, buf + n);
                return OK;
            }
            case peer::kSendFd: {
                int p[2];
                if (pipe(p) != 0) return BAD_VALUE;
                static const char kText[] = "from the server";
                if (write(p[1], kText, sizeof(kText) - 1) < 0) return BAD_VALUE;
                close(p[1]);
                HandleObject h;
                h.numFds = 1;
                reply->handles.push_back(h);
                reply->fds.push_back(p[0]);
                reply->setOwnsFds(true);
                return OK;
            }
            case peer::kCallBack: {
                // Calls the caller's object while the caller waits for this call.
                if (data.binders.size() != 1 || !data.binders[0].remote) return BAD_VALUE;
                Payload req, rep;
                req.data = data.data;
                status_t err = data.binders[0].remote->transact(peer::kEcho, req, &rep);
                if (err != OK) return err;
                reply->data = rep.data;
                return OK;
            }
            case peer::kPid:
                putU32(reply, static_cast<uint32_t>(getpid()));
                return OK;
            case peer::kMakeChild:
                reply->binders.push_back(Binder{std::make_shared<Child>(), nullptr});
                return OK;
            case peer::kLiveChildren:
                putU32(reply, static_cast<uint32_t>(gLiveChildren.load()));
                return OK;
            case peer::kHold:
                // Keeps the objects it is given, so their owners see them held.
                for (auto& b : data.binders) {
                    std::lock_guard<std::mutex> lock(mLock);
                    mHeld.push_back(b);
                }
                return OK;
            case peer::kExit:
                _exit(3);
            default:
                (void)flags;
                return android::UNKNOWN_TRANSACTION;
        }
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    std::vector<uint32_t> mRecorded;
    std::vector<Binder> mHeld;
    int mBlocked = 0;
};

int serve(const char* descriptor, const char* instance, int threads) {
    configureThreadPool(threads, true);
    status_t err =
        addService(descriptor, instance, Binder{std::make_shared<TestObject>(), nullptr});
    if (err != OK) {
        fprintf(stderr, "test_peer: registration failed (%d)\n", err);
        return 2;
    }
    startThreadPool();
    joinThreadPool();
    return 1;
}

int blockOn(const char* descriptor, const char* instance) {
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote) return 2;
    // Holds an object of the server as well, which the server must let go of when we die.
    Payload mk, child;
    if (b.remote->transact(peer::kMakeChild, mk, &child) != OK) return 2;
    Payload data, reply;
    b.remote->transact(peer::kBlock, data, &reply);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[1], "serve") == 0) {
        return serve(argv[2], argv[3], argc >= 5 ? atoi(argv[4]) : 4);
    }
    if (argc >= 4 && strcmp(argv[1], "block") == 0) return blockOn(argv[2], argv[3]);
    fprintf(stderr, "usage: test_peer serve|block <descriptor> <instance> [threads]\n");
    return 64;
}
