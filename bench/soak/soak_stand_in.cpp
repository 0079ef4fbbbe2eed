// A stand-in of the data-collection service for the soak's own check: registers
// ICommonDcsHalService as "commondcsservice" and answers every report.
//
//   soak_stand_in [--keep BYTES] [--keep-per-client BYTES] [--step KB] [--swing KB]
//
// Test control, each off by default, so that the soak can be seen to mark a service that leaks
// and to pass one whose size an allocator moves:
//   --keep   keeps that many bytes of every report for the life of the process;
//   --keep-per-client
//            keeps that many bytes for every client that has gone: a process connected to this
//            one when it reported, known by the credentials the kernel gives for its socket, once
//            its pidfd says that it ended;
//   --step   takes that many kB once, at the first report numbered 1,000 or more (the soak
//            numbers the reports of each of its rounds in the first value, "<n>:0", and only its
//            rounds of calls from one client are that long);
//   --swing  takes that many kB more at the first report of a round and gives them back at the
//            next one, so that the size after a round of calls swings up and down.

#define LOG_TAG "soak_stand_in"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/commondcs/1.0/ICommonDcsHalService.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::vendor::nuvex::hardware::commondcs::V1_0::ICommonDcsHalService;
using ::vendor::nuvex::hardware::commondcs::V1_0::StringPair;

namespace {

// Memory taken from the system and touched, so that it counts in the resident size at once, and
// given back when the block goes.
class Block {
  public:
    explicit Block(size_t kb) : mSize(kb * 1024) {
        void* at = mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) abort();
        memset(at, 0x5a, mSize);
        mAt = at;
    }
    ~Block() { munmap(mAt, mSize); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

  private:
    size_t mSize;
    void* mAt;
};

// The processes connected to this one, each watched through a pidfd until it ends.
class Clients {
  public:
    // gone runs on a thread of the watch's own for every process learnt that ended.
    explicit Clients(std::function<void()> gone) : mGone(std::move(gone)) {
        mEpoll = epoll_create1(EPOLL_CLOEXEC);
        if (mEpoll < 0) abort();
        std::thread([this] { watch(); }).detach();
    }

    // Learns the processes connected now. One that ended is counted once: its connections may
    // be seen until the transport has read what it sent and closed them.
    void learn() {
        std::lock_guard<std::mutex> lock(mLock);
        // One poll tells the open descriptors (the others answer POLLNVAL).
        std::vector<struct pollfd> open(kDescriptorsLookedAt);
        for (size_t fd = 0; fd < open.size(); ++fd) open[fd].fd = static_cast<int>(fd);
        poll(open.data(), open.size(), 0);
        std::set<pid_t> connected;
        for (const struct pollfd& p : open) {
            if ((p.revents & POLLNVAL) != 0) continue;
            const int fd = p.fd;
            struct ucred peer = {};
            socklen_t len = sizeof(peer);
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid <= 0 ||
                peer.pid == getpid()) {
                continue;
            }
            connected.insert(peer.pid);
            if (mPidfds.count(peer.pid) != 0 || mEnded.count(peer.pid) != 0) continue;
            const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, peer.pid, 0));
            if (pidfd < 0) continue;
            struct epoll_event e = {};
            e.events = EPOLLIN;
            e.data.u64 = static_cast<uint64_t>(peer.pid);
            if (epoll_ctl(mEpoll, EPOLL_CTL_ADD, pidfd, &e) != 0) {
                close(pidfd);
                continue;
            }
            mPidfds[peer.pid] = pidfd;
        }
        for (auto it = mEnded.begin(); it != mEnded.end();) {
            it = connected.count(*it) != 0 ? std::next(it) : mEnded.erase(it);
        }
    }

  private:
    // A soak holds a few dozen connections to the stand-in at most.
    static constexpr size_t kDescriptorsLookedAt = 1024;

    void watch() {
        for (;;) {
            struct epoll_event e = {};
            if (epoll_wait(mEpoll, &e, 1, -1) != 1) continue;
            {
                std::lock_guard<std::mutex> lock(mLock);
                const auto it = mPidfds.find(static_cast<pid_t>(e.data.u64));
                if (it == mPidfds.end()) continue;
                close(it->second);
                mPidfds.erase(it);
                mEnded.insert(static_cast<pid_t>(e.data.u64));
            }
            mGone();
        }
    }

    const std::function<void()> mGone;
    int mEpoll = -1;
    std::mutex mLock;
    std::map<pid_t, int> mPidfds;
    std::set<pid_t> mEnded;  // while connections of theirs are still open
};

struct Options {
    size_t keep = 0;
    size_t keepPerClient = 0;
    size_t stepKb = 0;
    size_t swingKb = 0;
};

struct StandIn : ICommonDcsHalService {
    explicit StandIn(Options o) : mOptions(o) {
        if (mOptions.keepPerClient > 0) {
            mClients = std::make_unique<Clients>([this] {
                std::lock_guard<std::mutex> lock(mLock);
                mKept.emplace_back(mOptions.keepPerClient, 'c');
            });
        }
    }

    Return<uint32_t> notifyMsgToCommonDcs(const hidl_vec<StringPair>& pairs,
                                          const hidl_string& first, const hidl_string&) override {
        const unsigned long n = pairs.size() > 0 ? strtoul(pairs[0].value.c_str(), nullptr, 10) : 0;
        if (mClients != nullptr) mClients->learn();
        std::lock_guard<std::mutex> lock(mLock);
        if (mOptions.keep > 0)
            mKept.emplace_back(mOptions.keep, first.size() > 0 ? first.c_str()[0] : 'k');
        if (mOptions.stepKb > 0 && n >= 1000 && mStep == nullptr) {
            mStep = std::make_unique<Block>(mOptions.stepKb);
        }
        if (mOptions.swingKb > 0 && n == 0) {
            if (mSwing == nullptr) {
                mSwing = std::make_unique<Block>(mOptions.swingKb);
            } else {
                mSwing.reset();
            }
        }
        return 0;
    }

  private:
    const Options mOptions;
    std::mutex mLock;
    std::vector<std::string> mKept;
    std::unique_ptr<Block> mStep;
    std::unique_ptr<Block> mSwing;
    std::unique_ptr<Clients> mClients;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        const size_t value = strtoul(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0') return false;
        if (strcmp(argv[i], "--keep") == 0) {
            o->keep = value;
        } else if (strcmp(argv[i], "--keep-per-client") == 0) {
            o->keepPerClient = value;
        } else if (strcmp(argv[i], "--step") == 0) {
            o->stepKb = value;
        } else if (strcmp(argv[i], "--swing") == 0) {
            o->swingKb = value;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr,
                "usage: %s [--keep BYTES] [--keep-per-client BYTES] [--step KB] [--swing KB]\n",
                argv[0]);
        return 64;
    }
    ::android::hardware::configureRpcThreadpool(2, true /* callerWillJoin */);
    sp<StandIn> service = new StandIn(options);
    if (service->registerAsService("commondcsservice") != ::android::OK) {
        ALOGE("cannot register commondcsservice");
        return 1;
    }
    ::android::hardware::joinRpcThreadpool();
    return 1;
}
