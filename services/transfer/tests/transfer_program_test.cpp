// The service program on a simulated device: client apps in processes of their own register
// callbacks, socket clients talk to it, and apps die. What every program does (registering, a
// refused registration) is tested once for all in services/programs.

#include <cutils/sockets.h>
#include <device/test_root.h>
#include <device/test_support.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <service_common/testing/DeviceProgram.h>
#include <service_common/testing/Memory.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace hwtransport_testing;
using service_testing::DeviceProgram;

constexpr const char* kName = "ATMWiFiHidlServer";
const DeviceProgram kTransfer{"vendor.nuvex.hardware.transfer@1.0-service",
                              "vendor.nuvex.hardware.transfer@1.0::ITransfer", kName};

// What the socket client program prints for the message. The service may answer only after its
// own wait for a callback, which a busy machine stretches: the client waits long for it.
std::string socketClient(const std::string& message) {
    int status = 0;
    return commandOutput(outDir() + "/transfer_client '" + message + "' 120", &status);
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A client app answering "<prefix><message>", started once it has registered its callback.
struct App {
    App(const device::TestRoot& root, const std::string& prefix)
        : App(root, prefix, {"transfer_test_app", prefix}) {
        registered = reported("registered");
    }
    // Started with these arguments, not waited for.
    App(const device::TestRoot& root, const std::string& prefix,
        const std::vector<std::string>& args)
        : err(root.host("/app-" + prefix + ".err")) {
        pid = spawn(args, err);
    }
    bool reported(const std::string& word,
                  std::chrono::seconds bound = std::chrono::seconds(30)) const {
        return pid > 0 &&
               eventually([&] { return readFile(err).find(word) != std::string::npos; }, bound);
    }
    ~App() { killAndReap(pid); }
    std::string err;
    pid_t pid = -1;
    bool registered = false;
};

TEST(TransferProgram, AppAnswersASocketClientAndOnlyItsOwnDeathDropsIt) {
    device::TestRoot root;
    service_testing::RunningProgram running(kTransfer, root.dir());
    ASSERT_TRUE(running.ready()) << running.err();

    App older(root, "older:");
    ASSERT_TRUE(older.registered) << readFile(older.err);
    EXPECT_EQ(socketClient("hello"), "older:hello\n");

    App newer(root, "newer:");
    ASSERT_TRUE(newer.registered) << readFile(newer.err);
    killAndReap(older.pid);
    older.pid = -1;
    EXPECT_EQ(socketClient("one"), "newer:one\n");

    killAndReap(newer.pid);
    newer.pid = -1;
    ASSERT_TRUE(eventually([&] {
        return running.err().find("handleHidlDeath():client [ATMWiFiHidlServer] died. ") !=
               std::string::npos;
    })) << running.err();
    // No callback any more: the service answers itself after its wait.
    EXPECT_EQ(socketClient("two"), "two,0\n");
    EXPECT_EQ(waitpid(running.pid(), nullptr, WNOHANG), 0) << running.err();
}

// A device runs for weeks: an app that sets its callback again and again leaves the service's
// size as it was, is still called, and its death is still noticed.
TEST(TransferProgram, SettingTheSameCallbackAgainKeepsTheServiceSizeSteady) {
    device::TestRoot root;
    std::optional<service_testing::RunningProgram> running;
    running.emplace(service_testing::reusingFreedMemory(kTransfer), root.dir());
    ASSERT_TRUE(running->ready()) << running->err();

    // Each call kept a death link and its bookkeeping: 30000 calls kept megabytes.
    const std::string calls = service_testing::kResidentSizeTells ? "30000" : "1000";
    App app(root, "again:", {"transfer_test_app", "again", "again:", "1000", calls});
    // Bounds that only keep a broken build from hanging the suite.
    const auto bound = std::chrono::seconds(240);
    ASSERT_TRUE(app.reported("set\n", bound)) << readFile(app.err);
    long before = device::processUsage(running->pid()).rssKb;
    ASSERT_EQ(0, kill(app.pid, SIGUSR1));
    ASSERT_TRUE(app.reported("registered", bound)) << readFile(app.err);
    long after = device::processUsage(running->pid()).rssKb;
    ASSERT_GT(before, 0);
    if (service_testing::kResidentSizeTells) {
        EXPECT_LE(after - before, 1024) << "kB grown over " << calls << " calls";
    }

    EXPECT_EQ(socketClient("still"), "again:still\n");
    killAndReap(app.pid);
    app.pid = -1;
    EXPECT_TRUE(eventually([&] {
        return running->err().find("handleHidlDeath():client [ATMWiFiHidlServer] died. ") !=
               std::string::npos;
    })) << running->err();
}

TEST(TransferProgram, AClientThatStopsReadingIsDroppedAndHoldsUpNoOne) {
    device::TestRoot root;
    service_testing::RunningProgram running(kTransfer, root.dir());
    ASSERT_TRUE(running.ready()) << running.err();

    // The newest connection: it takes a little and never reads.
    int stalled = -1;
    ASSERT_TRUE(eventually([&] {
        stalled = socket_local_client(kName, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        return stalled >= 0;
    }));
    int small = 1024;
    ASSERT_EQ(setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
    ASSERT_TRUE(eventually([&] {
        return running.err().find("transfer accept done") != std::string::npos;
    })) << running.err();

    // Far more than its buffers hold, from another process.
    std::string err = root.host("/sender.err");
    pid_t sender = spawn({"transfer_test_app", "send", "500", std::string(200, 's')}, err);
    ASSERT_GT(sender, 0);
    int status = 0;
    bool ended = eventually([&] { return waitpid(sender, &status, WNOHANG) == sender; });
    if (!ended) killAndReap(sender);
    ASSERT_TRUE(ended) << "sendToServer calls still waiting\n" << running.err();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
    EXPECT_EQ(readFile(err).rfind("sent 500 ", 0), 0u) << readFile(err);
    // One call waited for it, for the bound of its write, and dropped it; every later call
    // found no client to wait for.
    const std::string log = running.err();
    EXPECT_EQ(countOf(log, "does not read, dropped"), 1u) << log;
    const std::string sent = "Send Message to client: [" + std::string(200, 's') + "], result = ";
    size_t taken = countOf(log, sent + "1");
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(taken + countOf(log, sent + "0"), 500u);

    // Its connection was ended after what it had taken.
    std::string got;
    char buf[4096];
    ssize_t n = -1;
    pollfd p{stalled, POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && (n = read(stalled, buf, sizeof(buf))) > 0) {
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got.size() % 200, 0u);
    EXPECT_GT(got.size(), 0u);
    close(stalled);

    // The listener still accepts and reads: the new connection is answered.
    EXPECT_EQ(socketClient("after"), "after,0\n");
    EXPECT_EQ(waitpid(running.pid(), nullptr, WNOHANG), 0) << running.err();
}

// Whether the service has ended the connection.
bool ended(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

size_t unread(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

// What the connection holds, without waiting for more.
std::string drain(int fd) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

TEST(TransferProgram, CallsQueuedBehindClientsThatStopReadingAllComeBackWithTextsWhole) {
    device::TestRoot root;
    service_testing::RunningProgram running(kTransfer, root.dir());
    ASSERT_TRUE(running.ready()) << running.err();
    auto connectClient = [] {
        int fd = -1;
        eventually([&] {
            fd = socket_local_client(kName, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
            return fd >= 0;
        });
        return fd;
    };

    // Clients that never read, each the newest connection in turn: the next connects when the
    // one before is ended or holds as much as the first held when it was ended, so calls queue
    // behind a write that waits for it.
    std::vector<int> clients{connectClient()};
    ASSERT_GE(clients[0], 0);
    constexpr size_t kLength = 200;
    std::vector<pid_t> senders;
    std::vector<std::string> errs;
    for (int k = 0; k < 3; ++k) {
        errs.push_back(root.host("/flood" + std::to_string(k) + ".err"));
        senders.push_back(spawn(
            {"transfer_test_app", "flood", "4", "p" + std::to_string(k), std::to_string(kLength)},
            errs.back()));
        ASSERT_GT(senders.back(), 0);
    }
    bool turns = eventually([&] { return ended(clients[0]); });
    const size_t full = unread(clients[0]);
    constexpr int kClients = 3;
    for (int i = 1; turns && i < kClients; ++i) {
        clients.push_back(connectClient());
        int fd = clients.back();
        const bool lastOne = i == kClients - 1;
        turns =
            fd >= 0 && eventually([&] { return ended(fd) || (!lastOne && unread(fd) >= full); });
    }
    for (pid_t sender : senders) kill(sender, SIGUSR1);
    for (size_t k = 0; k < senders.size(); ++k) {
        int status = 0;
        if (!eventually([&] { return waitpid(senders[k], &status, WNOHANG) == senders[k]; })) {
            killAndReap(senders[k]);
            ADD_FAILURE() << "sendToServer calls still waiting\n" << running.err();
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errs[k]);
    }
    ASSERT_TRUE(turns) << running.err();

    // Every call came back and was answered once in the log.
    size_t calls = 0;
    for (const std::string& err : errs) {
        long n = -1;
        EXPECT_EQ(sscanf(readFile(err).c_str(), "sent %ld", &n), 1) << readFile(err);
        calls += n > 0 ? static_cast<size_t>(n) : 0;
    }
    const std::string log = running.err();
    const size_t written = countOf(log, "], result = 1");
    EXPECT_EQ(countOf(log, "Send Message to client: [p"), calls);
    EXPECT_EQ(written + countOf(log, "], result = 0"), calls);

    // What was written arrived whole, each thread's texts in its order; each client that
    // stopped reading was dropped once, the first and the last at least.
    std::map<std::string, long> last;
    size_t arrived = 0;
    size_t dropped = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(i);
        dropped += ended(clients[i]);
        const std::string got = drain(clients[i]);
        close(clients[i]);
        EXPECT_EQ(got.size() % kLength, 0u);
        for (size_t at = 0; at + kLength <= got.size(); at += kLength, ++arrived) {
            const std::string text = got.substr(at, kLength);
            const size_t n = text.find('n');
            long number = n == std::string::npos ? -1 : atol(text.c_str() + n + 1);
            std::string expected = text.substr(0, n + 1) + std::to_string(number);
            expected.resize(kLength, '.');
            if (text != expected) {
                ADD_FAILURE() << "not a whole text at " << at << ": " << text;
                break;
            }
            auto seen = last.emplace(text.substr(0, n), -1).first;
            EXPECT_GT(number, seen->second) << text;
            seen->second = number;
        }
    }
    EXPECT_EQ(arrived, written);
    EXPECT_EQ(countOf(log, "does not read, dropped"), dropped);
    EXPECT_GE(dropped, 2u);

    EXPECT_EQ(socketClient("after"), "after,0\n");
    EXPECT_EQ(waitpid(running.pid(), nullptr, WNOHANG), 0) << running.err();
}

TEST(TransferProgram, EndsWithStatus2WhenItsSocketIsTaken) {
    device::TestRoot root;
    int taken = socket_local_server(kName, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    ASSERT_GE(taken, 0);
    std::string errPath = root.host("/service.err");
    pid_t pid = hwtransport_testing::start(kTransfer, errPath);
    ASSERT_GT(pid, 0);
    int status = reap(pid);
    close(taken);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::string err = readFile(errPath);
    EXPECT_NE(err.find("socket server create failed , errno = 98"), std::string::npos) << err;
    EXPECT_NE(err.find("Fail to setup socket local server, exit(2)"), std::string::npos) << err;
}

}  // namespace
