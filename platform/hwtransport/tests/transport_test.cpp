// The transport and the service manager with real processes: the manager daemon and test peers
// run as programs of their own; this process is their client.

#include <device/test_root.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hwtransport/ServiceManager.h>
#include <hwtransport/testing/DeviceService.h>
#include <hwtransport/testing/Processes.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "Backlog.h"
#include "peer_protocol.h"
#include "raw_message.h"
#include "raw_peer.h"

using namespace hwtransport;
using namespace hwtransport_testing;
using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::OK;

namespace {

constexpr const char* kDescriptor = "vendor.nuvex.test@1.0::IPeer";

// One device root for the whole run, repeated rounds included: this process keeps the endpoint
// it made under the first one.
class RootEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!mRoot) mRoot = std::make_unique<device::TestRoot>(false);
    }

  private:
    std::unique_ptr<device::TestRoot> mRoot;
};
const auto* gRootEnv = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

uint32_t u32(const Payload& p, size_t index = 0) {
    uint32_t v = 0;
    if (p.data.size() >= (index + 1) * 4) memcpy(&v, p.data.data() + index * 4, 4);
    return v;
}

std::string rootDir() { return device::root(); }

long openFds(pid_t pid) { return device::processUsage(pid).fds; }
long residentKiB(pid_t pid) { return device::processUsage(pid).rssKb; }
long peakKiB(pid_t pid) { return device::processUsage(pid).hwmKb; }
// The peak resident size of the process starts again from what it holds now.
bool resetPeak(pid_t pid) {
    return static_cast<bool>(std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5");
}

// How many connected sockets of the process have lost their other end, and how many bytes wait
// unread in them, as the kernel's socket diagnostics tell; -1 when they cannot be asked.
struct Unpaired {
    long sockets = -1;
    long unread = -1;
};
Unpaired unpairedSockets(pid_t pid) {
    Unpaired u;
    std::set<uint64_t> own;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(fdDir.c_str())) {
        while (dirent* e = readdir(d)) {
            char link[64] = {};
            unsigned long long inode = 0;
            if (readlink((fdDir + "/" + e->d_name).c_str(), link, sizeof(link) - 1) > 0 &&
                sscanf(link, "socket:[%llu]", &inode) == 1) {
                own.insert(inode);
            }
        }
        closedir(d);
    }
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return u;
    struct {
        nlmsghdr h;
        unix_diag_req req;
    } ask = {};
    ask.h.nlmsg_len = sizeof(ask);
    ask.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.req.sdiag_family = AF_UNIX;
    ask.req.udiag_states = ~0u;
    ask.req.udiag_show = UDIAG_SHOW_PEER | UDIAG_SHOW_RQLEN;
    if (send(nl, &ask, sizeof(ask), 0) != static_cast<ssize_t>(sizeof(ask))) {
        close(nl);
        return u;
    }
    u = {0, 0};
    std::vector<char> buf(1 << 16);
    for (bool done = false; !done;) {
        ssize_t n = recv(nl, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            auto* m = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
            if (m->udiag_type != SOCK_STREAM || own.count(m->udiag_ino) == 0) continue;
            bool peerless = false;
            long unread = 0;
            int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(*m)));
            for (auto* a = reinterpret_cast<rtattr*>(m + 1); RTA_OK(a, attrs);
                 a = RTA_NEXT(a, attrs)) {
                // A peer that closed its end has no node left to name.
                if (a->rta_type == UNIX_DIAG_PEER) {
                    peerless = *static_cast<uint32_t*>(RTA_DATA(a)) == 0;
                }
                if (a->rta_type == UNIX_DIAG_RQLEN) {
                    unread =
                        static_cast<long>(static_cast<unix_diag_rqlen*>(RTA_DATA(a))->udiag_rqueue);
                }
            }
            if (peerless) {
                u.sockets++;
                u.unread += unread;
            }
        }
    }
    close(nl);
    return u;
}

// Whether the other end of the socket closed it.
bool hungUp(int fd) {
    struct pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Whether every thread of the process is stopped: nothing that comes meanwhile is taken up.
bool stopped(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (d == nullptr) return false;
    bool all = true;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string stat = readFile(tasks + "/" + e->d_name + "/stat");
        const size_t end = stat.rfind(") ");
        all = all && end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
    }
    closedir(d);
    return all;
}

// The milliseconds since a moment, to tell a figure.
long long msSince(std::chrono::steady_clock::time_point since) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - since)
                                      .count());
}

// What the listeners of this process were told, in order; told on its pool.
struct Told {
    std::mutex m;
    std::vector<std::string> events;
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(what);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(m);
        return events;
    }
};

// A listener of this process, registered for every instance of the test's descriptor, that adds
// the instances it is told of to told; null when the manager refuses it.
std::shared_ptr<LocalObject> recordingListener(const std::shared_ptr<Told>& told) {
    std::shared_ptr<LocalObject> listener;
    const auto record = [told](const std::string&, const std::string& instance, bool) {
        told->add(instance);
    };
    if (registerForNotifications(kDescriptor, "", record, &listener) != OK) return nullptr;
    return listener;
}

// Whether a program started by the test ended of itself with status 0.
bool succeeds(pid_t pid) {
    int status = 0;
    if (!endsOfItself(pid, &status)) {
        killAndReap(pid);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Payload withU32(uint32_t v) {
    Payload p;
    p.data.resize(4);
    memcpy(p.data.data(), &v, 4);
    return p;
}

status_t call(const std::shared_ptr<RemoteObject>& o, uint32_t code, Payload* reply = nullptr) {
    Payload data, scratch;
    return o->transact(code, data, reply ? reply : &scratch);
}

uint32_t callU32(const std::shared_ptr<RemoteObject>& o, uint32_t code) {
    Payload reply;
    EXPECT_EQ(OK, call(o, code, &reply));
    return u32(reply);
}

// The object the manager hands out under instance once pid serves it there; null when it does not.
std::shared_ptr<RemoteObject> servedBy(const std::string& instance, pid_t pid) {
    Binder b;
    const bool found = eventually([&] {
        return getService(kDescriptor, instance, false, &b) == OK && b.remote &&
               b.remote->ownerPid() == pid;
    });
    return found ? b.remote : nullptr;
}

// How a listener is kept from taking the calls back a service posts to it.
struct ListenerAway {
    const char* what;
    uint32_t posts;
    bool stopped;
    std::chrono::seconds away;
    bool load;
};

class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mManager = startManager();
        ASSERT_GT(mManager, 0);
    }
    void TearDown() override {
        for (pid_t pid : mPeers) killAndReap(pid);
        killAndReap(mManager);
    }

    // Starts a serving peer and waits until the manager hands out its object.
    std::shared_ptr<RemoteObject> startServer(const std::string& instance, pid_t* pidOut = nullptr,
                                              int threads = 4) {
        pid_t pid = spawn(
            {"hwtransport_test_peer", "serve", kDescriptor, instance, std::to_string(threads)});
        EXPECT_GT(pid, 0);
        mPeers.push_back(pid);
        if (pidOut) *pidOut = pid;
        auto served = servedBy(instance, pid);
        EXPECT_TRUE(served);
        return served;
    }

    // Starts processes of another user with connections to the endpoint of target, each of which
    // pipelines two-way calls of code to the object, with data of the size given, and reads 128
    // bytes of the answers every half second; or, for code 0, stays idle. Answers them once each
    // has pipelined a few rounds (the server holds a reader back within the first), or is
    // connected.
    std::vector<pid_t> startSlowReaders(pid_t target, int processes, int connections,
                                        const std::string& object, uint32_t code, size_t data = 0) {
        std::vector<pid_t> readers;
        std::vector<std::string> errs;
        for (int i = 0; i < processes; ++i) {
            errs.push_back(rootDir() + "/reader" + std::to_string(i) + ".err");
            readers.push_back(spawn({"hwtransport_test_peer", "as-nobody", "connections",
                                     std::to_string(target), std::to_string(connections), object,
                                     std::to_string(code), std::to_string(data), "500"},
                                    errs.back()));
            EXPECT_GT(readers.back(), 0);
            mPeers.push_back(readers.back());
        }
        for (const std::string& err : errs) {
            EXPECT_TRUE(eventually([&] {
                return readFile(err).find(code != 0 ? "round 3" : "connected") != std::string::npos;
            })) << readFile(err);
        }
        return readers;
    }

    // A listener kept away as the case says, under relay's calls back, takes every one that went.
    void listenerTakesEveryCallBack(const ListenerAway& c, const std::string& relay);

    pid_t mManager = -1;
    std::vector<pid_t> mPeers;
};

TEST_F(TransportTest, RegistrationLookupAndList) {
    Binder none;
    ASSERT_EQ(OK, getService(kDescriptor, "default", false, &none));
    EXPECT_TRUE(none.isNull());

    pid_t pid;
    auto server = startServer("default", &pid);
    ASSERT_TRUE(server);
    EXPECT_EQ(pid, static_cast<pid_t>(callU32(server, peer::kPid)));

    Binder other;
    ASSERT_EQ(OK, getService(kDescriptor, "other", false, &other));
    EXPECT_TRUE(other.isNull());
    EXPECT_EQ(BAD_VALUE, getService(kDescriptor, "two words", false, &other));

    std::vector<ServiceInfo> list;
    ASSERT_EQ(OK, listServices(&list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(kDescriptor, list[0].descriptor);
    EXPECT_EQ("default", list[0].instance);
    EXPECT_EQ(pid, list[0].pid);

    // The lister prints the same, one line per registration.
    int status = -1;
    EXPECT_EQ(std::string(kDescriptor) + "\tdefault\t" + std::to_string(pid) + "\n",
              commandOutput(outDir() + "/lshal", &status));
    EXPECT_EQ(0, status);

    // A later registration under the same names replaces the first.
    pid_t second;
    auto replacement = startServer("default", &second);
    ASSERT_TRUE(replacement);
    ASSERT_EQ(OK, listServices(&list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(second, list[0].pid);
}

TEST_F(TransportTest, TheListerExplainsItself) {
    const std::string lshal = outDir() + "/lshal";
    // A device where no manager runs, beside the test's, which stays current.
    const std::string suite = device::root();
    const device::TestRoot idle;
    const device::ScopedRoot current(suite);
    const struct {
        std::string command;
        int status;
        const char* says;
    } cases[] = {
        {lshal + " --help", 0, "usage: lshal"},
        {lshal + " --bogus 2>&1", 64, "usage: lshal"},
        {"env -u NUVEX_ROOT " + lshal + " 2>&1", 1, "NUVEX_ROOT is not set"},
        {"NUVEX_ROOT=" + idle.dir() + " " + lshal + " 2>&1", 1, "lshal: no service manager at "},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = commandOutput(c.command, &status);
        EXPECT_EQ(c.status, WEXITSTATUS(status)) << c.command;
        EXPECT_NE(std::string::npos, out.find(c.says)) << c.command << ": " << out;
    }
}

TEST_F(TransportTest, GetServiceWaitsForALaterRegistration) {
    auto lookup = std::async(std::launch::async, [] {
        Binder b;
        status_t err = getService(kDescriptor, "late", true, &b);
        return std::make_pair(err, b.remote);
    });
    // The lookup is under way before the server exists.
    EXPECT_EQ(std::future_status::timeout, lookup.wait_for(std::chrono::milliseconds(300)));
    pid_t pid;
    startServer("late", &pid);
    auto [err, remote] = lookup.get();
    ASSERT_EQ(OK, err);
    ASSERT_TRUE(remote);
    EXPECT_EQ(pid, remote->ownerPid());
}

TEST_F(TransportTest, TwoWayAndOnewayCalls) {
    auto server = startServer("default");
    ASSERT_TRUE(server);

    Payload data, reply;
    data.data.resize(200000);
    for (size_t i = 0; i < data.data.size(); ++i) data.data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(OK, server->transact(peer::kEcho, data, &reply));
    EXPECT_EQ(data.data, reply.data);

    // Oneway calls to one object run in the order they were sent, though the server has
    // several threads.
    constexpr uint32_t kCount = 500;
    for (uint32_t i = 0; i < kCount; ++i) {
        Payload p = withU32(i);
        ASSERT_EQ(OK, server->transact(peer::kRecord, p, nullptr, FLAG_ONEWAY));
    }
    Payload recorded;
    ASSERT_TRUE(eventually([&] {
        return call(server, peer::kRecorded, &recorded) == OK && recorded.data.size() == kCount * 4;
    }));
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(i, u32(recorded, i));

    EXPECT_EQ(android::UNKNOWN_TRANSACTION, call(server, 999));
}

// A caller whose process serves a pool reads its own connection while the pool is told of
// the same input: calls back that come just before a reply must still reach the pool.
TEST_F(TransportTest, CallsBackReachACallerWhosePoolServes) {
    ASSERT_TRUE(startServer("default"));
    pid_t client = spawn({"hwtransport_test_peer", "calls-back", kDescriptor, "default", "300"});
    ASSERT_GT(client, 0);
    int status = reap(client);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(TransportTest, DescriptorsTravelBothWays) {
    auto server = startServer("default");
    ASSERT_TRUE(server);

    int fd = memfd_create("transport-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char kText[] = "from the client";
    ASSERT_EQ(ssize_t(sizeof(kText) - 1), write(fd, kText, sizeof(kText) - 1));
    Payload data, reply;
    HandleObject h;
    h.numFds = 1;
    data.handles.push_back(h);
    data.fds.push_back(fd);
    ASSERT_EQ(OK, server->transact(peer::kReadFd, data, &reply));
    EXPECT_EQ(std::string(kText), std::string(reply.data.begin(), reply.data.end()));
    close(fd);

    Payload got;
    ASSERT_EQ(OK, call(server, peer::kSendFd, &got));
    ASSERT_EQ(1u, got.fds.size());
    char buf[64] = {};
    ASSERT_EQ(15, read(got.fds[0], buf, sizeof(buf)));
    EXPECT_STREQ("from the server", buf);
}

TEST_F(TransportTest, NestedCallReachesTheWaitingThread) {
    ASSERT_TRUE(startServer("default"));
    // A client that serves no thread pool: the server's call back can only be served by the
    // thread that waits for the server's reply.
    pid_t client = spawn({"hwtransport_test_peer", "call-back", kDescriptor, "default"});
    mPeers.push_back(client);
    EXPECT_TRUE(succeeds(client));
}

TEST_F(TransportTest, ReferencesKeepObjectsAliveUntilDroppedOrDead) {
    auto server = startServer("default");
    ASSERT_TRUE(server);
    {
        Payload child;
        ASSERT_EQ(OK, call(server, peer::kMakeChild, &child));
        ASSERT_EQ(1u, child.binders.size());
        ASSERT_TRUE(child.binders[0].remote);
        EXPECT_EQ(1u, callU32(server, peer::kLiveChildren));
    }
    EXPECT_TRUE(eventually([&] { return callU32(server, peer::kLiveChildren) == 0; }));

    // A client that holds an object and is killed in the middle of a call: the server lets go
    // of the object and keeps serving.
    pid_t client = spawn({"hwtransport_test_peer", "block", kDescriptor, "default"});
    ASSERT_GT(client, 0);
    mPeers.push_back(client);
    ASSERT_TRUE(eventually([&] { return callU32(server, peer::kBlockedCount) == 1; }));
    EXPECT_EQ(1u, callU32(server, peer::kLiveChildren));
    killAndReap(client);
    EXPECT_TRUE(eventually([&] { return callU32(server, peer::kLiveChildren) == 0; }));
    Payload echo = withU32(5), reply;
    ASSERT_EQ(OK, server->transact(peer::kEcho, echo, &reply));
    EXPECT_EQ(5u, u32(reply));

    // An object handed on to a third process stays alive while that process holds it.
    pid_t holderPid;
    auto holder = startServer("holder", &holderPid);
    ASSERT_TRUE(holder);
    {
        Payload child;
        ASSERT_EQ(OK, call(server, peer::kMakeChild, &child));
        Payload give;
        give.binders = child.binders;
        Payload none;
        ASSERT_EQ(OK, holder->transact(peer::kHold, give, &none));
    }
    // Our own reference is gone; the holder's keeps the object.
    Payload recorded;
    ASSERT_EQ(OK, call(holder, peer::kRecorded, &recorded));  // a round trip after the release
    EXPECT_EQ(1u, callU32(server, peer::kLiveChildren));
    killAndReap(holderPid);
    EXPECT_TRUE(eventually([&] { return callU32(server, peer::kLiveChildren) == 0; }));
}

TEST_F(TransportTest, PeerDeathMidCall) {
    pid_t pid;
    auto server = startServer("default", &pid);
    ASSERT_TRUE(server);
    std::atomic<int> died{0};
    server->addDeathObserver([&] { died++; });
    uint64_t removed = server->addDeathObserver([&] { died += 100; });
    EXPECT_TRUE(server->removeDeathObserver(removed));

    auto blocked = std::async(std::launch::async, [&] { return call(server, peer::kBlock); });
    ASSERT_TRUE(eventually([&] { return callU32(server, peer::kBlockedCount) == 1; }));
    kill(pid, SIGKILL);
    EXPECT_EQ(DEAD_OBJECT, blocked.get());
    EXPECT_TRUE(eventually([&] { return died.load() == 1; }));
    EXPECT_FALSE(server->isAlive());

    // Later calls fail at once, two-way and oneway alike.
    EXPECT_EQ(DEAD_OBJECT, call(server, peer::kEcho));
    Payload p;
    EXPECT_EQ(DEAD_OBJECT, server->transact(peer::kRecord, p, nullptr, FLAG_ONEWAY));
    // A recipient linked after the death is told at once.
    bool late = false;
    server->addDeathObserver([&] { late = true; });
    EXPECT_TRUE(late);

    // The manager forgets the dead process's registration.
    EXPECT_TRUE(eventually([&] {
        Binder b;
        return getService(kDescriptor, "default", false, &b) == OK && b.isNull();
    }));
}

TEST_F(TransportTest, ServerExitingDuringACallFailsTheCall) {
    auto server = startServer("default");
    ASSERT_TRUE(server);
    EXPECT_EQ(DEAD_OBJECT, call(server, peer::kExit));
}

TEST_F(TransportTest, MalformedMessagesGetAnErrorAndTheServerKeepsServing) {
    pid_t pid;
    auto server = startServer("default", &pid);
    ASSERT_TRUE(server);
    // The manager serves object 0 to anyone, so its checks of the message itself show; the
    // server answers a number it never handed out (its object's neighbours) with an error too.
    raw::RawPeer peer(raw::managerEndpointAddress());
    ASSERT_TRUE(peer.connected);
    raw::RawPeer serverPeer(raw::endpointOf(pid));
    ASSERT_TRUE(serverPeer.connected);
    raw::PayloadSpec good;
    good.data = {1, 2, 3, 4};
    for (uint64_t guess : {server->objectId() - 1, server->objectId() + 1}) {
        EXPECT_EQ(BAD_VALUE,
                  serverPeer.transact(
                      1, 0, raw::transactionBody(guess, peer::kEcho, 0, {}, raw::payload(good))));
    }

    const uint32_t kList = manager::kList;
    raw::PayloadSpec badLink = good;
    badLink.buffers = {{8, 0, 0, 0}, {4, 5, 0, BufferObject::kHasParent}};
    badLink.bufferData.assign(16, 0);
    raw::PayloadSpec shortBytes = good;
    shortBytes.buffers = {{64, 0, 0, 0}};
    shortBytes.bufferData.assign(8, 0);
    raw::PayloadSpec fdHandle = good;
    fdHandle.handles = {{1, 0, 0, 0, 0}};
    wire::Ref stale;  // an object of this very process in an earlier life
    stale.pid = static_cast<uint32_t>(getpid());
    stale.nonce = 1;
    stale.object = 1;
    raw::PayloadSpec badRef = good;
    badRef.refs = {stale};
    std::vector<wire::ChainEntry> longChain(wire::kMaxChain + 1);

    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        uint32_t fdCount;
        bool sendFd;
        status_t expected;
    };
    const Case cases[] = {
        {"well formed", raw::transactionBody(0, kList, 0, {}, raw::payload(good)), 0, false, OK},
        {"unknown object", raw::transactionBody(999, kList, 0, {}, raw::payload(good)), 0, false,
         BAD_VALUE},
        {"broken parent link", raw::transactionBody(0, kList, 0, {}, raw::payload(badLink)), 0,
         false, BAD_VALUE},
        {"buffer bytes missing", raw::transactionBody(0, kList, 0, {}, raw::payload(shortBytes)), 0,
         false, BAD_VALUE},
        {"descriptor announced but not sent",
         raw::transactionBody(0, kList, 0, {}, raw::payload(fdHandle)), 1, false, BAD_VALUE},
        {"descriptor sent but not announced",
         raw::transactionBody(0, kList, 0, {}, raw::payload(good)), 0, true, BAD_VALUE},
        {"reference to an object of a process that is gone",
         raw::transactionBody(0, kList, 0, {}, raw::payload(badRef)), 0, false, OK},
        {"chain too long", raw::transactionBody(0, kList, 0, longChain, raw::payload(good)), 0,
         false, BAD_VALUE},
        {"oneway flag on a two-way message",
         raw::transactionBody(0, kList, wire::kOneway, {}, raw::payload(good)), 0, false,
         BAD_VALUE},
    };
    uint64_t txid = 1;
    for (const Case& c : cases) {
        int fd = c.sendFd ? memfd_create("extra", MFD_CLOEXEC) : -1;
        EXPECT_EQ(c.expected, peer.transact(txid++, c.fdCount, c.body, fd)) << c.name;
        if (fd >= 0) close(fd);
    }

    // The manager and the server still serve everyone, this connection included.
    std::vector<uint8_t> listed;
    EXPECT_EQ(OK, peer.transact(txid++, 0, cases[0].body, -1, &listed));
    EXPECT_FALSE(listed.empty());
    std::vector<ServiceInfo> list;
    EXPECT_EQ(OK, listServices(&list));
    Payload echo = withU32(77), reply;
    ASSERT_EQ(OK, server->transact(peer::kEcho, echo, &reply));
    EXPECT_EQ(77u, u32(reply));

    // A message whose header cannot be followed ends only that connection.
    std::vector<uint8_t> garbage(64, 0x5a);
    ASSERT_TRUE(peer.sendAll(garbage, -1));
    char byte;
    EXPECT_LE(recv(peer.in, &byte, 1, 0), 0);  // closed, or reset over the unread bytes
    ASSERT_EQ(OK, server->transact(peer::kEcho, echo, &reply));
    EXPECT_EQ(77u, u32(reply));
    EXPECT_EQ(OK, listServices(&list));
}

// Warnings about one peer are told once a second and the rest summed up, so that one process
// cannot push every other line out of a service's log; the sum loses none of them.
TEST_F(TransportTest, RepeatedWarningsAboutOnePeerAreSummarised) {
    const std::string err = rootDir() + "/warned.err";
    pid_t pid = spawn({"hwtransport_test_peer", "serve", kDescriptor, "warned", "1"}, err);
    ASSERT_GT(pid, 0);
    mPeers.push_back(pid);
    ASSERT_TRUE(eventually([&] { return listed(kDescriptor, "warned", pid); }));
    raw::RawPeer peer(raw::endpointOf(pid), 6300);
    ASSERT_TRUE(peer.connected);
    constexpr int kMalformed = 200;
    raw::PayloadSpec none;
    for (uint64_t txid = 1; txid <= kMalformed; ++txid) {
        ASSERT_EQ(BAD_VALUE,
                  peer.transact(txid, 0,
                                raw::transactionBody(999, peer::kEcho, 0, {}, raw::payload(none))));
    }
    // Lines told in full, and those summed up.
    const std::string told =
        "refusing a malformed transaction from pid " + std::to_string(getpid());
    auto tally = [&] {
        std::pair<int, int> t{0, 0};
        std::istringstream lines(readFile(err));
        for (std::string line; std::getline(lines, line);) {
            unsigned more = 0, from = 0;
            const size_t at = line.find("... ");
            if (line.find(told) != std::string::npos) {
                ++t.first;
            } else if (at != std::string::npos &&
                       sscanf(line.c_str() + at, "... %u more from pid %u in the last second",
                              &more, &from) == 2 &&
                       from == static_cast<unsigned>(getpid())) {
                t.second += static_cast<int>(more);
            }
        }
        return t;
    };
    EXPECT_TRUE(eventually([&] { return tally().first + tally().second == kMalformed; }))
        << readFile(err);
    const auto [full, summed] = tally();
    EXPECT_GE(full, 1);
    EXPECT_LE(full * 10, kMalformed) << full << " lines told in full";
    printf("%d warnings about one peer: %d told in full, %d summed up\n", kMalformed, full, summed);
}

// Faults of one process hold up no other: the manager answers while a service it brokers is
// stopped, a peer that sends half a message stalls only itself, idle connections cost no
// threads, and an ended process leaves no endpoint behind.
TEST_F(TransportTest, AStoppedServiceHoldsUpNeitherTheManagerNorItsLookups) {
    pid_t pid;
    auto server = startServer("default", &pid);
    ASSERT_TRUE(server);
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    // More lookups at once than the manager has threads (detached, so a broken build fails
    // the test instead of hanging it).
    struct Lookups {
        std::mutex m;
        std::vector<std::shared_ptr<RemoteObject>> found;
    };
    auto lookups = std::make_shared<Lookups>();
    constexpr size_t kLookups = 8;
    for (size_t i = 0; i < kLookups; ++i) {
        std::thread([lookups] {
            Binder b;
            getService(kDescriptor, "default", false, &b);
            std::lock_guard<std::mutex> lock(lookups->m);
            lookups->found.push_back(b.remote);
        }).detach();
    }
    bool answered = eventually([&] {
        std::lock_guard<std::mutex> lock(lookups->m);
        return lookups->found.size() == kLookups;
    });
    std::vector<ServiceInfo> list;
    EXPECT_EQ(OK, listServices(&list));
    kill(pid, SIGCONT);
    ASSERT_TRUE(answered);
    // The references handed out while the service was stopped reach it once it runs again.
    for (auto& remote : lookups->found) {
        ASSERT_TRUE(remote);
        EXPECT_EQ(pid, static_cast<pid_t>(callU32(remote, peer::kPid)));
    }
}

TEST_F(TransportTest, APartialMessageStallsOnlyItsSender) {
    pid_t pid;
    auto server = startServer("default", &pid, 1);
    ASSERT_TRUE(server);
    const Address endpoint = raw::endpointOf(pid);
    // More half-sent calls than the server has pool threads.
    raw::PayloadSpec spec;
    spec.data = {'a', 'b', 'c', 'd'};
    std::vector<uint8_t> msg = raw::message(
        wire::kTransaction, 7, 0,
        raw::transactionBody(server->objectId(), peer::kEcho, 0, {}, raw::payload(spec)));
    const std::vector<uint8_t> head(msg.begin(), msg.begin() + wire::kHeaderSize + 5);
    const std::vector<uint8_t> rest(msg.begin() + head.size(), msg.end());
    std::vector<std::unique_ptr<raw::RawPeer>> slow;
    for (uint64_t nonce : {771u, 772u}) {
        slow.push_back(std::make_unique<raw::RawPeer>(endpoint, nonce));
        ASSERT_TRUE(slow.back()->connected);
        ASSERT_TRUE(slow.back()->sendAll(head, -1));
    }
    Payload echo = withU32(42), reply;
    ASSERT_EQ(OK, server->transact(peer::kEcho, echo, &reply));
    EXPECT_EQ(42u, u32(reply));
    // The slow peers were waited for, not dropped: their calls complete when the rest comes.
    for (auto& peer : slow) {
        ASSERT_TRUE(peer->sendAll(rest, -1));
        wire::Header h;
        std::vector<uint8_t> body;
        ASSERT_TRUE(peer->receive(&h, &body));
        EXPECT_EQ(wire::kReply, h.type);
        EXPECT_EQ(7u, h.txid);
    }
}

TEST_F(TransportTest, IdleConnectionsTakeNoThreadsAndRefusedOnesStopNothing) {
    pid_t pid;
    auto server = startServer("default", &pid);
    ASSERT_TRUE(server);
    const Address endpoint = raw::endpointOf(pid);
    auto threads = [pid] {
        std::string dir = "/proc/" + std::to_string(pid) + "/task";
        size_t n = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    // Once it has answered, its pool runs: two of its four threads, which may grow to four.
    EXPECT_EQ(pid, static_cast<pid_t>(callU32(server, peer::kPid)));
    const size_t before = threads();
    // Connections that never introduce themselves (more than the server waits for at once: the
    // oldest are given up on), and ones that do and then say nothing.
    std::vector<int> silent;
    for (int i = 0; i < 300; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.addr), endpoint.len));
        silent.push_back(fd);
    }
    std::vector<std::unique_ptr<raw::RawPeer>> idle;
    for (uint64_t i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<raw::RawPeer>(endpoint, 1000 + i));
        ASSERT_TRUE(idle.back()->connected);
    }
    EXPECT_EQ(42u, u32([&] {
                  Payload echo = withU32(42), reply;
                  EXPECT_EQ(OK, server->transact(peer::kEcho, echo, &reply));
                  return reply;
              }()));
    EXPECT_LE(threads(), before + 2);

    // Out of descriptors, the server refuses newcomers and serves on.
    struct rlimit few = {64, 64};
    ASSERT_EQ(0, prlimit(pid, RLIMIT_NOFILE, &few, nullptr));
    std::vector<std::future<bool>> refused;
    for (uint64_t i = 0; i < 20; ++i) {
        refused.push_back(std::async(std::launch::async, [&endpoint, i] {
            return raw::RawPeer(endpoint, 5000 + i).connected;
        }));
    }
    for (auto& r : refused) EXPECT_FALSE(r.get());
    Payload echo = withU32(43), reply;
    ASSERT_EQ(OK, server->transact(peer::kEcho, echo, &reply));
    EXPECT_EQ(43u, u32(reply));
    for (int fd : silent) close(fd);
}

// A process that connects sends with its hello the socket the answers are to go to, one it
// made itself: without one, or with a descriptor of something else, nobody answers it.
TEST_F(TransportTest, AnswersGoOnlyToASocketOfTheProcessThatConnected) {
    pid_t pid;
    auto server = startServer("default", &pid);
    ASSERT_TRUE(server);
    const hwtransport::Address endpoint = raw::endpointOf(pid);
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK));
    const hwtransport::Address manager = raw::managerEndpointAddress();
    int toManager = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(toManager, reinterpret_cast<const sockaddr*>(&manager.addr), manager.len));
    using Channel = raw::RawPeer::Channel;
    // Refused: the server hangs up the connection and writes to nothing it was given.
    auto refused = [&](uint64_t nonce, Channel kind, int given) {
        raw::RawPeer peer(endpoint, nonce, kind, given);
        char byte;
        return !peer.connected &&
               eventually([&] { return recv(peer.fd, &byte, 1, MSG_DONTWAIT) == 0; });
    };
    EXPECT_TRUE(refused(700, Channel::kNone, -1));
    EXPECT_TRUE(refused(701, Channel::kGiven, pipeFds[1]));
    EXPECT_TRUE(refused(702, Channel::kGiven, toManager));
    char byte;
    EXPECT_EQ(-1, read(pipeFds[0], &byte, 1));
    EXPECT_TRUE(raw::RawPeer(endpoint, 703).connected);
    Payload echo = withU32(44), reply;
    ASSERT_EQ(OK, server->transact(peer::kEcho, echo, &reply));
    EXPECT_EQ(44u, u32(reply));
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(toManager);
}

// The names in the endpoints' folder of the processes whose pids the prefixes ("<pid>-") give,
// and the same as one line to tell them.
std::vector<std::string> endpointsOf(const std::vector<std::string>& prefixes) {
    std::vector<std::string> entries;
    if (DIR* d = opendir(endpointDir().c_str())) {
        while (dirent* e = readdir(d)) {
            for (const std::string& prefix : prefixes) {
                if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
                    entries.push_back(e->d_name);
                }
            }
        }
        closedir(d);
    }
    return entries;
}

std::string joined(const std::vector<std::string>& names) {
    std::string line;
    for (const std::string& name : names) line += (line.empty() ? "" : " ") + name;
    return line;
}

TEST_F(TransportTest, EndpointsOfEndedProcessesGo) {
    std::vector<std::string> ended;
    for (int sig : {SIGKILL, SIGTERM}) {
        pid_t pid;
        ASSERT_TRUE(startServer("default", &pid));
        EXPECT_TRUE(raw::RawPeer(raw::endpointOf(pid), 900 + sig).connected) << sig;
        killAndReap(pid, sig);
        EXPECT_FALSE(raw::RawPeer(raw::endpointOf(pid), 950 + sig).connected) << sig;
        ended.push_back(std::to_string(pid) + "-");
    }
    // Their names go from the device tree: the processes that saw them end remove them.
    EXPECT_TRUE(eventually([&] { return endpointsOf(ended).empty(); }))
        << joined(endpointsOf(ended));

    // Ones left while no manager ran go when the next starts, whether their pid is free or taken
    // by another process since (a server's, whose endpoint has a name of its own): that
    // process's endpoint stays.
    pid_t live;
    auto server = startServer("live", &live);
    ASSERT_TRUE(server);
    // Served once its registration was answered: the manager may go.
    ASSERT_EQ(live, static_cast<pid_t>(callU32(server, peer::kPid)));
    const std::string taken = std::to_string(live) + "-";
    const std::vector<std::string> own = endpointsOf({taken});
    ASSERT_EQ(1u, own.size()) << joined(own);
    killAndReap(mManager);
    const pid_t gone = endedPid();
    ended = {std::to_string(gone) + "-"};
    for (pid_t pid : {gone, live}) {
        // What a process leaves when it is killed: the socket it listened at.
        Address a;
        ASSERT_TRUE(endpointAddress(pid, 0xab, &a));
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len)) << pid;
        ASSERT_EQ(
            0,
            chmod((endpointDir() + "/" + std::to_string(pid) + "-00000000000000ab").c_str(), 0666));
        close(fd);
    }
    mManager = startManager();
    ASSERT_GT(mManager, 0);
    EXPECT_TRUE(endpointsOf(ended).empty()) << joined(endpointsOf(ended));
    EXPECT_EQ(own, endpointsOf({taken}));
}

// Processes that end leave no endpoint behind, whether they exit or are killed: a device that
// runs for weeks does not collect one per client it ever started.
TEST_F(TransportTest, EndpointsOfShortLivedClientsGo) {
    ASSERT_TRUE(startServer("brief"));
    constexpr int kClients = 100;
    constexpr int kAtOnce = 10;
    for (bool killed : {false, true}) {
        std::vector<std::string> clients;
        for (int i = 0; i < kClients; i += kAtOnce) {
            std::vector<pid_t> batch;
            std::vector<std::string> errs;
            for (int j = 0; j < kAtOnce; ++j) {
                errs.push_back(rootDir() + "/brief" + std::to_string(j) + ".err");
                batch.push_back(spawn({"hwtransport_test_peer", killed ? "call-and-stay" : "call",
                                       kDescriptor, "brief"},
                                      errs.back()));
                ASSERT_GT(batch.back(), 0);
                clients.push_back(std::to_string(batch.back()) + "-");
            }
            for (int j = 0; j < kAtOnce; ++j) {
                if (killed) {
                    EXPECT_TRUE(eventually([&] {
                        return readFile(errs[j]).find("called") != std::string::npos;
                    })) << readFile(errs[j]);
                    killAndReap(batch[j]);
                } else {
                    EXPECT_TRUE(succeeds(batch[j])) << readFile(errs[j]);
                }
            }
        }
        const auto lastEnded = std::chrono::steady_clock::now();
        EXPECT_TRUE(eventually([&] { return endpointsOf(clients).size() <= 2; }))
            << joined(endpointsOf(clients));
        printf("%d clients %s: %zu endpoints left %lld ms after the last ended\n", kClients,
               killed ? "killed" : "exited", endpointsOf(clients).size(), msSince(lastEnded));
    }
}

// Whether the object answers an echo.
bool echoes(const std::shared_ptr<RemoteObject>& o) {
    Payload echo = withU32(17), reply;
    return o && o->transact(peer::kEcho, echo, &reply) == OK && u32(reply) == 17;
}

// An endpoint's name is open to all only once its socket listens, whatever the umask: a manager
// that starts while a process is between its bind and its listen leaves the name, and the process
// is reached once it listens, as one that starts at once is. What processes that ended while
// making their sockets left goes: an endpoint's name, and a manager's aside.
TEST_F(TransportTest, AManagerStartingWhileAnEndpointIsMadeLeavesIt) {
    const std::string aside = endpointDir() + "/hwservicemanager.socket.";
    for (const std::string mask : {"0111", "0", "022"}) {
        SCOPED_TRACE("umask " + mask);
        killAndReap(mManager);
        mManager = -1;
        auto startPaused = [&](const std::string& instance) {
            pid_t pid = spawn({"hwtransport_test_peer", "under-umask", mask, "stop-before-listen",
                               "serve", kDescriptor, instance},
                              rootDir() + "/" + instance + ".err");
            EXPECT_GT(pid, 0);
            mPeers.push_back(pid);
            return pid;
        };
        const pid_t paused = startPaused("paused" + mask);
        const pid_t ended = startPaused("ended" + mask);
        ASSERT_TRUE(eventually([&] { return stopped(paused) && stopped(ended); }));
        const std::vector<std::string> made = endpointsOf({std::to_string(paused) + "-"});
        ASSERT_EQ(1u, made.size());
        struct stat st;
        ASSERT_EQ(0, stat((endpointDir() + "/" + made[0]).c_str(), &st));
        EXPECT_NE(0666u, st.st_mode & 07777) << std::oct << st.st_mode;
        killAndReap(ended);
        // A manager that ended while making its socket aside, and one that is making it.
        for (pid_t pid : {ended, getpid()}) {
            ASSERT_TRUE(std::ofstream(aside + std::to_string(pid))) << pid;
        }

        mManager = startManager();
        ASSERT_GT(mManager, 0);
        EXPECT_EQ(made, endpointsOf({std::to_string(paused) + "-"}));
        EXPECT_TRUE(endpointsOf({std::to_string(ended) + "-"}).empty());
        EXPECT_FALSE(std::filesystem::exists(aside + std::to_string(ended)));
        EXPECT_TRUE(std::filesystem::remove(aside + std::to_string(getpid())));
        ASSERT_EQ(0, kill(paused, SIGCONT));
        EXPECT_TRUE(echoes(servedBy("paused" + mask, paused)))
            << readFile(rootDir() + "/paused" + mask + ".err");
        ASSERT_EQ(0, stat((endpointDir() + "/" + made[0]).c_str(), &st));
        EXPECT_EQ(0666u, st.st_mode & 07777) << std::oct << st.st_mode;

        const std::string err = rootDir() + "/started.err";
        const pid_t started =
            spawn({"hwtransport_test_peer", "under-umask", mask, "serve", kDescriptor, mask}, err);
        ASSERT_GT(started, 0);
        mPeers.push_back(started);
        EXPECT_TRUE(echoes(servedBy(mask, started))) << readFile(err);
    }
}

// A start that fails after its bind, at its listen or its watch, leaves no name behind, and the
// next start makes the endpoint.
TEST_F(TransportTest, AStartThatFailsLeavesNoName) {
    for (const std::string step : {"listen", "watch"}) {
        const std::string err = rootDir() + "/failed-" + step + ".err";
        const pid_t pid = spawn(
            {"hwtransport_test_peer", "fail-first-start", step, "serve", kDescriptor, step}, err);
        ASSERT_GT(pid, 0);
        mPeers.push_back(pid);
        ASSERT_TRUE(eventually([&] { return stopped(pid); })) << readFile(err);
        EXPECT_NE(std::string::npos, readFile(err).find("first start failed")) << readFile(err);
        EXPECT_TRUE(endpointsOf({std::to_string(pid) + "-"}).empty())
            << step << ": " << joined(endpointsOf({std::to_string(pid) + "-"}));
        ASSERT_EQ(0, kill(pid, SIGCONT));
        EXPECT_TRUE(echoes(servedBy(step, pid))) << readFile(err);
    }
}

// A connection that comes the moment a process's endpoint is watched, its pool told of it while
// the start goes on, is accepted, and the endpoint accepts on.
TEST_F(TransportTest, AConnectionAsTheEndpointStartsIsAccepted) {
    const std::string err = rootDir() + "/connected-at-watch.err";
    const pid_t pid =
        spawn({"hwtransport_test_peer", "connect-at-watch", "serve", kDescriptor, "atwatch"}, err);
    ASSERT_GT(pid, 0);
    mPeers.push_back(pid);
    EXPECT_TRUE(echoes(servedBy("atwatch", pid))) << readFile(err);
}

TEST_F(TransportTest, NotificationsOfRegistrations) {
    // Notifications are calls into this process, served by its pool.
    startThreadPool();
    auto seen = std::make_shared<Told>();
    auto record = [seen](const char* who) {
        return [seen, who](const std::string& d, const std::string& i, bool pre) {
            seen->add(std::string(who) + " " + d + "/" + i + (pre ? " preexisting" : ""));
        };
    };
    std::shared_ptr<LocalObject> any, one;
    ASSERT_EQ(OK, registerForNotifications(kDescriptor, "", record("any"), &any));
    ASSERT_EQ(OK, registerForNotifications(kDescriptor, "n1", record("one"), &one));
    EXPECT_EQ(BAD_VALUE, registerForNotifications("", "n1", record("bad")));

    startServer("n1");
    ASSERT_TRUE(eventually([&] { return seen->all().size() == 2; }));
    startServer("n2");
    ASSERT_TRUE(eventually([&] { return seen->all().size() == 3; }));
    ASSERT_EQ(OK, registerForNotifications(kDescriptor, "n2", record("late")));
    ASSERT_TRUE(eventually([&] { return seen->all().size() == 4; }));
    std::vector<std::string> events = seen->all();
    std::sort(events.begin(), events.end());
    const std::string d = kDescriptor;
    EXPECT_EQ((std::vector<std::string>{"any " + d + "/n1", "any " + d + "/n2",
                                        "late " + d + "/n2 preexisting", "one " + d + "/n1"}),
              events);
    EXPECT_EQ(OK, unregisterForNotifications(any));
    EXPECT_EQ(BAD_VALUE, unregisterForNotifications(any));
}

// ---------------------------------------------------------------------------------------------
// Hostile and departing peers: one peer costs only itself.

// Sends two-way calls (txids from 1) on the peer's socket and reads no reply, until the socket
// stays full or the other side closes it; answers how many went whole.
uint64_t callWithoutReading(raw::RawPeer& peer, const std::vector<uint8_t>& body) {
    uint64_t txid = 1;
    for (; txid < 100000; ++txid) {
        const std::vector<uint8_t> msg = raw::message(wire::kTransaction, txid, 0, body);
        for (size_t at = 0; at < msg.size();) {
            ssize_t n =
                send(peer.fd, msg.data() + at, msg.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                at += static_cast<size_t>(n);
                continue;
            }
            struct pollfd p = {peer.fd, POLLOUT, 0};
            if (n == 0 || errno != EAGAIN || poll(&p, 1, 500) != 1 || !(p.revents & POLLOUT)) {
                return txid - 1;
            }
        }
    }
    return txid - 1;
}

// Whether the peer reads the replies to calls 1 to count, in any order.
bool repliedToAll(raw::RawPeer& peer, uint64_t count) {
    std::set<uint64_t> replied;
    wire::Header h;
    std::vector<uint8_t> body;
    while (replied.size() < count && peer.receive(&h, &body)) {
        if (h.type == wire::kReply && h.txid >= 1 && h.txid <= count) replied.insert(h.txid);
    }
    return replied.size() == count;
}

// Starts a test peer and answers it once it told what it did (a line with the word given), or
// ended; what it wrote goes to *told, and where it writes to *errPath, when asked.
pid_t startTelling(const std::vector<std::string>& args, const std::string& word, std::string* told,
                   std::string* errPath = nullptr) {
    static int started = 0;
    const std::string err = rootDir() + "/telling" + std::to_string(++started) + ".err";
    if (errPath != nullptr) *errPath = err;
    const pid_t pid = spawn(args, err);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(eventually([&] {
        siginfo_t info{};
        return readFile(err).find(word) != std::string::npos ||
               (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid);
    })) << readFile(err);
    *told = readFile(err);
    return pid;
}

// Starts a process of another user that hands the object at the endpoint of pid (0: the
// manager, where it registers for notifications) references to objects of the process named,
// under nonces of its own making; answers it once it told what was taken and refused.
pid_t makeUpNames(pid_t pid, uint64_t object, pid_t named, int count, std::string* told) {
    return startTelling(
        {"hwtransport_test_peer", "as-nobody", "name", std::to_string(pid), std::to_string(object),
         std::to_string(named), std::to_string(count), kDescriptor},
        "named", told);
}

// Registers this process's object 1 under the nonce of the raw peer with the manager.
status_t registerRaw(raw::RawPeer& peer, uint64_t nonce, const std::string& instance,
                     uint32_t code = manager::kAdd) {
    raw::PayloadSpec spec;
    DataWriter w(&spec.data);
    w.putString(kDescriptor);
    w.putString(instance);
    wire::Ref own;
    own.pid = static_cast<uint32_t>(getpid());
    own.nonce = nonce;
    own.object = 1;
    spec.refs = {own};
    return peer.transact(1, 0, raw::transactionBody(0, code, 0, {}, raw::payload(spec)));
}

bool registered(const std::string& instance) {
    std::vector<ServiceInfo> list;
    EXPECT_EQ(OK, listServices(&list));
    return std::any_of(list.begin(), list.end(),
                       [&](const ServiceInfo& s) { return s.instance == instance; });
}

// The manager's answer to a call made on a connection of this process's own: its status, and
// the error of the connection (DEAD_OBJECT, a generous bound passed) when none came.
status_t callManagerRaw(uint64_t nonce, uint32_t code, const std::string& instance) {
    raw::RawPeer peer(raw::managerEndpointAddress(), nonce);
    if (!peer.connected) return DEAD_OBJECT;
    if (code == manager::kAdd) return registerRaw(peer, nonce, instance);
    raw::PayloadSpec spec;
    DataWriter w(&spec.data);
    w.putString(kDescriptor);
    w.putString(instance);
    return peer.transact(1, 0, raw::transactionBody(0, code, 0, {}, raw::payload(spec)));
}

// Starts a process, of another user when asked, that registers count listeners for every
// instance of the test's descriptor; answers it once it told how many were taken.
pid_t startListeners(int count, bool otherUser, std::string* told, std::string* errPath = nullptr) {
    std::vector<std::string> args = {"hwtransport_test_peer", "listeners", kDescriptor,
                                     std::to_string(count)};
    if (otherUser) args.insert(args.begin() + 1, "as-nobody");
    return startTelling(args, "registered", told, errPath);
}

// A registration returns once it is recorded, and lookups are answered meanwhile, whatever
// listeners the manager cannot reach: those of a device program that hung up on the manager and
// then stopped (a connect to it would wait for seconds), and, where another user can be taken
// on, those that user named under nonces the process named never had. A listener that is
// reachable is told of each registration. Four registrations go at once, as many as the
// manager has threads.
TEST_F(TransportTest, ARegistrationWaitsOnNoListener) {
    startThreadPool();
    auto told = std::make_shared<Told>();
    std::shared_ptr<LocalObject> reachable = recordingListener(told);
    ASSERT_TRUE(reachable);
    std::string said, err;
    const pid_t away = startListeners(8, false, &said, &err);
    mPeers.push_back(away);
    ASSERT_NE(std::string::npos, said.find("registered 8, 0 refused")) << said;
    ASSERT_EQ(0, kill(away, SIGUSR2));
    ASSERT_TRUE(eventually([&] { return readFile(err).find("hung up") != std::string::npos; }))
        << readFile(err);
    EXPECT_EQ(std::string::npos, readFile(err).find("still connected")) << readFile(err);
    ASSERT_EQ(0, kill(away, SIGSTOP));
    if (getuid() == 0) {
        ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
        mPeers.push_back(makeUpNames(0, 0, away, 4, &said));
        EXPECT_NE(std::string::npos, said.find("named 4, 0 refused")) << said;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<status_t>> registrations;
    for (uint64_t i = 0; i < 4; ++i) {
        registrations.push_back(std::async(std::launch::async, [i] {
            return callManagerRaw(0x7e90 + i, manager::kAdd, "unwaited" + std::to_string(i));
        }));
    }
    EXPECT_EQ(OK, callManagerRaw(0x7e9f, manager::kGet, "unwaited0"));
    const long long lookedUp = msSince(start);
    for (auto& r : registrations) EXPECT_EQ(OK, r.get());
    const long long registered = msSince(start);
    EXPECT_TRUE(eventually([&] { return told->all().size() == 4; }));
    std::vector<std::string> instances = told->all();
    std::sort(instances.begin(), instances.end());
    EXPECT_EQ((std::vector<std::string>{"unwaited0", "unwaited1", "unwaited2", "unwaited3"}),
              instances);
    ASSERT_EQ(0, kill(away, SIGCONT));
    EXPECT_EQ(OK, unregisterForNotifications(reachable));
    printf(
        "4 registrations beside %s unreachable listeners: a lookup answered after %lld ms, the "
        "registrations after %lld ms\n",
        getuid() == 0 ? "12" : "8", lookedUp, registered);
}

// What the manager keeps of one user's listeners is bounded, and goes with the processes whose
// listeners they are: a process of another user has its 65th refused with a status that says
// so, its user's processes 512 in all, while a device program registers its own; once they
// ended, a new process of that user registers as many as the first.
TEST_F(TransportTest, ListenersAreBoundedPerProcessAndUserAndGoWithTheirProcesses) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
    const std::string refusal = "(" + std::to_string(android::NO_MEMORY) + ")";
    const struct {
        int asked;
        std::string told;
    } processes[] = {
        {70, "registered 64, 6 refused " + refusal},
        {64, "registered 64, 0 refused"},
        {64, "registered 64, 0 refused"},
        {64, "registered 64, 0 refused"},
        {64, "registered 64, 0 refused"},
        {64, "registered 64, 0 refused"},
        {64, "registered 64, 0 refused"},
        {64, "registered 64, 0 refused"},
        {1, "registered 0, 1 refused " + refusal},
    };
    std::vector<pid_t> started;
    for (const auto& p : processes) {
        std::string said;
        started.push_back(startListeners(p.asked, true, &said));
        mPeers.push_back(started.back());
        EXPECT_NE(std::string::npos, said.find(p.told)) << said;
    }
    std::shared_ptr<LocalObject> own;
    EXPECT_EQ(OK, registerForNotifications(
                      kDescriptor, "", [](const std::string&, const std::string&, bool) {}, &own));
    EXPECT_EQ(OK, unregisterForNotifications(own));
    for (pid_t pid : started) killAndReap(pid);
    std::string said;
    EXPECT_TRUE(eventually([&] {
        const pid_t again = startListeners(64, true, &said);
        killAndReap(again);
        return said.find("registered 64, 0 refused") != std::string::npos;
    })) << said;
}

// A peer that reads nothing is held back, not cut off, and costs only itself: nobody else
// waits for it meanwhile (not the manager's other clients, not those of a service with one
// thread, whose answer to a newcomer's hello cannot be sent either), and once it reads, every
// answer to what it sent reaches it.
TEST_F(TransportTest, APeerThatReadsNothingCostsOnlyItself) {
    pid_t pid;
    auto server = startServer("one", &pid, 1);
    ASSERT_TRUE(server);
    const Address endpoint = raw::endpointOf(pid);
    auto othersServed = [&] {
        pid_t caller = spawn({"hwtransport_test_peer", "call", kDescriptor, "one"});
        mPeers.push_back(caller);
        return succeeds(caller);
    };

    {
        constexpr uint64_t kNonce = 3100;
        raw::RawPeer peer(raw::managerEndpointAddress(), kNonce);
        ASSERT_TRUE(peer.connected);
        ASSERT_EQ(OK, registerRaw(peer, kNonce, "unread"));
        ASSERT_TRUE(registered("unread"));
        raw::PayloadSpec none;
        const uint64_t calls = callWithoutReading(
            peer, raw::transactionBody(0, manager::kList, 0, {}, raw::payload(none)));
        ASSERT_TRUE(othersServed()) << "lookups while a manager's client reads nothing";
        EXPECT_FALSE(hungUp(peer.fd));
        EXPECT_TRUE(repliedToAll(peer, calls)) << calls << " calls";
        // This process was the slow reader: its own calls are read again once it reads.
        EXPECT_TRUE(registered("unread"));
    }
    {
        raw::RawPeer peer(endpoint, 3101);
        ASSERT_TRUE(peer.connected);
        raw::PayloadSpec big;
        big.data.assign(64 * 1024, 7);
        const uint64_t calls = callWithoutReading(
            peer, raw::transactionBody(server->objectId(), peer::kEcho, 0, {}, raw::payload(big)));
        ASSERT_TRUE(othersServed()) << "calls while a client of a one-thread service reads nothing";
        EXPECT_FALSE(hungUp(peer.fd));
        EXPECT_TRUE(repliedToAll(peer, calls)) << calls << " calls";
    }
    {
        // The socket for the answers, filled before it goes with the hello.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int channel[2];
        ASSERT_EQ(0, connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.addr), endpoint.len));
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel));
        const std::vector<uint8_t> filler(4096, 0);
        size_t filled = 0;
        for (ssize_t n; (n = send(channel[1], filler.data(), filler.size(), MSG_DONTWAIT)) > 0;) {
            filled += static_cast<size_t>(n);
        }
        ASSERT_TRUE(raw::sendWithFd(fd, raw::hello(3102), channel[1]));
        close(channel[1]);
        ASSERT_TRUE(othersServed()) << "calls while a newcomer's answer socket is full";
        EXPECT_FALSE(hungUp(fd));
        // Once the newcomer reads, the answer to its hello is there, behind what filled it.
        std::vector<uint8_t> answer(filled + wire::kHeaderSize);
        struct timeval bound = {30, 0};
        setsockopt(channel[0], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        ASSERT_EQ(static_cast<ssize_t>(answer.size()),
                  recv(channel[0], answer.data(), answer.size(), MSG_WAITALL));
        wire::Header h;
        ASSERT_EQ(OK, wire::decodeHeader(answer.data() + filled, wire::kHeaderSize, &h));
        EXPECT_EQ(wire::kHello, h.type);
        close(fd);
        close(channel[0]);
    }
}

// Whether a call on the object is answered, from a thread of its own: a broken build fails the
// test instead of hanging it.
bool answers(const std::shared_ptr<RemoteObject>& object, uint32_t value) {
    struct Outcome {
        std::mutex m;
        bool done = false;
        Payload reply;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([object, outcome, value] {
        Payload echo = withU32(value), reply;
        status_t err = object->transact(peer::kEcho, echo, &reply);
        std::lock_guard<std::mutex> lock(outcome->m);
        if (err == OK) outcome->reply = std::move(reply);
        outcome->done = true;
    }).detach();
    return eventually([&] {
        std::lock_guard<std::mutex> lock(outcome->m);
        return outcome->done && u32(outcome->reply) == value;
    });
}

// Out of descriptors, a service with one thread serves the connections it has, and serves
// newcomers again once descriptors are free.
TEST_F(TransportTest, RunningOutOfDescriptorsWedgesNothing) {
    pid_t pid;
    auto server = startServer("limited", &pid, 1);
    ASSERT_TRUE(server);
    // A first call before: the undefined-behaviour checker needs a descriptor to check a type
    // the first time.
    ASSERT_TRUE(answers(server, 10));
    struct rlimit limit = {1024, 1024};
    ASSERT_EQ(0, prlimit(pid, RLIMIT_NOFILE, &limit, nullptr));
    const long fdsBefore = openFds(pid);
    // 600 connections that introduce themselves and say nothing more, from six processes.
    std::vector<pid_t> flooders;
    for (int i = 0; i < 6; ++i) {
        const std::string err = rootDir() + "/flood" + std::to_string(i) + ".err";
        flooders.push_back(
            spawn({"hwtransport_test_peer", "flood", std::to_string(pid), "100"}, err));
        ASSERT_GT(flooders.back(), 0);
        mPeers.push_back(flooders.back());
        ASSERT_TRUE(
            eventually([&] { return readFile(err).find("connected") != std::string::npos; }));
    }
    ASSERT_TRUE(eventually([&] { return openFds(pid) > 1000; })) << openFds(pid);
    EXPECT_TRUE(answers(server, 11));
    for (pid_t f : flooders) killAndReap(f);
    // Once what the flooders held is free, a newcomer is served; a connect does not wait for
    // the server to get there (it fails after a few seconds).
    EXPECT_TRUE(eventually([&] { return openFds(pid) <= fdsBefore; }))
        << openFds(pid) << " descriptors, " << fdsBefore << " before";
    const std::string err = rootDir() + "/limited.err";
    pid_t caller = spawn({"hwtransport_test_peer", "call", kDescriptor, "limited"}, err);
    mPeers.push_back(caller);
    EXPECT_TRUE(succeeds(caller)) << readFile(err);
}

// A close that comes together with a client's last message is seen: its connection goes, and,
// when the client's process has gone, so does what it held, with word of its death.
TEST_F(TransportTest, ClientsThatLeaveRightAfterTheirLastCallAreSeenToGo) {
    pid_t pid;
    auto server = startServer("left", &pid);
    ASSERT_TRUE(server);
    EXPECT_EQ(0u, callU32(server, peer::kDeaths));
    const long before = openFds(pid);
    // The server is stopped while the clients send and close, so that both come at once.
    raw::PayloadSpec one;
    one.data = {1, 0, 0, 0};
    const std::vector<uint8_t> last =
        raw::message(wire::kTransaction, 0, 0,
                     raw::transactionBody(server->objectId(), peer::kRecord, wire::kOneway, {},
                                          raw::payload(one)));
    for (uint64_t round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<raw::RawPeer>> peers;
        for (uint64_t i = 0; i < 100; ++i) {
            peers.push_back(
                std::make_unique<raw::RawPeer>(raw::endpointOf(pid), 4000 + round * 100 + i));
            ASSERT_TRUE(peers.back()->connected);
        }
        ASSERT_EQ(0, kill(pid, SIGSTOP));
        for (auto& p : peers) EXPECT_TRUE(p->sendAll(last, -1));
        peers.clear();
        ASSERT_EQ(0, kill(pid, SIGCONT));
        EXPECT_TRUE(eventually([&] { return openFds(pid) <= before + 2; }))
            << "round " << round << ": " << openFds(pid) << " descriptors, " << before << " before";
    }

    constexpr int kClients = 20;
    std::vector<pid_t> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(spawn({"hwtransport_test_peer", "watch-and-leave", kDescriptor, "left"}));
        ASSERT_GT(clients.back(), 0);
        mPeers.push_back(clients.back());
        int status = 0;
        ASSERT_EQ(clients.back(), waitpid(clients.back(), &status, WUNTRACED));
        ASSERT_TRUE(WIFSTOPPED(status));
    }
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    for (pid_t c : clients) {
        kill(c, SIGCONT);
        int status = reap(c);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(0, kill(pid, SIGCONT));
    EXPECT_TRUE(eventually([&] { return callU32(server, peer::kDeaths) == kClients; }))
        << callU32(server, peer::kDeaths);
    EXPECT_TRUE(eventually([&] { return openFds(pid) <= before + 2; }))
        << openFds(pid) << " descriptors, " << before << " before";
}

// What a server keeps of other processes follows the ones that are there: clients that called it
// and left, and clients that only looked it up (the server hears of those from the manager,
// which hands them its reference) and left, leave nothing behind.
TEST_F(TransportTest, WhatAServerKeepsOfOtherProcessesGoesWithThem) {
    pid_t pid;
    auto server = startServer("kept", &pid);
    ASSERT_TRUE(server);
    // The manager tells the server of this process's reference without waiting: the server counts
    // it once it reads the manager's next messages, which a lookup by another process that the
    // server has answered and let go of comes after.
    pid_t first = spawn({"hwtransport_test_peer", "call", kDescriptor, "kept"});
    ASSERT_TRUE(succeeds(first));
    uint32_t before = callU32(server, peer::kPeerRecords);
    ASSERT_TRUE(eventually([&] {
        const uint32_t now = callU32(server, peer::kPeerRecords);
        const bool settled = now == before;
        before = now;
        return settled;
    }));
    for (int i = 0; i < 10; ++i) {
        for (const char* mode : {"call", "look"}) {
            pid_t client = spawn({"hwtransport_test_peer", mode, kDescriptor, "kept"});
            ASSERT_GT(client, 0);
            EXPECT_TRUE(succeeds(client)) << mode;
        }
    }
    EXPECT_TRUE(eventually([&] { return callU32(server, peer::kPeerRecords) <= before; }))
        << callU32(server, peer::kPeerRecords) << " entries kept, " << before << " before";
}

// A process that hands the server's object on to holders under names of its own making makes
// the server keep only a few of them: what one living process costs the server is bounded. Each
// name the server refuses fails the message that carried it, whether or not anyone waits for the
// answer, and what the process names after that is refused as well.
TEST_F(TransportTest, HoldersNamedByOneProcessAreBounded) {
    pid_t pid;
    auto server = startServer("named", &pid);
    ASSERT_TRUE(server);
    // This process connects first: the server knows it as a caller, not as one more name.
    EXPECT_EQ(pid, static_cast<pid_t>(callU32(server, peer::kPid)));
    raw::RawPeer giver(raw::endpointOf(pid), 6200);
    ASSERT_TRUE(giver.connected);
    // Names 50 holders, each in a message answered (txid from 1) or not (txid 0), and answers
    // how many answers told of a refusal.
    auto nameHolders = [&](uint64_t first, bool answered) {
        int refusals = 0;
        for (uint64_t nonce = first; nonce < first + 50; ++nonce) {
            std::vector<uint8_t> msg;
            const uint64_t txid = answered ? nonce - first + 1 : 0;
            wire::encodeAcquireFor(
                txid, {server->objectId(), static_cast<uint32_t>(getpid()), nonce}, &msg);
            EXPECT_TRUE(giver.sendAll(msg, -1));
            wire::Header h;
            std::vector<uint8_t> body;
            int32_t status = OK;
            Payload payload;
            std::vector<wire::Ref> refs;
            if (answered && giver.receive(&h, &body) && h.type == wire::kReply && h.txid == txid &&
                wire::decodeReply(body.data(), body.size(), h.fdCount, &status, &payload, &refs) ==
                    OK) {
                refusals += status == android::NO_MEMORY;
            }
        }
        // Answered after the messages before it.
        raw::PayloadSpec none;
        EXPECT_EQ(OK, giver.transact(100, 0,
                                     raw::transactionBody(server->objectId(), peer::kEcho, 0, {},
                                                          raw::payload(none))));
        return refusals;
    };
    EXPECT_EQ(46, nameHolders(7000, true));
    const uint32_t kept = callU32(server, peer::kPeerRecords);
    nameHolders(8000, false);
    EXPECT_EQ(kept, callU32(server, peer::kPeerRecords));
    EXPECT_EQ(50, nameHolders(9000, true));
}

// A service that hangs up on the manager while it runs keeps its registration and is reached as
// before, whatever names of its pid another user made up at the manager beforehand: they cost
// their maker, whose fifth and sixth are refused, never the process they name.
TEST_F(TransportTest, AServiceThatHangsUpOnTheManagerStaysWhateverNamesOthersMadeUp) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
    const struct {
        const char* what;
        int names;
    } cases[] = {
        {"no made-up names", 0},
        {"six made-up names", 6},
    };
    int round = 0;
    for (const auto& c : cases) {
        const std::string instance = "hangs-up" + std::to_string(round++);
        const std::string err = rootDir() + "/" + instance + ".err";
        pid_t pid = spawn({"hwtransport_test_peer", "serve", kDescriptor, instance}, err);
        ASSERT_GT(pid, 0);
        mPeers.push_back(pid);
        ASSERT_TRUE(eventually([&] { return listed(kDescriptor, instance, pid); })) << c.what;
        if (c.names > 0) {
            std::string told;
            mPeers.push_back(makeUpNames(0, 0, pid, c.names, &told));
            EXPECT_NE(std::string::npos, told.find("named 4, 2 refused")) << told;
        }
        ASSERT_EQ(0, kill(pid, SIGUSR2));
        ASSERT_TRUE(eventually([&] { return readFile(err).find("hung up") != std::string::npos; }))
            << c.what << ": " << readFile(err);
        EXPECT_EQ(std::string::npos, readFile(err).find("still connected")) << readFile(err);
        Binder b;
        ASSERT_EQ(OK, getService(kDescriptor, instance, false, &b)) << c.what;
        ASSERT_TRUE(b.remote) << c.what;
        EXPECT_EQ(pid, static_cast<pid_t>(callU32(b.remote, peer::kPid))) << c.what;
        EXPECT_TRUE(listed(kDescriptor, instance, pid)) << c.what;
    }
}

// Names of a live process that nothing here proves cost whoever hands them over, and only while
// it lives, at the manager (as listeners) as at a service: each maker of another user has its
// fifth and sixth refused, four makers that live fill what their user may name of the process,
// and once they ended their names are gone, with every descriptor they cost, and a new maker has
// its four again. A real reference to the process's object that a device program hands over
// beside them is taken and reaches it.
TEST_F(TransportTest, NamesMadeUpForAProcessCostTheirMakersOnlyWhileTheyLive) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
    pid_t holderPid, namedPid;
    auto holder = startServer("holder", &holderPid);
    auto named = startServer("named", &namedPid);
    ASSERT_TRUE(holder && named);
    const struct {
        const char* what;
        pid_t at;  // 0: the manager
        pid_t target;
        uint64_t object;
    } cases[] = {
        {"at the manager", 0, mManager, 0},
        {"at a service", holderPid, holderPid, holder->objectId()},
    };
    for (const auto& c : cases) {
        const long fdsBefore = openFds(c.target);
        std::vector<pid_t> makers;
        std::string told;
        for (int i = 0; i < 4; ++i) {
            makers.push_back(makeUpNames(c.at, c.object, namedPid, 6, &told));
            mPeers.push_back(makers.back());
            EXPECT_NE(std::string::npos, told.find("named 4, 2 refused")) << c.what << ": " << told;
        }
        makers.push_back(makeUpNames(c.at, c.object, namedPid, 6, &told));
        mPeers.push_back(makers.back());
        EXPECT_NE(std::string::npos, told.find("named 0, 6 refused")) << c.what << ": " << told;
        // The named process's real object, handed over beside them, is taken and called.
        Payload data, reply;
        data.data = {'r', 'e', 'a', 'l'};
        data.binders.push_back(Binder{nullptr, named});
        EXPECT_EQ(OK, holder->transact(peer::kCallBack, data, &reply)) << c.what;
        EXPECT_EQ(data.data, reply.data) << c.what;
        for (pid_t maker : makers) killAndReap(maker);
        EXPECT_TRUE(eventually([&] { return openFds(c.target) <= fdsBefore; }))
            << c.what << ": " << openFds(c.target) << " descriptors, " << fdsBefore << " before";
        printf("%s: %ld descriptors (%ld before) once 5 makers of 30 names ended\n", c.what,
               openFds(c.target), fdsBefore);
        mPeers.push_back(makeUpNames(c.at, c.object, namedPid, 6, &told));
        EXPECT_NE(std::string::npos, told.find("named 4, 2 refused")) << c.what << ": " << told;
        killAndReap(mPeers.back());
    }
}

// What the names one user makes up cost a server is bounded across pids, and holds no
// descriptor: a process of another user that names 100 processes 4 times each, 400 names, has 16
// taken, four makers fill what their user may name, and the manager's descriptors grow by what
// the makers' own connections take.
TEST_F(TransportTest, NamesOneUserMakesUpAreBoundedAcrossPids) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
    const long fdsBefore = openFds(mManager);
    const struct {
        int processes;
        const char* told;
    } makers[] = {
        {100, "named 16, 384 refused"}, {20, "named 16, 64 refused"}, {20, "named 16, 64 refused"},
        {20, "named 16, 64 refused"},   {20, "named 0, 80 refused"},
    };
    for (const auto& m : makers) {
        std::string said;
        mPeers.push_back(startTelling({"hwtransport_test_peer", "as-nobody", "name-sleepers", "0",
                                       "0", std::to_string(m.processes), "4", kDescriptor},
                                      "named", &said));
        EXPECT_NE(std::string::npos, said.find(m.told)) << said;
    }
    // Each maker's connection: its two sockets, and the descriptors of its process.
    EXPECT_LE(openFds(mManager) - fdsBefore, 5 * 4);
    printf("the manager's descriptors: %ld before, %ld with 5 makers of 480 names\n", fdsBefore,
           openFds(mManager));
    // A device program registers meanwhile, and a listener of its user is told.
    startThreadPool();
    auto told = std::make_shared<Told>();
    std::shared_ptr<LocalObject> listener = recordingListener(told);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(startServer("beside"));
    EXPECT_TRUE(eventually([&] { return told->all() == std::vector<std::string>{"beside"}; }));
    EXPECT_EQ(OK, unregisterForNotifications(listener));
}

// A name is proven only by what the kernel says of the process now: a reference to an object of
// a process that ended is dead at once, although the process's endpoint was left in the folder
// and its pid is another process's by now, while a reference to a live process's object, named
// as that process is, lives until that process ends, and then is told dead. So is one named
// under a nonce of the maker's making, which nothing proves, once its pid is free.
TEST_F(TransportTest, AReferenceToAProcessThatEndedIsDeadWhateverItsFileAndPidSay) {
    if (getuid() != 0) GTEST_SKIP() << "giving a process a chosen pid takes root";
    pid_t watcherPid;
    auto watcher = startServer("watcher", &watcherPid);
    ASSERT_TRUE(watcher);
    // A process with an endpoint that nobody here has heard of, and its nonce.
    auto endpointOnly = [&](pid_t* pid, uint64_t* nonce) {
        std::string said;
        *pid = startTelling({"hwtransport_test_peer", "endpoint"}, "endpoint", &said);
        mPeers.push_back(*pid);
        const std::vector<std::string> names = endpointsOf({std::to_string(*pid) + "-"});
        ASSERT_EQ(1u, names.size()) << said;
        *nonce = strtoull(names[0].substr(names[0].find('-') + 1).c_str(), nullptr, 16);
    };
    pid_t live, ended;
    uint64_t liveNonce, endedNonce;
    endpointOnly(&live, &liveNonce);
    endpointOnly(&ended, &endedNonce);
    killAndReap(ended);
    ASSERT_EQ(1u, endpointsOf({std::to_string(ended) + "-"}).size());
    const std::string err = rootDir() + "/newcomer.err";
    const pid_t newcomer = spawnAt(ended, {"hwtransport_test_peer", "endpoint"}, err);
    if (newcomer < 0 && errno == ENOSYS)
        GTEST_SKIP() << "no process can be given a chosen pid here";
    ASSERT_EQ(ended, newcomer) << strerror(errno);
    mPeers.push_back(newcomer);
    raw::RawPeer giver(raw::endpointOf(watcherPid), 0x5a5a);
    ASSERT_TRUE(giver.connected);
    auto watch = [&](uint64_t txid, pid_t pid, uint64_t nonce) {
        raw::PayloadSpec spec;
        wire::Ref ref;
        ref.pid = static_cast<uint32_t>(pid);
        ref.nonce = nonce;
        ref.object = 1;
        spec.refs = {ref};
        return giver.transact(
            txid, 0,
            raw::transactionBody(watcher->objectId(), peer::kWatch, 0, {}, raw::payload(spec)));
    };
    std::string said;
    const pid_t unproven =
        startTelling({"hwtransport_test_peer", "flood", "0", "0"}, "connected", &said);
    mPeers.push_back(unproven);
    ASSERT_EQ(OK, watch(1, live, liveNonce));
    ASSERT_EQ(OK, watch(2, ended, endedNonce));
    ASSERT_EQ(OK, watch(3, unproven, 0x77));
    EXPECT_TRUE(eventually([&] { return callU32(watcher, peer::kDeaths) == 1; }))
        << callU32(watcher, peer::kDeaths) << " deaths told";
    for (pid_t pid : {unproven, live}) {
        const uint32_t deaths = callU32(watcher, peer::kDeaths);
        killAndReap(pid);
        EXPECT_TRUE(eventually([&] { return callU32(watcher, peer::kDeaths) == deaths + 1; }))
            << callU32(watcher, peer::kDeaths) << " deaths told, " << deaths << " before";
    }
}

// A header's length is room the server makes as the bytes come, whether or not the peer has
// introduced itself.
TEST_F(TransportTest, MemoryFollowsWhatArrivesNotWhatAHeaderAnnounces) {
    pid_t pid;
    auto server = startServer("announced", &pid);
    ASSERT_TRUE(server);
    EXPECT_EQ(pid, static_cast<pid_t>(callU32(server, peer::kPid)));
    const long before = residentKiB(pid);
    constexpr uint32_t kAnnounced = 16u << 20;
    auto announcing = [&](uint16_t type) {
        std::vector<uint8_t> msg = raw::message(type, 1, 0, {});
        memcpy(msg.data() + 8, &kAnnounced, sizeof(kAnnounced));  // the body length
        msg.push_back(0);
        return msg;
    };
    // Taken by the server, or refused.
    auto taken = [](int fd) {
        int queued = -1;
        return hungUp(fd) || (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0);
    };
    std::vector<int> newcomers;
    std::vector<std::unique_ptr<raw::RawPeer>> peers;
    for (int i = 0; i < 10; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const Address endpoint = raw::endpointOf(pid);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.addr), endpoint.len));
        ASSERT_TRUE(raw::sendWithFd(fd, announcing(wire::kHello), -1));
        newcomers.push_back(fd);
        peers.push_back(std::make_unique<raw::RawPeer>(endpoint, 5100 + i));
        ASSERT_TRUE(peers.back()->connected);
        ASSERT_TRUE(peers.back()->sendAll(announcing(wire::kTransaction), -1));
    }
    for (int fd : newcomers) EXPECT_TRUE(eventually([&] { return taken(fd); }));
    for (auto& p : peers) EXPECT_TRUE(eventually([&] { return taken(p->fd); }));
    // Far below what the 20 announcements add up to; the checkers' own room for the threads the
    // pool adds meanwhile grows it some.
    const long grown = residentKiB(pid) - before;
    EXPECT_LT(grown, long(4 * kAnnounced / 1024)) << "KiB more for 20 announcements";
    for (int fd : newcomers) close(fd);
    Payload echo = withU32(12), reply;
    EXPECT_EQ(OK, server->transact(peer::kEcho, echo, &reply));
}

// A process of another user is served, but registers nothing with the device's manager and
// cannot take the manager's name before the manager comes: the device starts all the same.
TEST_F(TransportTest, AnotherUsersProcessIsServedButNeitherARegistrantNorTheManager) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
    int status = 0;
    pid_t registrant =
        spawn({"hwtransport_test_peer", "as-nobody", "serve", kDescriptor, "foreign"});
    mPeers.push_back(registrant);
    ASSERT_TRUE(endsOfItself(registrant, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_FALSE(registered("foreign"));
    ASSERT_TRUE(startServer("mine"));
    pid_t client = spawn({"hwtransport_test_peer", "as-nobody", "call", kDescriptor, "mine"});
    mPeers.push_back(client);
    EXPECT_TRUE(succeeds(client));

    // The manager is killed and leaves its mark; another user tries its name.
    killAndReap(mManager);
    mManager = -1;
    ASSERT_TRUE(managerPresent());
    const std::string impostorErr = rootDir() + "/impostor.err";
    pid_t impostor = spawn({"hwtransport_test_peer", "impostor"}, impostorErr);
    mPeers.push_back(impostor);
    ASSERT_TRUE(endsOfItself(impostor, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << readFile(impostorErr);
    EXPECT_NE(std::string::npos,
              readFile(impostorErr).find("cannot serve at the manager's address"))
        << readFile(impostorErr);
    mManager = startManager();
    ASSERT_GT(mManager, 0);
    EXPECT_TRUE(startServer("after"));
}

// The manager marks the device beneath its root: where a link leads its folder out of the root,
// the manager says it cannot publish and leaves the host's folder as it was.
TEST_F(TransportTest, TheManagersMarkStaysBeneathTheRoot) {
    killAndReap(mManager);
    mManager = -1;
    const device::HostFolder host;
    for (const std::string& target : host.targets()) {
        const std::string dir = endpointDir();
        // A process that saw the last manager end may remove its endpoint meanwhile.
        std::error_code ec;
        for (int attempt = 0; attempt < 100 && std::filesystem::exists(dir, ec); ++attempt) {
            std::filesystem::remove_all(dir, ec);
        }
        ASSERT_FALSE(std::filesystem::exists(dir, ec)) << ec.message();
        ASSERT_EQ(0, symlink(target.c_str(), dir.c_str())) << target;
        const std::string err = rootDir() + "/manager.err";
        pid_t manager = spawn({"hwservicemanager"}, err);
        mPeers.push_back(manager);
        int status = 0;
        ASSERT_TRUE(endsOfItself(manager, &status)) << target;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        EXPECT_NE(std::string::npos, readFile(err).find("cannot publish")) << readFile(err);
        EXPECT_TRUE(host.untouched()) << target;
        std::filesystem::remove(dir);
    }
}

// Another user cannot take the endpoint names of the pids to come, nor the manager's: a service
// started afterwards is found and called.
TEST_F(TransportTest, AnotherUserTakesNoEndpointName) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    const pid_t last = atoi(readFile("/proc/sys/kernel/ns_last_pid").c_str());
    const std::string err = rootDir() + "/squat.err";
    pid_t squatter =
        spawn({"hwtransport_test_peer", "squat", std::to_string(last + 2), "200"}, err);
    ASSERT_GT(squatter, 0);
    mPeers.push_back(squatter);
    ASSERT_TRUE(eventually([&] { return readFile(err).find("squatting") != std::string::npos; }));
    EXPECT_NE(std::string::npos, readFile(err).find("squatting 0")) << readFile(err);
    auto server = startServer("squatted");
    ASSERT_TRUE(server);
    Payload echo = withU32(13), reply;
    EXPECT_EQ(OK, server->transact(peer::kEcho, echo, &reply));
    EXPECT_EQ(13u, u32(reply));
}

// However the device root is spelled, its programs reach one manager.
TEST_F(TransportTest, EverySpellingOfTheRootReachesItsManager) {
    pid_t pid;
    ASSERT_TRUE(startServer("spelled", &pid));
    const std::string root = rootDir();
    const size_t slash = root.rfind('/');
    const std::string parent = root.substr(0, slash), base = root.substr(slash + 1);
    const std::string link = root + "-link";
    ASSERT_EQ(0, symlink(root.c_str(), link.c_str()));
    // A spelling longer than a socket address holds, too.
    std::string longer = root;
    while (longer.size() < 200) longer += "/.";
    const struct {
        std::string cwd, root;
    } spellings[] = {
        {"/", root + "/./"}, {"/", parent + "//" + base}, {"/", link},
        {parent, base},      {parent, "./" + base + "/"}, {"/", longer},
    };
    const std::string line = std::string(kDescriptor) + "\tspelled\t" + std::to_string(pid);
    for (const auto& s : spellings) {
        int status = -1;
        const std::string out = commandOutput(
            "cd '" + s.cwd + "' && NUVEX_ROOT='" + s.root + "' " + outDir() + "/lshal 2>&1",
            &status);
        EXPECT_EQ(0, status) << s.root << ": " << out;
        EXPECT_NE(std::string::npos, out.find(line)) << s.root << ": " << out;
    }
    unlink(link.c_str());
}

namespace {

// Answers kRelay as the test peer does, with this process's pid.
class Relay : public LocalObject {
  public:
    status_t onTransact(uint32_t code, Payload&, Payload* reply, uint32_t) override {
        if (code != peer::kRelay) return BAD_VALUE;
        const uint32_t self = static_cast<uint32_t>(getpid());
        reply->data.resize(4);
        memcpy(reply->data.data(), &self, 4);
        return OK;
    }
};

// Calls kRelay on first with the objects given, on a thread of its own (detached, so that a
// broken build fails the test instead of hanging it): the call's status and the pids it passed
// through, or UNKNOWN_ERROR when it did not end.
std::pair<status_t, std::vector<pid_t>> relay(const std::shared_ptr<RemoteObject>& first,
                                              std::vector<Binder> rest) {
    struct Outcome {
        std::mutex m;
        bool done = false;
        status_t err = android::UNKNOWN_ERROR;
        Payload reply;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, first, rest] {
        Payload data, reply;
        data.binders = rest;
        status_t err = first->transact(peer::kRelay, data, &reply);
        std::lock_guard<std::mutex> lock(outcome->m);
        outcome->err = err;
        outcome->reply = std::move(reply);
        outcome->done = true;
    }).detach();
    if (!eventually([&] {
            std::lock_guard<std::mutex> lock(outcome->m);
            return outcome->done;
        })) {
        return {android::UNKNOWN_ERROR, {}};
    }
    std::lock_guard<std::mutex> lock(outcome->m);
    std::vector<pid_t> path;
    for (size_t i = 0; i < outcome->reply.data.size() / 4; ++i) {
        path.push_back(static_cast<pid_t>(u32(outcome->reply, i)));
    }
    return {outcome->err, path};
}

}  // namespace

// A call back through a third process reaches the thread that waits further up its chain: with
// one thread each, A calls B, B calls C and C calls A.
TEST_F(TransportTest, ACallBackThroughAThirdProcessReachesTheWaitingThread) {
    pid_t a, b, c;
    auto objA = startServer("a", &a, 1);
    auto objB = startServer("b", &b, 1);
    auto objC = startServer("c", &c, 1);
    ASSERT_TRUE(objA && objB && objC);
    auto [err, path] =
        relay(objA, {Binder{nullptr, objB}, Binder{nullptr, objC}, Binder{nullptr, objA}});
    EXPECT_EQ(OK, err);
    EXPECT_EQ((std::vector<pid_t>{a, b, c, a}), path);
}

// This process serves no pool: a call back that comes through a third process, which must
// connect to it first, is still served by the thread that waits, as one that comes back on the
// caller's own connection is.
TEST_F(TransportTest, ACallBackThroughAThirdProcessReachesAThreadOfAProcessWithoutAPool) {
    pid_t a, b;
    auto objA = startServer("a", &a, 1);
    auto objB = startServer("b", &b, 1);
    ASSERT_TRUE(objA && objB);
    // The second call comes back the way the first does, on the connection already made.
    for (int round = 0; round < 2; ++round) {
        auto [err, path] =
            relay(objA, {Binder{nullptr, objB}, Binder{std::make_shared<Relay>(), nullptr}});
        ASSERT_EQ(OK, err) << round;
        EXPECT_EQ((std::vector<pid_t>{a, b, getpid()}), path) << round;
    }
}

// A call back that comes on a connection another thread of this process reads (it waits there
// for an answer of its own) is handed to the thread it is for, which is woken for it wherever it
// waits.
TEST_F(TransportTest, ACallBackReadByAnotherWaitingThreadReachesItsThread) {
    pid_t a, b;
    auto objA = startServer("a", &a, 1);
    auto objB = startServer("b", &b, 4);
    ASSERT_TRUE(objA && objB);
    // A thread that waits on the connection to b until b ends, reading whatever comes there.
    std::thread([objB] { call(objB, peer::kBlock); }).detach();
    ASSERT_TRUE(eventually([&] { return callU32(objB, peer::kBlockedCount) == 1; }));
    // a calls b, which calls back into this process on the connection the other thread reads.
    auto [err, path] =
        relay(objA, {Binder{nullptr, objB}, Binder{std::make_shared<Relay>(), nullptr}});
    EXPECT_EQ(OK, err);
    EXPECT_EQ((std::vector<pid_t>{a, b, getpid()}), path);
}

// A call back that came right behind a reply, read with it, is for a call that the server's only
// pool thread waits for further up: that thread takes it where it waits, instead of leaving it to
// the pool, which is that very thread.
TEST_F(TransportTest, ACallBackReadWithAReplyReachesTheOnlyThreadOfAPool) {
    constexpr uint64_t kOwnNonce = 7100, kBNonce = 7101;
    pid_t s;
    auto server = startServer("one", &s, 1);
    ASSERT_TRUE(server);
    const std::string err = rootDir() + "/b.err";
    const pid_t b =
        spawn({"hwtransport_test_peer", "answer-and-call-back", std::to_string(kBNonce)}, err);
    ASSERT_GT(b, 0);
    mPeers.push_back(b);
    ASSERT_TRUE(eventually([&] { return readFile(err).find("listening") != std::string::npos; }));
    // This process calls the server on a connection of its own, which calls this process back.
    raw::RawPeer caller(raw::endpointOf(s), kOwnNonce);
    ASSERT_TRUE(caller.connected);
    auto callBack = [&](uint64_t txid, std::vector<wire::ChainEntry> chain, uint32_t pid,
                        uint64_t nonce, std::vector<uint8_t> data) {
        raw::PayloadSpec spec;
        spec.data = std::move(data);
        wire::Ref object;
        object.pid = pid;
        object.nonce = nonce;
        object.object = 1;
        spec.refs = {object};
        return caller.sendAll(raw::message(wire::kTransaction, txid, 0,
                                           raw::transactionBody(server->objectId(), peer::kCallBack,
                                                                0, chain, raw::payload(spec))),
                              -1);
    };
    // What the server sends but releases of the references it took.
    wire::Header h;
    std::vector<uint8_t> body;
    auto next = [&] {
        while (caller.receive(&h, &body)) {
            if (h.type != wire::kRelease) return true;
        }
        return false;
    };
    ASSERT_TRUE(callBack(1, {}, static_cast<uint32_t>(getpid()), kOwnNonce, {}));
    ASSERT_TRUE(next());
    ASSERT_EQ(wire::kTransaction, h.type);
    const uint64_t waiting = h.txid;
    // Into that wait: the server's thread calls b, which answers it and, in the same write,
    // calls back into the first wait, while this process keeps the server waiting there.
    std::vector<uint8_t> id(8);
    const uint64_t objectId = server->objectId();
    memcpy(id.data(), &objectId, 8);
    ASSERT_TRUE(
        callBack(2, {{static_cast<uint32_t>(s), waiting}}, static_cast<uint32_t>(b), kBNonce, id));
    EXPECT_TRUE(succeeds(b)) << readFile(err);
    // The server then answers the call into its wait, and the first call once it is answered.
    ASSERT_TRUE(next());
    EXPECT_EQ(wire::kReply, h.type);
    EXPECT_EQ(2u, h.txid);
    ASSERT_TRUE(caller.sendAll(raw::okReply(waiting), -1));
    ASSERT_TRUE(next());
    EXPECT_EQ(wire::kReply, h.type);
    EXPECT_EQ(1u, h.txid);
}

// A thread that waits on one connection, runs a call back and waits on another connection in
// it, then waits on the first again: a call back into its middle wait, read ahead with the reply
// that ends the last one, still reaches it, although the pool it would go to is that thread.
TEST_F(TransportTest, ACallBackReadAheadForAnOuterWaitOfTheOnlyThreadOfAPoolIsServed) {
    constexpr uint64_t kNonce = 7500;
    pid_t s;
    auto server = startServer("one", &s, 1);
    ASSERT_TRUE(server);
    raw::RawPeer first(raw::endpointOf(s), kNonce), second(raw::endpointOf(s), kNonce);
    ASSERT_TRUE(first.connected && second.connected);
    const uint32_t serverPid = static_cast<uint32_t>(s);
    // The server calls back an object of this process, a new one each time, on the connection
    // the call came on.
    auto callBack = [&](uint64_t txid, std::vector<wire::ChainEntry> chain, uint64_t object) {
        raw::PayloadSpec spec;
        wire::Ref own;
        own.pid = static_cast<uint32_t>(getpid());
        own.nonce = kNonce;
        own.object = object;
        spec.refs = {own};
        return raw::message(wire::kTransaction, txid, 0,
                            raw::transactionBody(server->objectId(), peer::kCallBack, 0, chain,
                                                 raw::payload(spec)));
    };
    wire::Header h;
    std::vector<uint8_t> body;
    auto next = [&](raw::RawPeer& on) {
        while (on.receive(&h, &body)) {
            if (h.type != wire::kRelease) return true;
        }
        return false;
    };
    // The server's thread waits on the first connection, then on the second, then on the first.
    ASSERT_TRUE(first.sendAll(callBack(1, {}, 1), -1));
    ASSERT_TRUE(next(first));
    ASSERT_EQ(wire::kTransaction, h.type);
    const uint64_t outer = h.txid;
    ASSERT_TRUE(second.sendAll(callBack(2, {{serverPid, outer}}, 2), -1));
    ASSERT_TRUE(next(second));
    ASSERT_EQ(wire::kTransaction, h.type);
    const uint64_t middle = h.txid;
    ASSERT_TRUE(first.sendAll(callBack(3, {{serverPid, middle}}, 3), -1));
    ASSERT_TRUE(next(first));
    ASSERT_EQ(wire::kTransaction, h.type);
    const uint64_t inner = h.txid;
    // The last wait's reply, and behind it in the same write a call back into the middle wait.
    raw::Bytes both;
    both.bytes(raw::okReply(inner));
    both.bytes(raw::message(wire::kTransaction, 4, 0,
                            raw::transactionBody(server->objectId(), peer::kEcho, 0,
                                                 {{serverPid, middle}}, raw::payload({}))));
    ASSERT_TRUE(first.sendAll(both.b, -1));
    std::set<uint64_t> answered;
    while (answered.size() < 2 && next(first)) {
        EXPECT_EQ(wire::kReply, h.type);
        answered.insert(h.txid);
    }
    EXPECT_EQ((std::set<uint64_t>{3, 4}), answered);
    // Then the waits end from the inside out.
    ASSERT_TRUE(second.sendAll(raw::okReply(middle), -1));
    ASSERT_TRUE(next(second));
    EXPECT_EQ(wire::kReply, h.type);
    EXPECT_EQ(2u, h.txid);
    ASSERT_TRUE(first.sendAll(raw::okReply(outer), -1));
    ASSERT_TRUE(next(first));
    EXPECT_EQ(wire::kReply, h.type);
    EXPECT_EQ(1u, h.txid);
}

// A peer beyond its budget is held back until it takes what waits for it; then what it sent is
// read again, even while the server's only pool thread waits for that very peer: a call back
// into the wait, held back meanwhile, still reaches the thread.
TEST_F(TransportTest, ACallBackHeldBackOverBudgetReachesTheOnlyThreadOfAPoolOnceThereIsRoom) {
    constexpr uint64_t kNonce = 7200;
    pid_t s;
    auto server = startServer("one", &s, 1);
    ASSERT_TRUE(server);
    // Two connections of this process to the server, one budget.
    raw::RawPeer first(raw::endpointOf(s), kNonce), second(raw::endpointOf(s), kNonce);
    ASSERT_TRUE(first.connected && second.connected);
    // The server calls this process back with more than a budget's worth of data, which this
    // process does not read yet: the server holds its connections back.
    raw::PayloadSpec spec;
    spec.data.assign(3 * Budgets::kPerPeer, 0x5a);
    wire::Ref own;
    own.pid = static_cast<uint32_t>(getpid());
    own.nonce = kNonce;
    own.object = 1;
    spec.refs = {own};
    ASSERT_TRUE(first.sendAll(raw::message(wire::kTransaction, 1, 0,
                                           raw::transactionBody(server->objectId(), peer::kCallBack,
                                                                0, {}, raw::payload(spec))),
                              -1));
    uint8_t header[wire::kHeaderSize];
    wire::Header h;
    ASSERT_EQ(ssize_t(sizeof(header)), recv(first.in, header, sizeof(header), MSG_WAITALL));
    ASSERT_EQ(OK, wire::decodeHeader(header, sizeof(header), &h));
    ASSERT_EQ(wire::kTransaction, h.type);
    const uint64_t waiting = h.txid;
    // A call back into that wait, on the other connection, is held back with it.
    ASSERT_TRUE(second.sendAll(
        raw::message(wire::kTransaction, 2, 0,
                     raw::transactionBody(server->objectId(), peer::kEcho, 0,
                                          {{static_cast<uint32_t>(s), waiting}}, raw::payload({}))),
        -1));
    // Once this process took the call, there is room: the call back is answered before this
    // process answers the call.
    std::vector<uint8_t> rest(h.bodyLength);
    ASSERT_EQ(ssize_t(rest.size()), recv(first.in, rest.data(), rest.size(), MSG_WAITALL));
    std::vector<uint8_t> body;
    ASSERT_TRUE(second.receive(&h, &body));
    EXPECT_EQ(wire::kReply, h.type);
    EXPECT_EQ(2u, h.txid);
    ASSERT_TRUE(first.sendAll(raw::okReply(waiting), -1));
    do {
        ASSERT_TRUE(first.receive(&h, &body));
    } while (h.type == wire::kRelease);
    EXPECT_EQ(wire::kReply, h.type);
    EXPECT_EQ(1u, h.txid);
}

// A thread held by a call back into its wait leaves the connection to the pool, which reads the
// thread's reply ahead with a call it serves; a call that comes after is served too, although
// the event that told of it woke the pool for what was read ahead. The thread may also read the
// call back itself, with the call and its reply behind it, before it runs the call back.
TEST_F(TransportTest, ACallThatComesBehindAReplyReadAheadIsServed) {
    for (const bool oneWrite : {false, true}) {
        SCOPED_TRACE(oneWrite ? "the call back, a call and the reply in one write"
                              : "the call back first");
        const uint64_t kNonce = oneWrite ? 7402 : 7400, kOtherNonce = kNonce + 1;
        const std::string name = oneWrite ? "gate-one-write" : "gate";
        raw::RawPeer manager(raw::managerEndpointAddress(), kNonce);
        ASSERT_TRUE(manager.connected);
        raw::Listener listener(kNonce);
        ASSERT_TRUE(listener.listening);
        ASSERT_EQ(OK, registerRaw(manager, kNonce, name));
        const pid_t c = spawn({"hwtransport_test_peer", "call-with-gate", kDescriptor, name});
        ASSERT_GT(c, 0);
        mPeers.push_back(c);
        // Its thread's call comes, with the gate.
        raw::Accepted caller(listener, 30);
        ASSERT_TRUE(caller.connected);
        wire::Header h;
        std::vector<uint8_t> body;
        auto next = [&] {
            while (raw::receive(caller.in, &h, &body)) {
                if (h.type == wire::kTransaction || h.type == wire::kReply) return true;
            }
            return false;
        };
        ASSERT_TRUE(next());
        ASSERT_EQ(wire::kTransaction, h.type);
        ASSERT_GE(body.size(), 24u);
        const uint64_t waiting = h.txid;
        uint64_t gate;
        memcpy(&gate, body.data() + body.size() - 8, 8);
        auto call = [&](uint64_t txid, uint32_t code, std::vector<wire::ChainEntry> chain) {
            return raw::message(wire::kTransaction, txid, 0,
                                raw::transactionBody(gate, code, 0, chain, raw::payload({})));
        };
        // A call back into the wait holds the thread at the gate; a call and the thread's reply
        // come behind it.
        raw::Bytes both;
        if (!oneWrite) {
            ASSERT_TRUE(
                raw::sendWithFd(caller.out, call(100, peer::kBlock, {{uint32_t(c), waiting}}), -1));
        } else {
            both.bytes(call(100, peer::kBlock, {{uint32_t(c), waiting}}));
        }
        both.bytes(call(101, peer::kEcho, {}));
        both.bytes(raw::okReply(waiting));
        ASSERT_TRUE(raw::sendWithFd(caller.out, both.b, -1));
        ASSERT_TRUE(next());
        EXPECT_EQ(101u, h.txid);
        // One more call, then the gate opens, from another connection.
        ASSERT_TRUE(raw::sendWithFd(caller.out, call(102, peer::kEcho, {}), -1));
        raw::RawPeer opener(raw::endpointOf(c), kOtherNonce);
        ASSERT_TRUE(opener.connected);
        EXPECT_EQ(OK,
                  opener.transact(
                      1, 0, raw::transactionBody(gate, peer::kRecord, 0, {}, raw::payload({}))));
        // The call back and the last call are answered, and the thread's call returns.
        std::set<uint64_t> answered;
        while (answered.size() < 2 && next()) answered.insert(h.txid);
        EXPECT_EQ((std::set<uint64_t>{100, 102}), answered);
        EXPECT_TRUE(succeeds(c));
    }
}

// A process that gave up on one connection in the middle of a call connects again, and what it
// registered reaches it there.
TEST_F(TransportTest, AProcessThatAbandonedAConnectionConnectsAgain) {
    constexpr uint64_t kNonce = 6100;
    {
        raw::RawPeer first(raw::managerEndpointAddress(), kNonce);
        ASSERT_TRUE(first.connected);
        ASSERT_EQ(OK, registerRaw(first, kNonce, "again", manager::kRegisterForNotifications));
        raw::PayloadSpec none;
        ASSERT_TRUE(first.sendAll(
            raw::message(wire::kTransaction, 2, 0,
                         raw::transactionBody(0, manager::kList, 0, {}, raw::payload(none))),
            -1));
    }
    raw::RawPeer second(raw::managerEndpointAddress(), kNonce);
    ASSERT_TRUE(second.connected);
    raw::PayloadSpec none;
    EXPECT_EQ(OK, second.transact(
                      3, 0, raw::transactionBody(0, manager::kList, 0, {}, raw::payload(none))));
    // The notification of a registration reaches the listener over the new connection.
    ASSERT_TRUE(startServer("again"));
    wire::Header h;
    std::vector<uint8_t> body;
    ASSERT_TRUE(second.receive(&h, &body));
    EXPECT_EQ(wire::kTransaction, h.type);
    uint64_t object = 0;
    ASSERT_GE(body.size(), sizeof(object));
    memcpy(&object, body.data(), sizeof(object));
    EXPECT_EQ(1u, object);
}

// ---------------------------------------------------------------------------------------------
// Fair to legitimate peers: flow control, bounded memory, no verdict on a live process.

// The last line a program wrote, to tell its figures.
std::string lastLine(const std::string& path) {
    std::string text = readFile(path);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// The 32-bit values a kRecorded reply holds, in order.
std::vector<uint32_t> valuesOf(const Payload& recorded) {
    std::vector<uint32_t> values;
    for (size_t i = 0; i < recorded.data.size() / 4; ++i) values.push_back(u32(recorded, i));
    return values;
}

// Whether each value is above the one before: calls of one sender that arrived in the order
// they were sent, those that failed at the sender left out.
bool ascending(const std::vector<uint32_t>& values) {
    return std::adjacent_find(values.begin(), values.end(), std::greater_equal<uint32_t>()) ==
           values.end();
}

// A listener that is stopped, a moment or longer than any deadline of the transport, or merely
// busy, while a service posts calls back to it takes every call the service was told went, in
// order, and is served and called back again once it runs: the posts the service could not
// place failed at the service, and the listener was not cut off.
TEST_F(TransportTest, AListenerAwayOrFloodedTakesEveryCallBackThatWent) {
    const ListenerAway cases[] = {
        {"stopped", 30000, true, std::chrono::seconds(0), false},
        {"stopped 12 s", 1000, true, std::chrono::seconds(12), false},
        {"busy", 30000, false, std::chrono::seconds(0), false},
    };
    int round = 0;
    for (const auto& c : cases) listenerTakesEveryCallBack(c, "relay" + std::to_string(round++));
}

// So too under a load: every processor busy, another user flooding the manager with calls on 64
// connections and making up names of the listener's pid there, and the listener's connections to
// the manager gone (it hung up) before it is stopped; it is still registered once it runs.
TEST_F(TransportTest, AListenerAwayUnderLoadTakesEveryCallBackThatWent) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
    listenerTakesEveryCallBack(
        {"stopped 6 s under load", 1000, true, std::chrono::seconds(6), true}, "loaded");
}

void TransportTest::listenerTakesEveryCallBack(const ListenerAway& c, const std::string& relay) {
    auto server = startServer(relay);
    ASSERT_TRUE(server);
    const std::string err = rootDir() + "/" + relay + "-listener.err";
    pid_t listener = spawn({"hwtransport_test_peer", "listener", kDescriptor, relay}, err);
    ASSERT_GT(listener, 0);
    mPeers.push_back(listener);
    ASSERT_TRUE(eventually([&] { return readFile(err).find("listening") != std::string::npos; }));
    // Ended once the case is done, and by the teardown should the case fail before.
    std::vector<pid_t> load;
    auto loading = [&](pid_t pid) {
        load.push_back(pid);
        mPeers.push_back(pid);
    };
    if (c.load) {
        loading(spawn({"hwtransport_test_peer", "burn"}));
        loading(startSlowReaders(mManager, 1, 64, "0", manager::kList).front());
        std::string told;
        loading(makeUpNames(0, 0, listener, 4, &told));
        EXPECT_NE(std::string::npos, told.find("named 4, 0 refused")) << told;
        ASSERT_EQ(0, kill(listener, SIGUSR2));
        ASSERT_TRUE(eventually([&] { return readFile(err).find("hung up") != std::string::npos; }))
            << readFile(err);
    }
    if (c.stopped) {
        ASSERT_EQ(0, kill(listener, SIGSTOP));
    }
    Payload count = withU32(c.posts), failed;
    ASSERT_EQ(OK, server->transact(peer::kPost, count, &failed));
    std::this_thread::sleep_for(c.away);
    if (c.stopped) {
        ASSERT_EQ(0, kill(listener, SIGCONT));
    }
    const uint32_t went = c.posts - u32(failed);
    Binder taken;
    ASSERT_EQ(OK, getService(kDescriptor, relay + "-listener", false, &taken));
    ASSERT_TRUE(taken.remote) << c.what;
    Payload recorded;
    EXPECT_TRUE(eventually([&] {
        return call(taken.remote, peer::kRecorded, &recorded) == OK &&
               recorded.data.size() >= went * 4;
    })) << c.what;
    const std::vector<uint32_t> values = valuesOf(recorded);
    EXPECT_EQ(went, values.size()) << c.what;
    EXPECT_TRUE(ascending(values)) << c.what;
    // A stopped listener takes none for a while: more than fit fail; what fits goes.
    if (c.posts > 10000 && c.stopped) {
        EXPECT_GT(u32(failed), 0u) << c.what;
    }
    if (c.posts <= 1000) {
        EXPECT_EQ(0u, u32(failed)) << c.what;
    }
    ASSERT_EQ(0, kill(listener, SIGUSR1));
    EXPECT_TRUE(succeeds(listener)) << c.what << ": " << readFile(err);
    for (pid_t pid : load) killAndReap(pid);
    printf("%s listener, %u of %u posts failed at the service, %zu arrived: %s\n", c.what,
           u32(failed), c.posts, values.size(), lastLine(err).c_str());
}

// A plain client with 256 threads calling for large replies is answered as it reads them: the
// server reads no further calls while answers wait, instead of dropping the client.
TEST_F(TransportTest, AClientWithManyThreadsIsAnswered) {
    ASSERT_TRUE(startServer("many", nullptr, 16));
    const std::string err = rootDir() + "/many.err";
    pid_t client =
        spawn({"hwtransport_test_peer", "many-calls", kDescriptor, "many", "256", "10"}, err);
    mPeers.push_back(client);
    EXPECT_TRUE(succeeds(client)) << readFile(err);
    printf("%s\n", lastLine(err).c_str());
}

// A client that posts 30,000 oneway calls to a stopped service sees the ones that find no room
// fail at once, and calls the service again once it runs.
TEST_F(TransportTest, PostsToAStoppedServiceFailAtTheSenderWhichIsServedLater) {
    pid_t pid;
    auto server = startServer("stopped", &pid);
    ASSERT_TRUE(server);
    const std::string err = rootDir() + "/post.err";
    constexpr int kPosts = 30000;
    pid_t client = spawn(
        {"hwtransport_test_peer", "post-then-call", kDescriptor, "stopped", std::to_string(kPosts)},
        err);
    ASSERT_GT(client, 0);
    mPeers.push_back(client);
    int status = 0;
    ASSERT_EQ(client, waitpid(client, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status)) << readFile(err);
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    ASSERT_EQ(0, kill(client, SIGCONT));
    EXPECT_TRUE(eventually([&] { return readFile(err).find("posted") != std::string::npos; }));
    ASSERT_EQ(0, kill(pid, SIGCONT));
    EXPECT_TRUE(succeeds(client)) << readFile(err);
    int posted = 0, refused = -1;
    ASSERT_EQ(2, sscanf(readFile(err).c_str(), "posted %d, %d refused", &posted, &refused))
        << readFile(err);
    EXPECT_GT(refused, 0);
    // Every post that was not refused is served, in order.
    Payload recorded;
    EXPECT_TRUE(eventually([&] {
        return call(server, peer::kRecorded, &recorded) == OK &&
               recorded.data.size() >= static_cast<size_t>(kPosts - refused) * 4;
    }));
    const std::vector<uint32_t> values = valuesOf(recorded);
    EXPECT_EQ(static_cast<size_t>(kPosts - refused), values.size());
    EXPECT_TRUE(ascending(values));
    printf("%s", readFile(err).c_str());
}

// A process looked up while it is stopped (by a debugger, say) is no dead process: the proxy
// handed out then answers once it runs again, as does a fresh lookup, and its end, when it
// comes, is told to who watches it.
TEST_F(TransportTest, AServiceLookedUpWhileStoppedAnswersOnceItRunsAgain) {
    pid_t pid;
    ASSERT_TRUE(startServer("paused", &pid));
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    const auto stoppedAt = std::chrono::steady_clock::now();
    const std::string err = rootDir() + "/paused.err";
    pid_t client = spawn({"hwtransport_test_peer", "stopped-lookup", kDescriptor, "paused"}, err);
    ASSERT_GT(client, 0);
    mPeers.push_back(client);
    ASSERT_TRUE(eventually([&] {
        const std::string text = readFile(err);
        return text.find("looked up") != std::string::npos ||
               text.find("taken for dead") != std::string::npos;
    }));
    ASSERT_NE(std::string::npos, readFile(err).find("looked up")) << readFile(err);
    // Stopped longer than a connect waits for an answer.
    std::this_thread::sleep_until(stoppedAt + std::chrono::seconds(8));
    ASSERT_EQ(0, kill(pid, SIGCONT));
    ASSERT_EQ(0, kill(client, SIGUSR1));
    EXPECT_TRUE(eventually([&] {
        return readFile(err).find("running again") != std::string::npos;
    })) << readFile(err);
    killAndReap(pid);
    EXPECT_TRUE(succeeds(client)) << readFile(err);
    printf("%s", readFile(err).c_str());
}

// What a process sent right before it ended is served: its end, which the kernel tells at once,
// does not overtake the calls still in its connection.
TEST_F(TransportTest, WhatAProcessSentBeforeItEndedIsServed) {
    pid_t pid;
    auto server = startServer("last", &pid);
    ASSERT_TRUE(server);
    constexpr uint32_t kPosts = 200;
    pid_t client = spawn(
        {"hwtransport_test_peer", "post-and-leave", kDescriptor, "last", std::to_string(kPosts)});
    ASSERT_GT(client, 0);
    mPeers.push_back(client);
    int status = 0;
    ASSERT_EQ(client, waitpid(client, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status));
    // Its calls and its end come to the server together.
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    ASSERT_EQ(0, kill(client, SIGCONT));
    EXPECT_TRUE(succeeds(client));
    ASSERT_EQ(0, kill(pid, SIGCONT));
    Payload recorded;
    EXPECT_TRUE(eventually([&] {
        return call(server, peer::kRecorded, &recorded) == OK && recorded.data.size() == kPosts * 4;
    })) << recorded.data.size() / 4
        << " of " << kPosts << " served";
}

// A connect to an endpoint whose backlog is full fails instead of waiting for ever; the
// endpoint serves again once it accepts.
TEST_F(TransportTest, AFullEndpointFailsAConnectInsteadOfHanging) {
    pid_t pid;
    ASSERT_TRUE(startServer("full", &pid));
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    const Address endpoint = raw::endpointOf(pid);
    std::vector<int> waiting;
    for (int i = 0; i < 4096; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.addr), endpoint.len) != 0) {
            close(fd);
            break;
        }
        waiting.push_back(fd);
    }
    pid_t caller = spawn({"hwtransport_test_peer", "call", kDescriptor, "full"});
    mPeers.push_back(caller);
    int status = 0;
    ASSERT_TRUE(endsOfItself(caller, &status)) << "the connect waited";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    for (int fd : waiting) close(fd);
    ASSERT_EQ(0, kill(pid, SIGCONT));
    pid_t again = spawn({"hwtransport_test_peer", "call", kDescriptor, "full"});
    mPeers.push_back(again);
    EXPECT_TRUE(succeeds(again));
}

// What other processes cost a server is bounded and goes back when they leave: three processes
// of another user with 128 connections each that pipeline calls and read slowly, to a service
// with one thread and to the manager, and nine with 128 idle connections each (more than a
// server keeps in all: the newest of whoever holds most go), while a plain client is served.
// What a server keeps for one process has one budget over all its connections, so three slow
// readers cost it a few megabytes at their peak, not what 128 connections each could hold.
TEST_F(TransportTest, WhatOtherProcessesCostAServerIsBoundedAndGoesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory aside: memory is measured without them";
#endif
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
    pid_t pid;
    auto server = startServer("costly", &pid, 1);
    ASSERT_TRUE(server);
    // Connected before anything is counted: this process's connection is no one else's cost.
    ASSERT_TRUE(answers(server, 20));
    const std::string object = std::to_string(server->objectId());
    const struct {
        const char* what;
        pid_t target;
        std::string object;
        uint32_t code;
        int processes;
        long raisedKiB, keptKiB;
    } cases[] = {
        {"slow readers of a service", pid, object, peer::kBig, 3, 16 * 1024, 16 * 1024},
        {"slow readers of the manager", mManager, "0", manager::kList, 3, 16 * 1024, 16 * 1024},
        {"idle connections", pid, object, 0, 9, 16 * 1024, 4 * 1024},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(resetPeak(c.target));
        const long before = residentKiB(c.target);
        const long fdsBefore = openFds(c.target);
        const std::vector<pid_t> clients =
            startSlowReaders(c.target, c.processes, 128, c.object, c.code);
        EXPECT_TRUE(answers(server, 21)) << c.what;
        for (pid_t client : clients) killAndReap(client);
        const auto left = std::chrono::steady_clock::now();
        // Their connections are gone once what they sent was read, their calls dropped.
        EXPECT_TRUE(eventually([&] { return openFds(c.target) <= fdsBefore; }))
            << c.what << ": " << openFds(c.target) << " descriptors, " << fdsBefore << " before";
        EXPECT_TRUE(eventually([&] { return residentKiB(c.target) - before <= c.keptKiB; }))
            << c.what << ": " << residentKiB(c.target) - before << " KiB kept";
        const long long back = msSince(left);
        // While they came, and while what they sent was read.
        const long raised = peakKiB(c.target) - before;
        EXPECT_LE(raised, c.raisedKiB) << c.what;
        printf(
            "%s: resident size %ld KiB before, raised by %ld KiB at most, %ld KiB kept %lld ms "
            "after they left\n",
            c.what, before, raised, residentKiB(c.target) - before, back);
        EXPECT_TRUE(answers(server, 22)) << c.what;
    }
}

// Slow readers that are killed leave nothing in the servers they called, the manager among them:
// once the kernel says a process ended, its connections close as soon as what it sent is read,
// its calls dropped and nothing answered, and every descriptor and socket it cost goes, while the
// servers' other clients are served throughout. The calls carry data, so that reads of what the
// readers pipelined end within a message, on many of their connections at once.
TEST_F(TransportTest, KilledSlowReadersLeaveNothingInTheServersTheyCalled) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
    pid_t pid;
    auto server = startServer("called", &pid, 1);
    ASSERT_TRUE(server);
    ASSERT_TRUE(answers(server, 30));
    constexpr size_t kData = 3000;
    const struct {
        const char* what;
        pid_t target;
        std::string object;
        uint32_t code;
        int processes, connections;
    } cases[] = {
        {"the manager", mManager, "0", manager::kList, 3, 128},
        {"the manager, one reader", mManager, "0", manager::kList, 1, 16},
        {"a service with one thread", pid, std::to_string(server->objectId()), peer::kEcho, 3, 128},
    };
    for (const auto& c : cases) {
        const long fdsBefore = openFds(c.target);
        const std::vector<pid_t> readers =
            startSlowReaders(c.target, c.processes, c.connections, c.object, c.code, kData);
        EXPECT_TRUE(answers(server, 31)) << c.what;
        for (pid_t reader : readers) killAndReap(reader);
        const auto killed = std::chrono::steady_clock::now();
        Unpaired left;
        EXPECT_TRUE(eventually([&] {
            left = unpairedSockets(c.target);
            return openFds(c.target) <= fdsBefore && left.sockets == 0;
        })) << c.what
            << ": " << openFds(c.target) << " descriptors, " << fdsBefore << " before; "
            << left.sockets << " sockets whose other end is gone, " << left.unread
            << " bytes unread in them";
        printf("%s: %ld descriptors (%ld before) %lld ms after %d x %d slow readers were killed\n",
               c.what, openFds(c.target), fdsBefore, msSince(killed), c.processes, c.connections);
        EXPECT_TRUE(answers(server, 32)) << c.what;
    }
}

// A process that comes at the pid of a slow reader that was killed starts clean: what the reader
// cost is not charged to it, so the manager answers it at once, whether it looks a service up and
// calls it or registers one.
TEST_F(TransportTest, AProcessGivenThePidOfAKilledSlowReaderStartsClean) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    ASSERT_EQ(0, chmod(rootDir().c_str(), 0755));
    ASSERT_TRUE(startServer("renewed"));
    for (const char* mode : {"call", "serve"}) {
        const pid_t reused = startSlowReaders(mManager, 1, 128, "0", manager::kList, 3000).at(0);
        killAndReap(reused);
        const std::string err = rootDir() + "/reused.err";
        const auto start = std::chrono::steady_clock::now();
        const pid_t again =
            spawnAt(reused, {"hwtransport_test_peer", mode, kDescriptor, "renewed"}, err);
        ASSERT_EQ(reused, again) << mode << ": " << strerror(errno);
        mPeers.push_back(again);
        const bool served = strcmp(mode, "call") == 0
                                ? succeeds(again)
                                : eventually([&] { return listed(kDescriptor, "renewed", again); });
        EXPECT_TRUE(served) << mode << ": " << readFile(err);
        printf("%s at the pid of a killed slow reader: %s after %lld ms\n", mode,
               served ? "served" : "not served", msSince(start));
    }
}

// What a process sent just before it ended and was not served yet goes with it: the manager,
// stopped while a client sends it registrations, registers none of them once the client was
// killed, tells no listener of them, and serves on.
TEST_F(TransportTest, TheManagerDropsTheCallsAnEndedProcessLeft) {
    // Notices of registrations are calls into this process, served by its pool.
    startThreadPool();
    auto told = std::make_shared<Told>();
    std::shared_ptr<LocalObject> listener = recordingListener(told);
    ASSERT_TRUE(listener);
    const long fdsBefore = openFds(mManager);
    const std::string err = rootDir() + "/unread.err";
    pid_t client =
        spawn({"hwtransport_test_peer", "register-unread", kDescriptor, "dropped", "100"}, err);
    ASSERT_GT(client, 0);
    mPeers.push_back(client);
    ASSERT_TRUE(eventually([&] { return readFile(err).find("connected") != std::string::npos; }));
    // Stopped before the registrations come, so that they and the client's end come together.
    ASSERT_EQ(0, kill(mManager, SIGSTOP));
    ASSERT_TRUE(eventually([&] { return stopped(mManager); }));
    ASSERT_EQ(0, kill(client, SIGUSR1));
    EXPECT_TRUE(eventually([&] { return readFile(err).find("sent 100") != std::string::npos; }))
        << readFile(err);
    killAndReap(client);
    ASSERT_EQ(0, kill(mManager, SIGCONT));
    // Done with the client: whatever of it was served was told before what comes next.
    EXPECT_TRUE(eventually([&] { return openFds(mManager) <= fdsBefore; }))
        << openFds(mManager) << " descriptors, " << fdsBefore << " before";
    ASSERT_TRUE(startServer("after"));
    ASSERT_TRUE(eventually([&] { return !told->all().empty(); }));
    EXPECT_EQ(std::vector<std::string>{"after"}, told->all());
    EXPECT_FALSE(registered("dropped0"));
    EXPECT_EQ(OK, unregisterForNotifications(listener));
}

// What the sanitizer of a program started by a test reports fails that test.
TEST(ChildReports, DISABLED_StartsAProgramThatReports) {
    pid_t pid = spawn({"hwtransport_test_peer", "fault"});
    ASSERT_GT(pid, 0);
    reap(pid);
}

TEST(ChildReports, AReportOfAStartedProgramFailsItsTest) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no sanitizer in this build";
#endif
    int status = -1;
    const std::string out =
        commandOutput(outDir() +
                          "/hwtransport_tests --gtest_also_run_disabled_tests "
                          "--gtest_filter=ChildReports.DISABLED_StartsAProgramThatReports 2>&1",
                      &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << out;
    EXPECT_NE(std::string::npos, out.find("a program started by this test reported")) << out;
    EXPECT_NE(std::string::npos, out.find("Sanitizer")) << out;
}

}  // namespace
