/*
 * Checks that one abstract name leads to separate sockets under two device roots, and that
 * unsupported namespaces and overlong names are refused. Each socket call runs inside inRoot,
 * because the address is computed from the root current at that moment. Once made, a descriptor
 * works under any root.
 */
#include <cutils/sockets.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// Runs f with the device root switched to dir.
template <typename F>
void inRoot(const std::string& dir, F f) {
    const device::ScopedRoot current(dir);
    f();
}

// Makes a single read of at most 63 bytes, so the expected text must be shorter than the buffer.
// Failures come back as marker strings that show up in the comparison.
std::string acceptAndRead(int server) {
    int conn = accept(server, nullptr, nullptr);
    if (conn < 0) return "<no connection>";
    char buf[64] = {};
    ssize_t n = read(conn, buf, sizeof(buf) - 1);
    close(conn);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<nothing>";
}

TEST(LocalSockets, AbstractNamesArePerDeviceRoot) {
    device::TestRoot a;
    device::TestRoot b;
    int serverA = -1, serverB = -1;
    inRoot(a.dir(), [&] {
        serverA = socket_local_server("shared", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    });
    inRoot(b.dir(), [&] {
        serverB = socket_local_server("shared", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    });
    ASSERT_GE(serverA, 0) << errno;
    ASSERT_GE(serverB, 0) << errno;

    // One name twice on one device is refused.
    inRoot(a.dir(), [&] {
        EXPECT_EQ(socket_local_server("shared", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM),
                  -1);
        EXPECT_EQ(errno, EADDRINUSE);
    });

    const std::pair<const device::TestRoot*, int> devices[] = {{&a, serverA}, {&b, serverB}};
    for (const auto& [root, server] : devices) {
        int client = -1;
        inRoot(root->dir(), [&] {
            client = socket_local_client("shared", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        });
        ASSERT_GE(client, 0) << errno;
        // The message names its root, so a connection that reached the other device's server would
        // fail the comparison.
        std::string text = "to " + root->dir();
        ASSERT_EQ(write(client, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // One thread can play both sides, since the listening socket queues the connection and the
        // written bytes until accept.
        EXPECT_EQ(acceptAndRead(server), text);
        close(client);
    }
    close(serverA);
    close(serverB);

    // A name nobody serves on this device.
    inRoot(a.dir(), [&] {
        // An abstract name leaves no file to be missing, so an unserved one is refused rather than
        // reported as not found.
        EXPECT_EQ(socket_local_client("other", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM), -1);
        EXPECT_EQ(errno, ECONNREFUSED);
    });
}

TEST(LocalSockets, RefusesOtherNamespacesAndOverlongNames) {
    device::TestRoot root;
    EXPECT_EQ(socket_local_server("x", ANDROID_SOCKET_NAMESPACE_FILESYSTEM, SOCK_STREAM), -1);
    EXPECT_EQ(errno, EINVAL);
    // 120 characters plus the 23-character prefix and the leading zero make 144 bytes, more than
    // sun_path holds.
    EXPECT_EQ(socket_local_server(std::string(120, 'n').c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                  SOCK_STREAM),
              -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
