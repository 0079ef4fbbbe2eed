// The transfer service in this process: socket clients on one side, a callback object of this
// process on the other.

#include <cutils/sockets.h>
#include <device/test_root.h>
#include <device/test_support.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VendorTransfer.h"

namespace {

using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;
using ::vendor::nuvex::hardware::transfer::V1_0::ITransferCallback;
using ::vendor::nuvex::hardware::transfer::V1_0::implementation::VendorTransfer;

constexpr auto kBound = std::chrono::seconds(60);

// The socket (by inode) of a peer whose buffer takes only so many bytes of each write.
std::atomic<ino_t> gSmallPeer{0};
std::atomic<size_t> gSmallPeerTakes{0};
// The socket (by inode) of a peer that takes nothing: a write to it finds no room, and its wait
// for room lasts, whatever its bound, until the test lets the peer go.
std::atomic<ino_t> gStalledPeer{0};
std::mutex gStallLock;
std::condition_variable gStallChanged;
bool gStallWaits = false;

bool isPeer(int fd, ino_t peer) {
    struct stat st;
    return peer != 0 && fstat(fd, &st) == 0 && st.st_ino == peer;
}

// Records what reaches it; onMessage runs inside the call, as an app's answer would.
struct Recorder : ITransferCallback {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> got;
    std::function<void(const std::string&)> onMessage;
    sp<hidl_death_recipient> recipient;
    uint64_t cookie = 0;

    Return<bool> callbackToClient(const hidl_string& message) override {
        {
            std::lock_guard<std::mutex> l(lock);
            got.emplace_back(message);
        }
        changed.notify_all();
        if (onMessage) onMessage(message);
        return true;
    }
    // Keeps the link, so a test can play the runtime's death notice.
    Return<bool> linkToDeath(const sp<hidl_death_recipient>& r, uint64_t c) override {
        recipient = r;
        cookie = c;
        ++links;
        return true;
    }
    Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& /*r*/) override {
        --links;
        return true;
    }
    int links = 0;  // linked and not unlinked
    bool waitForCount(size_t count) {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, kBound, [&] { return got.size() >= count; });
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> l(lock);
        return got;
    }
};

void writeText(int fd, const std::string& text) {
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

class TransferTest : public ::testing::Test {
  protected:
    // A service under a name of its own: every object lives on with its socket.
    sp<VendorTransfer> start(const std::string& suffix = "") {
        name =
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
        return new VendorTransfer(name.c_str());
    }
    int connectClient() {
        return socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    }
    // The service's descriptor of the connection it last logged `text` from, -1 when none.
    int serviceFdOf(const std::string& text) {
        std::string received =
            name + " SocketServerhandleMessage receive [" + text + "], from fd = ";
        int fd = -1;
        for (const auto& e : log.entries()) {
            if (e.message.rfind(received, 0) == 0) fd = std::stoi(e.message.substr(received.size()));
        }
        return fd;
    }
    // A started service with an application's callback and one client that has said "hi":
    // the service's descriptor of that client, and the socket's inode, for the send hooks.
    struct Connected {
        sp<VendorTransfer> transfer;
        sp<Recorder> app;
        int client = -1;
        int serviceFd = -1;
        ino_t inode = 0;
    };
    void connectOne(Connected* c) {
        c->transfer = start();
        c->app = new Recorder();
        c->transfer->setCallback(c->app);
        c->client = connectClient();
        ASSERT_GE(c->client, 0);
        writeText(c->client, "hi");
        ASSERT_TRUE(c->app->waitForCount(1));
        c->serviceFd = serviceFdOf("hi");
        struct stat st;
        ASSERT_EQ(fstat(c->serviceFd, &st), 0);
        c->inode = st.st_ino;
    }
    bool logged(const std::string& text) {
        return device::eventually([&] { return log.contains(text); }, kBound);
    }

    device::TestRoot root;
    nuvex::log::LogCapture log{false};
    std::string name;
};

// What arrives, waited for up to the bound; "<closed>" when the peer closed without a byte.
std::string readAnswer(int fd) {
    constexpr int waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(kBound).count();
    std::string text;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, text.empty() ? waitMs : 100) > 0) {
        char buf[600];
        ssize_t n = read(fd, buf, sizeof(buf));
        // Closed with unread bytes on its side, the service's end resets.
        if ((n == 0 || (n < 0 && errno == ECONNRESET)) && text.empty()) return "<closed>";
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

std::string nothingYet(int fd) {
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n < 0 && errno == EAGAIN ? "" : "something: " + std::to_string(n);
}

TEST_F(TransferTest, MessageGoesToTheCallbackAndItsAnswerToTheSocket) {
    sp<VendorTransfer> transfer = start();
    sp<Recorder> app = new Recorder();
    std::atomic<bool> answeredFalse{false};
    app->onMessage = [&](const std::string& m) {
        answeredFalse = !transfer->sendToServer("ack:" + m);
    };
    transfer->setCallback(app);
    int client = connectClient();
    ASSERT_GE(client, 0);
    writeText(client, "hello");
    EXPECT_EQ(readAnswer(client), "ack:hello");
    EXPECT_EQ(app->messages(), std::vector<std::string>{"hello"});
    EXPECT_TRUE(answeredFalse);  // whatever became of the text
    EXPECT_TRUE(log.contains(name + " check mTransferCallback is null retryCount = 399"));
    close(client);
}

TEST_F(TransferTest, SendToServerWritesTheTextAsItIs) {
    sp<VendorTransfer> transfer = start();
    EXPECT_FALSE(transfer->sendToServer("no"));
    EXPECT_TRUE(log.contains("Send Message to client: [no], result = 0"));

    sp<Recorder> app = new Recorder();
    transfer->setCallback(app);
    int client = connectClient();
    ASSERT_GE(client, 0);
    writeText(client, "hi");  // accepted once this reaches the callback
    ASSERT_TRUE(app->waitForCount(1));
    const struct {
        std::string text;
        std::string arrives;
    } cases[] = {
        {"ok", "ok"},
        {std::string("zero\0tail", 9), "zero"},
        {std::string(300, 'x'), std::string(255, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_FALSE(transfer->sendToServer(hidl_string(c.text.data(), c.text.size())));
        EXPECT_EQ(readAnswer(client), c.arrives);
    }
    close(client);
}

// Each service waits its 4 seconds for a callback at the same time as the others.
TEST_F(TransferTest, WithoutACallbackTheMessageComesBackWithComma0) {
    const struct {
        std::string message;
        std::string answer;  // empty: none
    } cases[] = {
        {"abcd", "abcd,0"},
        {std::string(253, 'm'), std::string(253, 'm') + ",0"},
        {std::string(254, 'm'), ""},
        {std::string(255, 'm'), ""},
    };
    std::vector<sp<VendorTransfer>> services;
    std::vector<std::string> names;
    std::vector<int> clients;
    for (size_t i = 0; i < std::size(cases); ++i) {
        services.push_back(start("_" + std::to_string(i)));
        names.push_back(name);
        clients.push_back(connectClient());
        ASSERT_GE(clients.back(), 0);
        writeText(clients.back(), cases[i].message);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(logged(names[i] + " check mTransferCallback is null retryCount = -1"));
        if (!cases[i].answer.empty()) {
            EXPECT_EQ(readAnswer(clients[i]), cases[i].answer);
            continue;
        }
        // Handled without an answer once the next message reaches a callback.
        sp<Recorder> app = new Recorder();
        services[i]->setCallback(app);
        writeText(clients[i], "next");
        ASSERT_TRUE(app->waitForCount(1));
        EXPECT_EQ(nothingYet(clients[i]), "");
    }
    for (int c : clients) close(c);
}

class TenSlots : public TransferTest {
  protected:
    void SetUp() override {
        transfer = start();
        transfer->setCallback(app);
        for (int i = 0; i < VendorTransfer::kClientSlots; ++i) {
            slots.push_back(connectClient());
            ASSERT_GE(slots.back(), 0);
            writeText(slots.back(), "m" + std::to_string(i));
            ASSERT_TRUE(app->waitForCount(i + 1u));
        }
    }
    void TearDown() override {
        for (int fd : slots) close(fd);
    }
    // A new connection; once a slotted connection's message has been handled after it, the
    // service has accepted it.
    int connectAccepted(const std::string& ping) {
        int fd = connectClient();
        EXPECT_GE(fd, 0);
        size_t seen = app->messages().size();
        writeText(slots[0], ping);
        EXPECT_TRUE(app->waitForCount(seen + 1));
        return fd;
    }
    // Closes the slot's connection, whose last message was `last`, and waits until the service
    // has freed the slot. Other tests' services log their own closings meanwhile: the line
    // names the service's descriptor, learnt from the line that logged `last`.
    bool closeSlot(int slot, const std::string& last) {
        int serviceFd = serviceFdOf(last);
        EXPECT_GE(serviceFd, 0) << last;
        size_t mark = log.entries().size();
        close(slots[slot]);
        slots[slot] = -1;
        std::string broken = "transfer client:" + std::to_string(serviceFd) + " broken";
        return device::eventually(
            [&] {
                std::vector<nuvex::log::LogEntry> entries = log.entries();
                for (size_t i = mark; i < entries.size(); ++i) {
                    if (entries[i].message == broken) return true;
                }
                return false;
            },
            kBound);
    }

    sp<VendorTransfer> transfer;
    sp<Recorder> app = new Recorder();
    std::vector<int> slots;
};

TEST_F(TenSlots, TheEleventhConnectionGetsAnswersButIsNeverRead) {
    int eleventh = connectClient();
    ASSERT_GE(eleventh, 0);
    writeText(eleventh, "eleven");
    writeText(slots[0], "ping");
    ASSERT_TRUE(app->waitForCount(11));
    transfer->sendToServer("to the newest");
    EXPECT_EQ(readAnswer(eleventh), "to the newest");

    // A freed slot is the next connection's; the eleventh, no longer the newest, is let go.
    ASSERT_TRUE(closeSlot(2, "m2"));
    slots[2] = connectClient();
    ASSERT_GE(slots[2], 0);
    writeText(slots[2], "in slot 2");
    ASSERT_TRUE(app->waitForCount(12));
    EXPECT_EQ(readAnswer(eleventh), "<closed>");
    std::vector<std::string> got = app->messages();
    EXPECT_EQ(got[10], "ping");
    EXPECT_EQ(got[11], "in slot 2");
    close(eleventh);
}

TEST_F(TenSlots, NothingIsWrittenToAClosedConnection) {
    // The newest connection has no slot, so the service never learns that it closed: the
    // write fails instead of ending the service.
    int newest = connectAccepted("ping");
    close(newest);
    transfer->sendToServer("to a peer that left");
    EXPECT_TRUE(logged("Failed to write socket, errno=32"));

    // The newest connection has a slot and closes: later answers go nowhere, not to a
    // descriptor that may have been reused.
    ASSERT_TRUE(closeSlot(9, "m9"));
    slots[9] = connectAccepted("ping again");
    writeText(slots[9], "nine again");
    ASSERT_TRUE(app->waitForCount(13));
    ASSERT_TRUE(closeSlot(9, "nine again"));
    log.clear();
    EXPECT_FALSE(transfer->sendToServer("late"));
    EXPECT_TRUE(log.contains("Send Message to client: [late], result = 0"));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(nothingYet(slots[i]), "") << i;
}

TEST_F(TransferTest, APartialWriteIsFollowedByTheRestOfTheText) {
    Connected one;
    ASSERT_NO_FATAL_FAILURE(connectOne(&one));
    sp<VendorTransfer>& transfer = one.transfer;
    const int client = one.client;
    const int serviceFd = one.serviceFd;
    const std::string text(250, 't');
    const struct {
        size_t takes;
        std::string arrives;
        int incomplete;  // writes that took part of the text
        int result;
    } cases[] = {
        {100, text, 2, 1},
        // Six writes at most: what is left of the text after them is not sent.
        {40, text.substr(0, 240), 6, 0},
    };
    gSmallPeer = one.inode;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.takes);
        gSmallPeerTakes = c.takes;
        log.clear();
        transfer->sendToServer(text);
        EXPECT_EQ(readAnswer(client), c.arrives);
        std::string part = "incomplete write socket " + std::to_string(serviceFd) + "(" +
                           std::to_string(c.takes) + ":250), and resend it.";
        int incomplete = 0;
        for (const auto& e : log.entries()) incomplete += e.message == part;
        EXPECT_EQ(incomplete, c.incomplete);
        EXPECT_TRUE(log.contains("Send Message to client: [" + text +
                                 "], result = " + std::to_string(c.result)));
    }
    gSmallPeer = 0;
    close(client);
}

TEST_F(TransferTest, AWriteQueuedBehindAStalledOneEndsWithinItsOwnBound) {
    Connected one;
    ASSERT_NO_FATAL_FAILURE(connectOne(&one));
    sp<VendorTransfer>& transfer = one.transfer;
    const int client = one.client;

    {
        std::lock_guard<std::mutex> reset(gStallLock);
        gStallWaits = false;
    }
    gStalledPeer = one.inode;
    std::thread first([&] { transfer->sendToServer("first"); });
    bool secondEnded = false;
    std::thread second;
    std::unique_lock<std::mutex> l(gStallLock);
    if (gStallChanged.wait_for(l, kBound, [] { return gStallWaits; })) {
        // The first write waits for room; the second, behind it, ends at its own bound and
        // sends nothing, while the first still waits.
        second = std::thread([&] {
            transfer->sendToServer("second");
            std::lock_guard<std::mutex> ended(gStallLock);
            secondEnded = true;
            gStallChanged.notify_all();
        });
        EXPECT_TRUE(gStallChanged.wait_for(l, kBound, [&] { return secondEnded; }));
        EXPECT_TRUE(log.contains("Send Message to client: [second], result = 0"));
        EXPECT_FALSE(log.contains("Send Message to client: [first]"));
    } else {
        ADD_FAILURE() << "the first write never waited";
    }
    gStalledPeer = 0;
    gStallChanged.notify_all();
    l.unlock();
    first.join();
    if (second.joinable()) second.join();

    // Let go, the peer gets the first text whole, and nothing after it.
    EXPECT_TRUE(log.contains("Send Message to client: [first], result = 1"));
    EXPECT_EQ(readAnswer(client), "first");
    close(client);
}

TEST_F(TransferTest, ServesDescriptorsBeyond1023) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    rlimit raised = limit;
    raised.rlim_cur = 1200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> filler;
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < 1030;
         fd = open("/dev/null", O_RDONLY)) {
        filler.push_back(fd);
    }
    sp<VendorTransfer> transfer = start();
    sp<Recorder> app = new Recorder();
    app->onMessage = [&](const std::string& m) { transfer->sendToServer("ack:" + m); };
    transfer->setCallback(app);
    int client = connectClient();
    ASSERT_GE(client, 1024);
    writeText(client, "high");
    EXPECT_EQ(readAnswer(client), "ack:high");
    close(client);
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// However often an app sets its callback, the service holds one death link, the registered
// callback's.
TEST_F(TransferTest, OneDeathLinkForTheRegisteredCallbackOnly) {
    sp<VendorTransfer> transfer = start();
    sp<Recorder> one = new Recorder();
    sp<Recorder> other = new Recorder();
    for (int i = 0; i < 100; ++i) transfer->setCallback(one);
    EXPECT_EQ(one->links, 1);
    for (int i = 0; i < 100; ++i) {
        transfer->setCallback(other);
        transfer->setCallback(one);
    }
    EXPECT_EQ(one->links, 1);
    EXPECT_EQ(other->links, 0);
    // The link kept is the registered one's: its death still drops it.
    one->recipient->serviceDied(one->cookie, wp<IBase>(one.get()));
    EXPECT_TRUE(log.contains("handleHidlDeath():client [" + name + "] died. "));
    transfer->setCallback(other);
    transfer->setCallback(nullptr);
    EXPECT_EQ(other->links, 0);
}

TEST_F(TransferTest, OnlyTheRegisteredCallbacksDeathDropsIt) {
    sp<VendorTransfer> transfer = start();
    sp<Recorder> older = new Recorder();
    sp<Recorder> newer = new Recorder();
    transfer->setCallback(older);
    transfer->setCallback(newer);
    ASSERT_NE(older->recipient, nullptr);
    older->recipient->serviceDied(older->cookie, wp<IBase>(older.get()));
    EXPECT_FALSE(log.contains("handleHidlDeath():client [" + name + "] died. "));

    int client = connectClient();
    ASSERT_GE(client, 0);
    writeText(client, "still there?");
    ASSERT_TRUE(newer->waitForCount(1));
    EXPECT_TRUE(older->messages().empty());

    newer->recipient->serviceDied(newer->cookie, wp<IBase>(newer.get()));
    EXPECT_TRUE(log.contains("handleHidlDeath():client [" + name + "] died. "));
    close(client);
}

// A callback whose process is gone answers with a failed transport status.
struct GoneApp : ITransferCallback {
    std::atomic<int> calls{0};
    Return<bool> callbackToClient(const hidl_string&) override {
        ++calls;
        return ::android::hardware::Status::fromExceptionCode(
            ::android::hardware::Status::EX_TRANSACTION_FAILED);
    }
};

TEST_F(TransferTest, AFailedCallbackCallIsIgnored) {
    sp<VendorTransfer> transfer = start();
    sp<GoneApp> gone = new GoneApp();
    transfer->setCallback(gone);
    int client = connectClient();
    ASSERT_GE(client, 0);
    writeText(client, "lost");
    ASSERT_TRUE(logged(name + " send hidl client [lost]"));
    sp<Recorder> app = new Recorder();
    transfer->setCallback(app);
    writeText(client, "found");
    ASSERT_TRUE(app->waitForCount(1));
    EXPECT_EQ(gone->calls, 1);
    EXPECT_EQ(app->messages(), std::vector<std::string>{"found"});
    close(client);
}

// The listener reads the callback while HIDL threads replace it.
TEST_F(TransferTest, CallbackReplacedWhileMessagesFlow) {
    sp<VendorTransfer> transfer = start();
    sp<Recorder> first = new Recorder();
    transfer->setCallback(first);
    std::atomic<bool> done{false};
    std::thread replacer([&] {
        while (!done) transfer->setCallback(new Recorder());
    });
    int client = connectClient();
    ASSERT_GE(client, 0);
    for (int i = 0; i < 50; ++i) {
        log.clear();
        writeText(client, "m");
        // Each message reaches some callback before the next is written.
        ASSERT_TRUE(logged(name + " send hidl client [m]")) << i;
    }
    done = true;
    replacer.join();
    close(client);
}

}  // namespace

// Every send of this process passes here: writes to the small peer are cut short, as a peer
// whose buffer fills takes only part of a text; the stalled peer takes nothing.
extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags) {
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static Send next = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
    if (isPeer(fd, gStalledPeer.load())) {
        errno = EAGAIN;
        return -1;
    }
    if (isPeer(fd, gSmallPeer.load())) len = std::min(len, gSmallPeerTakes.load());
    return next(fd, buf, len, flags);
}

// Every poll of this process passes here: a wait for room at the stalled peer lasts until the
// test lets it go.
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
    using Poll = int (*)(struct pollfd*, nfds_t, int);
    static Poll next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (count == 1 && isPeer(fds[0].fd, gStalledPeer.load())) {
        std::unique_lock<std::mutex> l(gStallLock);
        gStallWaits = true;
        gStallChanged.notify_all();
        gStallChanged.wait(l, [] { return gStalledPeer.load() == 0; });
    }
    return next(fds, count, timeout);
}
