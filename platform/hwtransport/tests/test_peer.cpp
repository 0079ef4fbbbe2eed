// A small process for the transport tests: serves a test object under a name, acts as a client
// that is killed while its call is in progress or that leaves right after its last call, or
// plays a hostile local process: one that floods an endpoint with connections, takes the names
// of endpoints, makes up names of other processes, or serves at the manager's address as another
// user; or answers a call and calls back into its caller in one write, on sockets of its own; or
// calls with a gate its thread may be held at; or keeps the processors busy. Its endpoint's start
// may be stopped, or made to fail, after the bind.

#include <device/test_support.h>
#include <dirent.h>
#include <dlfcn.h>
#include <grp.h>
#include <hwtransport/ServiceManager.h>
#include <hwtransport/testing/HangUp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_protocol.h"
#include "raw_peer.h"

using namespace hwtransport;
using android::BAD_VALUE;
using android::OK;
using android::status_t;

namespace {

std::atomic<int> gLiveChildren{0};
std::atomic<int> gDeaths{0};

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

// Hangs up on the manager while this process runs on, and tells how many sockets it shut down.
void hangUpOnManager() {
    bool gone = false;
    const int shut = hwtransport_testing::hangUpOnManager(&gone);
    if (shut < 0) {
        fprintf(stderr, "no manager to hang up on\n");
        return;
    }
    fprintf(stderr, "hung up %d%s\n", shut, gone ? "" : ", still connected");
}

// The set of one signal.
sigset_t only(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

// The signals the test sends to let a program go on (SIGUSR1) or to make it hang up on the manager
// (SIGUSR2), blocked as the program starts: every thread it makes inherits the mask, so each of
// them leaves the signals to the one thread that waits for them, and none is ended by one.
void blockTestSignals() {
    sigset_t set = only(SIGUSR1);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// From now on SIGUSR2 makes this process hang up on the manager.
void hangUpOnSignal() {
    const sigset_t set = only(SIGUSR2);
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) hangUpOnManager();
        }
    }).detach();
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
            case peer::kRecordBack: {
                uint32_t n;
                if (data.binders.size() != 1 || !data.binders[0].remote || data.data.size() != 4) {
                    return BAD_VALUE;
                }
                memcpy(&n, data.data.data(), 4);
                for (uint32_t i = 0; i < n; ++i) {
                    Payload p;
                    putU32(&p, i);
                    status_t err =
                        data.binders[0].remote->transact(peer::kRecord, p, nullptr, FLAG_ONEWAY);
                    if (err != OK) return err;
                }
                return OK;
            }
            case peer::kRelay: {
                putU32(reply, static_cast<uint32_t>(getpid()));
                if (data.binders.empty()) return OK;
                if (!data.binders[0].remote) return BAD_VALUE;
                Payload next, answer;
                next.binders.assign(data.binders.begin() + 1, data.binders.end());
                status_t err = data.binders[0].remote->transact(peer::kRelay, next, &answer);
                if (err != OK) return err;
                reply->data.insert(reply->data.end(), answer.data.begin(), answer.data.end());
                return OK;
            }
            case peer::kWatch: {
                if (data.binders.size() != 1 || !data.binders[0].remote) return BAD_VALUE;
                data.binders[0].remote->addDeathObserver([] { ++gDeaths; });
                std::lock_guard<std::mutex> lock(mLock);
                mHeld.push_back(data.binders[0]);
                return OK;
            }
            case peer::kDeaths:
                putU32(reply, static_cast<uint32_t>(gDeaths.load()));
                return OK;
            case peer::kPeerRecords:
                putU32(reply, static_cast<uint32_t>(peerRecords()));
                return OK;
            case peer::kPost: {
                uint32_t n;
                if (data.data.size() != 4) return BAD_VALUE;
                memcpy(&n, data.data.data(), 4);
                std::vector<Binder> held;
                {
                    std::lock_guard<std::mutex> lock(mLock);
                    held = mHeld;
                }
                uint32_t failed = 0;
                for (auto& b : held) {
                    for (uint32_t i = 0; b.remote && i < n; ++i) {
                        Payload p;
                        putU32(&p, i);
                        failed += b.remote->transact(peer::kRecord, p, nullptr, FLAG_ONEWAY) != OK;
                    }
                }
                putU32(reply, failed);
                return OK;
            }
            case peer::kBig:
                reply->data.assign(peer::kBigReply, 'b');
                return OK;
            case peer::kExit:
                _exit(3);
            default:
                (void)flags;
                return android::UNKNOWN_TRANSACTION;
        }
    }

    size_t recordedCount() {
        std::lock_guard<std::mutex> lock(mLock);
        return mRecorded.size();
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    std::vector<uint32_t> mRecorded;
    std::vector<Binder> mHeld;
    int mBlocked = 0;
};

// With one thread, the pool is the thread that joins it alone, as a service's usually is. It
// hangs up on the manager at SIGUSR2, and serves on.
int serve(const char* descriptor, const char* instance, int threads) {
    hangUpOnSignal();
    configureThreadPool(threads, true);
    status_t err =
        addService(descriptor, instance, Binder{std::make_shared<TestObject>(), nullptr});
    if (err != OK) {
        fprintf(stderr, "test_peer: registration failed (%d)\n", err);
        return 2;
    }
    if (threads > 1) startThreadPool();
    joinThreadPool();
    return 1;
}

// One call as any other client makes it: exits 0 when it is answered.
int callOnce(const char* descriptor, const char* instance) {
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote) return 2;
    Payload data, reply;
    putU32(&data, 77);
    if (b.remote->transact(peer::kEcho, data, &reply) != OK || reply.data != data.data) return 3;
    return 0;
}

// One call, then it stays until it is killed.
int callAndStay(const char* descriptor, const char* instance) {
    if (int err = callOnce(descriptor, instance); err != 0) return err;
    fprintf(stderr, "called\n");
    for (;;) pause();
}

// Looks the server up and leaves without calling it: the server hears of this process only
// from the manager, which hands it the reference.
int lookOnce(const char* descriptor, const char* instance) {
    Binder b;
    return getService(descriptor, instance, true, &b) == OK && b.remote ? 0 : 2;
}

// Hands the server an object of its own, which the server calls while this thread waits for
// its reply; this process serves no pool. Exits 0 when the reply holds the object's answer.
int callBack(const char* descriptor, const char* instance) {
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote) return 2;
    Payload data, reply;
    data.data = {'h', 'i'};
    data.binders.push_back(Binder{std::make_shared<TestObject>(), nullptr});
    if (b.remote->transact(peer::kCallBack, data, &reply) != OK) return 3;
    return reply.data == data.data && !isThreadPoolStarted() ? 0 : 4;
}

// Hands the server an object of its own to watch, stops until the test lets it go on, and
// leaves: the release of its reference to the server and its close come together.
int watchAndLeave(const char* descriptor, const char* instance) {
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote) return 2;
    Payload data, reply;
    data.binders.push_back(Binder{std::make_shared<Child>(), nullptr});
    if (b.remote->transact(peer::kWatch, data, &reply) != OK) return 3;
    raise(SIGSTOP);
    return 0;
}

// Another user, when this process may become one: the test's own user otherwise.
bool becomeNobody() {
    constexpr uid_t kNobody = 65534;
    if (getuid() != 0) return false;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// Opens up to count connections to the endpoint of pid, introduces each and says nothing more;
// no answer is waited for. A connection the endpoint has no room for is tried again for a while.
int flood(pid_t pid, int count) {
    const Address endpoint = raw::endpointOf(pid);
    int opened = 0;
    for (int i = 0; i < count; ++i) {
        // A full endpoint makes the connect fail at once instead of waiting.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int connected = -1;
        for (int attempt = 0; attempt < 1000 && connected != 0; ++attempt) {
            connected =
                connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.addr), endpoint.len);
            if (connected != 0 && errno != EAGAIN) break;
            if (connected != 0) usleep(1000);
        }
        int channel[2];
        if (connected != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
            close(fd);
            continue;
        }
        if (raw::sendWithFd(fd, raw::hello(7000 + static_cast<uint64_t>(i)), channel[1])) ++opened;
        close(channel[1]);
    }
    fprintf(stderr, "connected %d\n", opened);
    for (;;) pause();
}

// Tries to take the manager's endpoint name and those of the pids [first, first + count) before
// their processes come, and tells how many it holds.
int squat(pid_t first, int count) {
    becomeNobody();
    std::vector<int> held;
    auto take = [&](const Address& a) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 &&
            listen(fd, 1) == 0) {
            held.push_back(fd);
        } else {
            close(fd);
        }
    };
    Address a;
    if (managerAddress(&a)) take(a);
    for (pid_t pid = first; pid < first + count; ++pid) {
        if (endpointAddress(pid, 0, &a)) take(a);
    }
    fprintf(stderr, "squatting %zu\n", held.size());
    for (;;) pause();
}

// Serves at the manager's address as another user, telling of every call it takes.
class Impostor : public LocalObject {
  public:
    status_t onTransact(uint32_t code, Payload&, Payload*, uint32_t) override {
        fprintf(stderr, "impostor took call %u\n", code);
        return OK;
    }
};

int impostor() {
    if (!becomeNobody()) {
        fprintf(stderr, "cannot become another user\n");
        return 2;
    }
    setContextObject(std::make_shared<Impostor>());
    configureThreadPool(1, true);
    if (publishManager() != OK) {
        fprintf(stderr, "cannot serve at the manager's address\n");
        return 2;
    }
    fprintf(stderr, "serving as uid %d\n", static_cast<int>(getuid()));
    joinThreadPool();
    return 1;
}

// Commits the fault the sanitizer of this build reports.
int fault() {
#if defined(__SANITIZE_ADDRESS__)
    volatile char* p = new char[8];
    delete[] p;
    return p[3];
#elif defined(__SANITIZE_THREAD__)
    static int shared = 0;
    std::thread([] { shared = 1; }).detach();
    usleep(100 * 1000);
    shared = 2;
    usleep(100 * 1000);
    return shared == 2 ? 0 : 1;
#else
    fprintf(stderr, "no sanitizer in this build\n");
    return 0;
#endif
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

// Counts the kRecord calls it is sent and checks that each batch comes in order.
class Recorder : public LocalObject {
  public:
    status_t onTransact(uint32_t code, Payload& data, Payload*, uint32_t) override {
        uint32_t v;
        if (code != peer::kRecord || data.data.size() != 4) return BAD_VALUE;
        memcpy(&v, data.data.data(), 4);
        std::lock_guard<std::mutex> lock(mLock);
        if (v != mNext) mOutOfOrder = true;
        mNext = v + 1 == mBatch ? 0 : v + 1;
        mCount++;
        mArrived.notify_all();
        return OK;
    }
    explicit Recorder(uint32_t batch) : mBatch(batch) {}
    // Waits, within a generous bound, until count calls came.
    bool has(uint32_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mArrived.wait_for(lock, std::chrono::seconds(30), [&] { return mCount >= count; });
    }
    bool inOrder() {
        std::lock_guard<std::mutex> lock(mLock);
        return !mOutOfOrder;
    }

  private:
    const uint32_t mBatch;
    std::mutex mLock;
    std::condition_variable mArrived;
    uint32_t mNext = 0;
    uint32_t mCount = 0;
    bool mOutOfOrder = false;
};

// A client whose own pool serves: several threads call the server, which calls each of them
// back (oneway) on the connection their replies come on, before it replies. Every call back
// must reach this process's pool, in order; exits 0 when they all did.
int callsBack(const char* descriptor, const char* instance, int rounds) {
    constexpr int kThreads = 3;
    constexpr uint32_t kBatch = 20;
    configureThreadPool(2, false);
    startThreadPool();
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote) return 2;
    std::vector<std::shared_ptr<Recorder>> recorders;
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (int t = 0; t < kThreads; ++t) {
        auto recorder = std::make_shared<Recorder>(kBatch);
        recorders.push_back(recorder);
        threads.emplace_back([&, recorder] {
            for (int r = 0; r < rounds; ++r) {
                Payload data, reply;
                putU32(&data, kBatch);
                data.binders.push_back(Binder{recorder, nullptr});
                if (b.remote->transact(peer::kRecordBack, data, &reply) != OK) failed = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    if (failed) return 3;
    // The calls back were sent before the replies; the pool may still be serving them.
    for (auto& r : recorders) {
        if (!r->has(kBatch * rounds)) return 4;
        if (!r->inOrder()) return 5;
    }
    return 0;
}

using SteadyClock = std::chrono::steady_clock;

long msSince(SteadyClock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

bool echoes(const std::shared_ptr<RemoteObject>& remote) {
    Payload data, reply;
    putU32(&data, 91);
    return remote->transact(peer::kEcho, data, &reply) == OK && reply.data == data.data;
}

// Starts a pool of threads and answers the signal the test sends to let the program go on
// (SIGUSR1), which stays pending until the program waits for it.
sigset_t servedUntilGo(size_t threads) {
    configureThreadPool(threads, false);
    startThreadPool();
    return only(SIGUSR1);
}

// Hands the server a listener of its own, registered as <instance>-listener so that the test
// can ask what it took, and waits for SIGUSR1, meanwhile stopped or flooded with calls back as
// the test likes, and hung up on the manager at SIGUSR2; then it must be served and called back
// again. Exits 0 when it is, telling how long that took.
int listener(const char* descriptor, const char* instance) {
    hangUpOnSignal();
    const sigset_t go = servedUntilGo(2);
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote) return 2;
    auto recorder = std::make_shared<TestObject>();
    Payload give, none;
    give.binders.push_back(Binder{recorder, nullptr});
    if (b.remote->transact(peer::kHold, give, &none) != OK ||
        addService(descriptor, std::string(instance) + "-listener", Binder{recorder, nullptr}) !=
            OK) {
        return 2;
    }
    fprintf(stderr, "listening\n");
    int sig = 0;
    sigwait(&go, &sig);
    const auto resumed = SteadyClock::now();
    const size_t before = recorder->recordedCount();
    bool called = device::eventually([&] { return echoes(b.remote); });
    const long calledMs = msSince(resumed);
    Binder fresh;
    bool found = device::eventually([&] {
        return getService(descriptor, instance, false, &fresh) == OK && fresh.remote &&
               echoes(fresh.remote);
    });
    // Calls back reach it again: the posts of a second round all arrive.
    size_t mark = 0;
    bool posted = device::eventually([&] {
        Payload n, failed;
        putU32(&n, 10);
        mark = recorder->recordedCount();
        return b.remote->transact(peer::kPost, n, &failed) == OK;
    });
    bool reached =
        posted && device::eventually([&] { return recorder->recordedCount() >= mark + 10; });
    fprintf(stderr,
            "took %zu calls back while away; served again after %ld ms, called back after %ld ms\n",
            before, calledMs, msSince(resumed));
    return called && found && reached ? 0 : 3;
}

// Looks the server up while the test keeps it stopped, calls it in vain, and waits for SIGUSR1,
// sent once the server runs again; then the proxy it holds and a fresh lookup must both answer,
// and the server's end, when the test kills it, must come as a death notice. Exits 0 when all
// of that holds, telling how long each took.
int stoppedLookup(const char* descriptor, const char* instance) {
    const sigset_t go = servedUntilGo(1);
    Binder held;
    if (getService(descriptor, instance, false, &held) != OK || !held.remote) return 2;
    std::mutex lock;
    std::condition_variable told;
    bool died = false;
    SteadyClock::time_point diedAt;
    held.remote->addDeathObserver([&] {
        std::lock_guard<std::mutex> l(lock);
        died = true;
        diedAt = SteadyClock::now();
        told.notify_all();
    });
    Payload data, reply;
    const status_t whileStopped = held.remote->transact(peer::kEcho, data, &reply);
    if (!held.remote->isAlive() || whileStopped == android::DEAD_OBJECT) {
        fprintf(stderr, "taken for dead while stopped (%d)\n", whileStopped);
        return 3;
    }
    fprintf(stderr, "looked up; a call while stopped failed with %d\n", whileStopped);
    int sig = 0;
    sigwait(&go, &sig);
    const auto resumed = SteadyClock::now();
    const bool heldAnswers = device::eventually([&] { return echoes(held.remote); });
    const long heldMs = msSince(resumed);
    Binder fresh;
    const bool freshAnswers = device::eventually([&] {
        return getService(descriptor, instance, false, &fresh) == OK && fresh.remote &&
               echoes(fresh.remote);
    });
    fprintf(stderr,
            "running again: the held proxy answered after %ld ms, a fresh lookup after %ld ms\n",
            heldMs, msSince(resumed));
    if (!heldAnswers || !freshAnswers) return 4;
    // The server's end as the kernel tells it here, against the notice.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, held.remote->ownerPid(), 0));
    struct pollfd end = {pidfd, POLLIN, 0};
    if (pidfd < 0 || poll(&end, 1, static_cast<int>(device::kGenerousBound.count())) != 1) {
        return 5;
    }
    const auto endedAt = SteadyClock::now();
    std::unique_lock<std::mutex> l(lock);
    if (!told.wait_for(l, device::kGenerousBound, [&] { return died; })) return 6;
    fprintf(stderr, "death notice %ld ms after the end\n",
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::max(diedAt, endedAt) - endedAt)
                                  .count()));
    return 0;
}

// A plain client with many threads, each calling for a large reply: exits 0 when at least nine
// in ten calls are answered and a fresh lookup works afterwards.
int manyCalls(const char* descriptor, const char* instance, int threads, int calls) {
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote) return 2;
    std::atomic<int> answered{0};
    std::vector<std::thread> all;
    for (int t = 0; t < threads; ++t) {
        all.emplace_back([&] {
            for (int i = 0; i < calls; ++i) {
                Payload data, reply;
                if (b.remote->transact(peer::kBig, data, &reply) == OK &&
                    reply.data.size() == peer::kBigReply) {
                    ++answered;
                }
            }
        });
    }
    for (auto& t : all) t.join();
    Binder fresh;
    const bool found = getService(descriptor, instance, false, &fresh) == OK && fresh.remote &&
                       echoes(fresh.remote);
    fprintf(stderr, "answered %d of %d; lookup afterwards %s\n", answered.load(), threads * calls,
            found ? "works" : "fails");
    return answered * 10 >= threads * calls * 9 && found ? 0 : 3;
}

// Connects to the server, stops until the test lets it go on (the server stopped meanwhile),
// posts n oneway calls, and then calls the server until it answers. Exits 0 once it does.
int postThenCall(const char* descriptor, const char* instance, int n) {
    configureThreadPool(2, false);
    startThreadPool();
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote || !echoes(b.remote)) {
        return 2;
    }
    raise(SIGSTOP);
    int refused = 0;
    for (int i = 0; i < n; ++i) {
        Payload p;
        putU32(&p, static_cast<uint32_t>(i));
        refused += b.remote->transact(peer::kRecord, p, nullptr, FLAG_ONEWAY) != OK;
    }
    fprintf(stderr, "posted %d, %d refused\n", n, refused);
    const auto start = SteadyClock::now();
    if (!device::eventually([&] { return echoes(b.remote); })) return 3;
    fprintf(stderr, "served again after %ld ms\n", msSince(start));
    return 0;
}

// Connects to the server, stops until the test lets it go on, posts n oneway calls and leaves
// at once: what it sent must still be served.
int postAndLeave(const char* descriptor, const char* instance, int n) {
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote || !echoes(b.remote)) {
        return 2;
    }
    raise(SIGSTOP);
    for (int i = 0; i < n; ++i) {
        Payload p;
        putU32(&p, static_cast<uint32_t>(i));
        if (b.remote->transact(peer::kRecord, p, nullptr, FLAG_ONEWAY) != OK) return 3;
    }
    return 0;
}

// Opens count connections to the endpoint of pid, each introduced; with a code, each keeps
// calling the object with it (two-way, pipelined, with payload bytes of data) and reads 128 bytes
// of the answers a round (of roundMs), as a slow reader would; with code 0, they stay idle.
int connections(pid_t pid, int count, uint64_t object, uint32_t code, size_t payload, int roundMs) {
    const Address endpoint = raw::endpointOf(pid);
    std::vector<std::unique_ptr<raw::RawPeer>> peers;
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<raw::RawPeer>(endpoint, 20000 + static_cast<uint64_t>(i)));
        if (!peers.back()->connected) peers.pop_back();
    }
    fprintf(stderr, "connected %zu\n", peers.size());
    if (code == 0) {
        for (;;) pause();
    }
    raw::PayloadSpec spec;
    spec.data.assign(payload, 'p');
    const std::vector<uint8_t> body = raw::transactionBody(object, code, 0, {}, raw::payload(spec));
    uint64_t txid = 1, rounds = 0;
    for (;;) {
        for (auto& p : peers) {
            // As many calls as the socket takes without waiting.
            for (int i = 0; i < 64; ++i) {
                const std::vector<uint8_t> msg = raw::message(wire::kTransaction, txid++, 0, body);
                if (send(p->fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                    static_cast<ssize_t>(msg.size())) {
                    break;
                }
            }
            char some[128];
            (void)!recv(p->in, some, sizeof(some), MSG_DONTWAIT);
        }
        fprintf(stderr, "round %llu\n", static_cast<unsigned long long>(++rounds));
        usleep(static_cast<useconds_t>(roundMs) * 1000);
    }
}

// Connects to the manager and, once the test sends SIGUSR1, registers an object of its own under
// <instance>0 to <instance><count - 1>, each a two-way call sent at once and none of the answers
// read; tells it sent them, and stays until it is killed.
int registerUnread(const char* descriptor, const char* instance, int count) {
    const sigset_t go = only(SIGUSR1);
    constexpr uint64_t kNonce = 0x5eed;
    raw::RawPeer manager(raw::managerEndpointAddress(), kNonce);
    if (!manager.connected) return 2;
    fprintf(stderr, "connected\n");
    int sig = 0;
    sigwait(&go, &sig);
    for (int i = 0; i < count; ++i) {
        raw::PayloadSpec spec;
        DataWriter w(&spec.data);
        w.putString(descriptor);
        w.putString(instance + std::to_string(i));
        wire::Ref own;
        own.pid = static_cast<uint32_t>(getpid());
        own.nonce = kNonce;
        own.object = 1;
        spec.refs = {own};
        const std::vector<uint8_t> msg =
            raw::message(wire::kTransaction, static_cast<uint64_t>(i) + 1, 0,
                         raw::transactionBody(0, manager::kAdd, 0, {}, raw::payload(spec)));
        if (!manager.sendAll(msg, -1)) return 3;
    }
    fprintf(stderr, "sent %d\n", count);
    for (;;) pause();
}

// Connects to the endpoint of pid (0: the manager's address) and hands the object there, each in
// a two-way call, references to objects of each process named under count made-up nonces:
// registrations for notifications at the manager, or calls of kHold at a test object. Tells how
// many were taken and how many refused, and stays until it is killed.
int makeUpNames(pid_t pid, uint64_t object, const std::vector<pid_t>& named, int count,
                const char* descriptor) {
    raw::RawPeer at(pid == 0 ? raw::managerEndpointAddress() : raw::endpointOf(pid),
                    0x6e0000 + static_cast<uint64_t>(getpid()));
    if (!at.connected) {
        fprintf(stderr, "cannot connect\n");
        return 2;
    }
    const uint32_t code = pid == 0 ? uint32_t{manager::kRegisterForNotifications} : peer::kHold;
    int taken = 0, refused = 0;
    uint64_t txid = 0;
    for (pid_t process : named) {
        for (int i = 0; i < count; ++i) {
            raw::PayloadSpec spec;
            if (pid == 0) {
                DataWriter w(&spec.data);
                w.putString(descriptor);
                w.putString("");
            }
            wire::Ref ref;
            ref.pid = static_cast<uint32_t>(process);
            ref.nonce =
                0xface0000 + static_cast<uint64_t>(getpid()) * 64 + static_cast<uint64_t>(i);
            ref.object = 1 + static_cast<uint64_t>(i);
            spec.refs = {ref};
            const status_t err = at.transact(
                ++txid, 0, raw::transactionBody(object, code, 0, {}, raw::payload(spec)));
            if (err == android::DEAD_OBJECT) {
                fprintf(stderr, "no answer to name %llu\n", static_cast<unsigned long long>(txid));
                return 3;
            }
            (err == OK ? taken : refused)++;
        }
    }
    fprintf(stderr, "named %d, %d refused\n", taken, refused);
    for (;;) pause();
}

// Children of this process that wait until it ends, to be named.
std::vector<pid_t> sleepers(int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) pause();
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

// Registers count listeners for every instance of the descriptor, their notices counted, and
// tells how many were taken and refused, and the status of a refusal; hangs up on the manager at
// SIGUSR2, and stays until it is killed.
int listeners(const char* descriptor, int count) {
    hangUpOnSignal();
    configureThreadPool(1, false);
    startThreadPool();
    int taken = 0, refused = 0;
    status_t refusal = OK;
    for (int i = 0; i < count; ++i) {
        const status_t err = registerForNotifications(
            descriptor, "", [](const std::string&, const std::string&, bool) {});
        if (err != OK) refusal = err;
        (err == OK ? taken : refused)++;
    }
    fprintf(stderr, "registered %d, %d refused (%d)\n", taken, refused, refusal);
    for (;;) pause();
}

// Starts its endpoint and stays until it is killed.
int endpointOnly() {
    if (startEndpoint() != OK) return 2;
    fprintf(stderr, "endpoint\n");
    for (;;) pause();
}

// Keeps every processor busy until it is killed.
int burn() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < n; ++i) {
        std::thread([] {
            for (volatile uint64_t x = 0;; x = x + 1) {
            }
        }).detach();
    }
    fprintf(stderr, "burning on %u threads\n", n);
    for (volatile uint64_t x = 0;; x = x + 1) {
    }
}

// What this process's first start of its endpoint meets after the socket is bound, so that a
// test sees what other processes see meanwhile, or what a start that fails there leaves; or a
// connection that comes the moment the socket is watched, which the pool hears of while the
// start goes on.
enum class FirstStart {
    kListens,
    kStopsBeforeListen,
    kListenFails,
    kWatchFails,
    kConnectedAtWatch
};
FirstStart gFirstStart = FirstStart::kListens;
std::atomic<bool> gListened{false};
std::atomic<bool> gWatched{false};

}  // namespace

// Every listen and epoll_ctl of this process, the transport's included, comes here before the C
// library's.
extern "C" int listen(int fd, int backlog) {
    static const auto next = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "listen"));
    if (!gListened.exchange(true)) {
        if (gFirstStart == FirstStart::kStopsBeforeListen) raise(SIGSTOP);
        if (gFirstStart == FirstStart::kListenFails) {
            errno = ENOBUFS;
            return -1;
        }
    }
    return next(fd, backlog);
}

extern "C" int epoll_ctl(int set, int op, int fd, struct epoll_event* event) {
    static const auto next = reinterpret_cast<int (*)(int, int, int, struct epoll_event*)>(
        dlsym(RTLD_NEXT, "epoll_ctl"));
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (gFirstStart != FirstStart::kWatchFails && gFirstStart != FirstStart::kConnectedAtWatch) {
        return next(set, op, fd, event);
    }
    if (op != EPOLL_CTL_ADD || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
        listening == 0 || gWatched.exchange(true)) {
        return next(set, op, fd, event);
    }
    if (gFirstStart == FirstStart::kWatchFails) {
        errno = ENOMEM;
        return -1;
    }
    const int watched = next(set, op, fd, event);
    struct sockaddr_un a;
    socklen_t length = sizeof(a);
    const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &length) != 0 ||
        connect(c, reinterpret_cast<struct sockaddr*>(&a), length) != 0) {
        fprintf(stderr, "cannot connect at the watch: %s\n", strerror(errno));
    }
    // The pool's thread is told of it meanwhile, before the start is done.
    usleep(100 * 1000);
    close(c);
    return watched;
}

// A gate a caller's thread may be held at: kBlock waits until a kRecord comes, kEcho answers at
// once.
class Gate : public LocalObject {
  public:
    status_t onTransact(uint32_t code, Payload& data, Payload* reply, uint32_t) override {
        switch (code) {
            case peer::kBlock: {
                std::unique_lock<std::mutex> lock(mLock);
                mCond.wait(lock, [&] { return mOpen; });
                return OK;
            }
            case peer::kRecord: {
                std::lock_guard<std::mutex> lock(mLock);
                mOpen = true;
                mCond.notify_all();
                return OK;
            }
            case peer::kEcho:
                reply->data = data.data;
                return OK;
            default:
                return BAD_VALUE;
        }
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mOpen = false;
};

// With a pool of one thread, calls kEcho on the object registered under the names from its own
// thread, handing it a gate, where calls back into that thread may hold it; exits 0 once the
// call is answered.
int callWithGate(const char* descriptor, const char* instance) {
    configureThreadPool(1, false);
    startThreadPool();
    Binder b;
    if (getService(descriptor, instance, true, &b) != OK || !b.remote) return 2;
    Payload data, reply;
    data.binders.push_back(Binder{std::make_shared<Gate>(), nullptr});
    return b.remote->transact(peer::kEcho, data, &reply) == OK ? 0 : 3;
}

// Listens, with raw sockets, as an endpoint of this process under the nonce, takes one
// connection and the call that comes on it, then answers the call and, in the same write, calls
// back into the thread that waits further up the call's chain (the object called back is the
// one whose number the call's data begins with). Exits 0 once its call back is answered.
int answerAndCallBack(uint64_t nonce) {
    raw::Listener listener(nonce);
    if (!listener.listening) return 1;
    fprintf(stderr, "listening\n");
    raw::Accepted caller(listener, 10);
    wire::Header h;
    std::vector<uint8_t> call;
    if (!caller.connected || !raw::receive(caller.in, &h, &call) || h.type != wire::kTransaction ||
        call.size() < 24) {
        return 1;
    }
    const int in = caller.in, out = caller.out;
    // The call: its chain, then its payload, whose data the object's number begins.
    uint32_t links;
    memcpy(&links, call.data() + 16, 4);
    const size_t data = 24 + size_t(links) * 16 + 32;
    uint64_t object;
    if (links > wire::kMaxChain || call.size() < data + 8) return 1;
    memcpy(&object, call.data() + data, 8);
    std::vector<wire::ChainEntry> chain(links);
    for (uint32_t i = 0; i < links; ++i) {
        memcpy(&chain[i].pid, call.data() + 24 + i * 16, 4);
        memcpy(&chain[i].txid, call.data() + 24 + i * 16 + 8, 8);
    }
    raw::Bytes both;
    both.bytes(raw::okReply(h.txid));
    both.bytes(raw::message(wire::kTransaction, 1, 0,
                            raw::transactionBody(object, peer::kEcho, 0, chain, raw::payload({}))));
    if (!raw::sendWithFd(out, both.b, -1)) return 1;
    // The server lets go of its reference to the object meanwhile.
    std::vector<uint8_t> answer;
    while (raw::receive(in, &h, &answer)) {
        if (h.type == wire::kReply && h.txid == 1) return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    blockTestSignals();
    // "as-nobody <mode> ...": the mode, run by another user.
    if (argc >= 2 && strcmp(argv[1], "as-nobody") == 0) {
        if (!becomeNobody()) {
            fprintf(stderr, "cannot become another user\n");
            return 70;
        }
        --argc;
        ++argv;
    }
    // "under-umask <mask> <mode> ...": the mode, with the files it makes given the umask.
    if (argc >= 3 && strcmp(argv[1], "under-umask") == 0) {
        umask(static_cast<mode_t>(strtoul(argv[2], nullptr, 8)));
        argc -= 2;
        argv += 2;
    }
    // "stop-before-listen <mode> ...": the mode, once this process made its endpoint, stopped
    // between the bind and the listen until the test lets it go on. "fail-first-start
    // listen|watch <mode> ...": the mode, once this process made its endpoint at a second start,
    // the first having failed after its bind, at its listen or at its watch; it stops between the
    // two.
    if (argc >= 2 && strcmp(argv[1], "stop-before-listen") == 0) {
        gFirstStart = FirstStart::kStopsBeforeListen;
        --argc;
        ++argv;
    } else if (argc >= 2 && strcmp(argv[1], "connect-at-watch") == 0) {
        // "connect-at-watch <mode> ...": the mode, once this process made its endpoint with its
        // pool running, a connection coming the moment the endpoint is watched.
        gFirstStart = FirstStart::kConnectedAtWatch;
        startThreadPool();
        --argc;
        ++argv;
    } else if (argc >= 3 && strcmp(argv[1], "fail-first-start") == 0) {
        gFirstStart =
            strcmp(argv[2], "listen") == 0 ? FirstStart::kListenFails : FirstStart::kWatchFails;
        if (startEndpoint() == OK) return 2;
        fprintf(stderr, "first start failed\n");
        raise(SIGSTOP);
        argc -= 2;
        argv += 2;
    }
    if (gFirstStart != FirstStart::kListens) {
        if (status_t err = startEndpoint(); err != OK) {
            fprintf(stderr, "test_peer: no endpoint (%d)\n", err);
            return 2;
        }
    }
    if (argc >= 4 && strcmp(argv[1], "serve") == 0) {
        return serve(argv[2], argv[3], argc >= 5 ? atoi(argv[4]) : 4);
    }
    if (argc >= 4 && strcmp(argv[1], "block") == 0) return blockOn(argv[2], argv[3]);
    if (argc >= 4 && strcmp(argv[1], "call") == 0) return callOnce(argv[2], argv[3]);
    if (argc >= 4 && strcmp(argv[1], "look") == 0) return lookOnce(argv[2], argv[3]);
    if (argc >= 4 && strcmp(argv[1], "call-and-stay") == 0) return callAndStay(argv[2], argv[3]);
    if (argc >= 4 && strcmp(argv[1], "stopped-lookup") == 0) {
        return stoppedLookup(argv[2], argv[3]);
    }
    if (argc >= 4 && strcmp(argv[1], "call-back") == 0) return callBack(argv[2], argv[3]);
    if (argc >= 4 && strcmp(argv[1], "watch-and-leave") == 0) {
        return watchAndLeave(argv[2], argv[3]);
    }
    if (argc >= 4 && strcmp(argv[1], "flood") == 0) return flood(atoi(argv[2]), atoi(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "squat") == 0) return squat(atoi(argv[2]), atoi(argv[3]));
    if (argc >= 2 && strcmp(argv[1], "impostor") == 0) return impostor();
    if (argc >= 2 && strcmp(argv[1], "fault") == 0) return fault();
    if (argc >= 5 && strcmp(argv[1], "calls-back") == 0) {
        return callsBack(argv[2], argv[3], atoi(argv[4]));
    }
    if (argc >= 4 && strcmp(argv[1], "listener") == 0) return listener(argv[2], argv[3]);
    if (argc >= 6 && strcmp(argv[1], "many-calls") == 0) {
        return manyCalls(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]));
    }
    if (argc >= 5 && strcmp(argv[1], "post-then-call") == 0) {
        return postThenCall(argv[2], argv[3], atoi(argv[4]));
    }
    if (argc >= 5 && strcmp(argv[1], "post-and-leave") == 0) {
        return postAndLeave(argv[2], argv[3], atoi(argv[4]));
    }
    if (argc >= 6 && strcmp(argv[1], "connections") == 0) {
        return connections(atoi(argv[2]), atoi(argv[3]), strtoull(argv[4], nullptr, 0),
                           static_cast<uint32_t>(atoi(argv[5])),
                           argc >= 7 ? strtoul(argv[6], nullptr, 0) : 0,
                           argc >= 8 ? atoi(argv[7]) : 2000);
    }
    if (argc >= 6 && strcmp(argv[1], "name") == 0) {
        return makeUpNames(atoi(argv[2]), strtoull(argv[3], nullptr, 0), {atoi(argv[4])},
                           atoi(argv[5]), argc >= 7 ? argv[6] : "");
    }
    if (argc >= 6 && strcmp(argv[1], "name-sleepers") == 0) {
        return makeUpNames(atoi(argv[2]), strtoull(argv[3], nullptr, 0), sleepers(atoi(argv[4])),
                           atoi(argv[5]), argc >= 7 ? argv[6] : "");
    }
    if (argc >= 4 && strcmp(argv[1], "listeners") == 0) return listeners(argv[2], atoi(argv[3]));
    if (argc >= 2 && strcmp(argv[1], "endpoint") == 0) return endpointOnly();
    if (argc >= 2 && strcmp(argv[1], "burn") == 0) return burn();
    if (argc >= 4 && strcmp(argv[1], "call-with-gate") == 0) return callWithGate(argv[2], argv[3]);
    if (argc >= 3 && strcmp(argv[1], "answer-and-call-back") == 0) {
        return answerAndCallBack(strtoull(argv[2], nullptr, 0));
    }
    if (argc >= 5 && strcmp(argv[1], "register-unread") == 0) {
        return registerUnread(argv[2], argv[3], atoi(argv[4]));
    }
    fprintf(stderr,
            "usage: test_peer serve|block|call|call-and-stay|look|call-back|watch-and-leave|"
            "stopped-lookup <descriptor> <instance> [threads]\n"
            "       test_peer calls-back <descriptor> <instance> <rounds>\n"
            "       test_peer listener <descriptor> <instance>\n"
            "       test_peer many-calls <descriptor> <instance> <threads> <calls>\n"
            "       test_peer post-then-call|post-and-leave <descriptor> <instance> <count>\n"
            "       test_peer connections <pid> <count> <object> <code, or 0 to stay idle> "
            "[payload bytes] [round ms]\n"
            "       test_peer register-unread <descriptor> <instance> <count>\n"
            "       test_peer flood|squat <pid> <count>\n"
            "       test_peer name <pid, or 0 for the manager> <object> <named pid> <count> "
            "[descriptor]\n"
            "       test_peer name-sleepers <pid, or 0 for the manager> <object> <sleepers> "
            "<count> [descriptor]\n"
            "       test_peer listeners <descriptor> <count>\n"
            "       test_peer endpoint\n"
            "       test_peer burn\n"
            "       test_peer answer-and-call-back <nonce>\n"
            "       test_peer call-with-gate <descriptor> <instance>\n"
            "       test_peer impostor|fault\n"
            "       test_peer as-nobody|stop-before-listen|connect-at-watch <mode> ...\n"
            "       test_peer under-umask <mask> <mode> ...\n"
            "       test_peer fail-first-start listen|watch <mode> ...\n");
    return 64;
}
