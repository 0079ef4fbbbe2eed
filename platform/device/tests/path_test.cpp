#include <device/path.h>
#include <device/test_root.h>
#include <device/walk.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(DevicePath, FailsClosedWithoutRoot) {
    const device::ScopedRoot none("");
    std::string p = device::path("/proc/meminfo");
    EXPECT_FALSE(device::hasRoot());
    EXPECT_NE(p, "/proc/meminfo");
    EXPECT_EQ(p.compare(p.size() - 13, 13, "/proc/meminfo"), 0);
    EXPECT_NE(access(device::root().c_str(), F_OK), 0);
}

TEST(DevicePath, PrefixesAbsolutePathsOnly) {
    device::TestRoot root;
    EXPECT_EQ(device::path("/sys/x"), root.dir() + "/sys/x");
    EXPECT_EQ(device::path("odm/firmware/a.bin"), "odm/firmware/a.bin");
    ASSERT_TRUE(root.write("/proc/a/b", "hello"));
    EXPECT_EQ(root.read("/proc/a/b"), "hello");
    EXPECT_EQ(root.read("/proc/none"), "<missing>");
}

TEST(DevicePath, ParentStepsStayUnderTheRoot) {
    device::TestRoot root;
    const struct {
        const char* given;
        const char* placed;
    } cases[] = {
        {"/../../etc/passwd", "/etc/passwd"}, {"/data/../../proc/x", "/proc/x"},
        {"/data/a/../b/", "/data/b/"},        {"/..", "/"},
        {"/data/..file", "/data/..file"},
    };
    for (const auto& c : cases) EXPECT_EQ(device::path(c.given), root.dir() + c.placed) << c.given;
}

TEST(DevicePath, ScopedRootsRestoreTheRootBefore) {
    const std::string before = device::root();
    {
        const device::ScopedRoot outer("/tmp/outer/");
        {
            device::TestRoot inner;
            EXPECT_EQ(device::root(), inner.dir());
        }
        EXPECT_EQ(device::root(), "/tmp/outer");
    }
    EXPECT_EQ(device::root(), before);
}

namespace {

// Whether a shell started with env finds variable as expected ("<unset>" for none).
bool shellFinds(device::Environment& env, const std::string& variable,
                const std::string& expected) {
    const std::string script = "[ \"${" + variable + "-<unset>}\" = \"$1\" ]";
    const char* argv[] = {"sh", "-c", script.c_str(), "sh", expected.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), env.entries()) !=
        0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The root a test makes current reaches the programs it starts through the environment made for
// them; this process's own environment, which its threads may read at any time, stays as it was.
TEST(DevicePath, ProgramsStartedGetTheCurrentRootAndTheProcessEnvironmentStays) {
    const char* had = getenv("NUVEX_ROOT");
    const std::string before = had != nullptr ? had : "<unset>";
    {
        device::TestRoot root;
        device::Environment env;
        EXPECT_TRUE(shellFinds(env, "NUVEX_ROOT", root.dir()));
        EXPECT_TRUE(shellFinds(env.set("NUVEX_ROOT", "/elsewhere"), "NUVEX_ROOT", "/elsewhere"));
        EXPECT_TRUE(shellFinds(env.append("NUVEX_LIST", "a"), "NUVEX_LIST", "a"));
        EXPECT_TRUE(shellFinds(env.append("NUVEX_LIST", "b"), "NUVEX_LIST", "a:b"));
        had = getenv("NUVEX_ROOT");
        EXPECT_EQ(had != nullptr ? had : "<unset>", before);
    }
    const device::ScopedRoot noRoot("");
    device::Environment none;
    EXPECT_TRUE(shellFinds(none, "NUVEX_ROOT", "<unset>"));
}

// Threads that resolve paths (a pool handling a departure) while a test changes the root: each
// path is placed under one root or the other, never a mix, and nothing races.
TEST(DevicePath, TheRootChangesWhileOtherThreadsResolvePaths) {
    device::TestRoot outer;
    std::vector<std::string> dirs;
    for (int i = 0; i < 200; ++i) dirs.push_back("/tmp/nuvex-root-" + std::to_string(i));
    std::set<std::string> placed = {outer.dir() + "/dev/x"};
    for (const std::string& dir : dirs) placed.insert(dir + "/dev/x");
    std::atomic<bool> stop{false};
    std::atomic<int> stray{0};
    std::vector<std::thread> resolvers;
    for (int i = 0; i < 4; ++i) {
        resolvers.emplace_back([&] {
            while (!stop) stray += placed.count(device::path("/dev/x")) == 0;
        });
    }
    // Each made current, then the one before given back.
    for (const std::string& dir : dirs) device::ScopedRoot current(dir);
    stop = true;
    for (std::thread& t : resolvers) t.join();
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(device::root(), outer.dir());
}

// Resolution beneath the root, by the kernel and by the walk that stands in for it: the same
// answers for every case, and nothing outside the root ever reached.
class Beneath : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.write("/data/f", "f"));
        ASSERT_TRUE(root.write("/data/dir/g", "g"));
        ASSERT_TRUE(root.link("/data/abs", "/data/dir"));
        ASSERT_TRUE(root.link("/data/rel", "dir"));
        ASSERT_TRUE(root.link("/data/up", "../../../../../.."));
        ASSERT_TRUE(root.link("/data/upfile", "../../../../../../../data/f"));
        ASSERT_TRUE(root.link("/data/loop", "loop"));
        ASSERT_TRUE(root.link("/data/dangling", "/data/dir/made"));
        // A folder of the host, reached by a link with its host path and by one that climbs.
        ASSERT_TRUE(outside.write("/secret", "host"));
        ASSERT_TRUE(root.link("/data/out", outside.dir()));
        std::string climb;
        for (int i = 0; i < 20; ++i) climb += "../";
        ASSERT_TRUE(root.link("/data/outup", climb + outside.dir().substr(1)));
    }
    // What opening path answers: the file's content, or the error's name.
    std::string open(const std::string& path, int flags = O_RDONLY, mode_t mode = 0,
                     device::Links links = device::Links::kInRoot) {
        device::Fd rootDir(device::openRoot());
        if (!rootDir.ok()) return "no root";
        device::Fd fd(GetParam() ? device::walkBeneath(rootDir.get(), path, flags, mode, links)
                                 : device::openBeneath(rootDir.get(), path, flags, mode, links));
        if (!fd.ok()) return strerrorname_np(errno);
        char buf[16] = {};
        ssize_t n = read(fd.get(), buf, sizeof(buf));
        return n < 0 ? std::string("opened") : std::string(buf, static_cast<size_t>(n));
    }

    device::TestRoot outside;
    device::TestRoot root;
};

TEST_P(Beneath, LinksAndParentStepsStayInTheRoot) {
    const struct {
        const char* path;
        const char* answer;
    } cases[] = {
        {"/data/f", "f"},
        {"data/f", "f"},
        {"/data/../../../data/f", "f"},
        {"/data/abs/g", "g"},
        {"/data/rel/g", "g"},
        {"/data/upfile", "f"},
        {"/data/up/data/dir/g", "g"},
        {"/data/out/secret", "ENOENT"},
        {"/data/outup/secret", "ENOENT"},
        {"/data/loop", "ELOOP"},
        {"/data/f/", "ENOTDIR"},
        {"/data/f/x", "ENOTDIR"},
        {"", "ENOENT"},
        {"/data/none", "ENOENT"},
    };
    for (const auto& c : cases) EXPECT_EQ(open(c.path), c.answer) << c.path;
    EXPECT_EQ(open("/data/abs/g", O_RDONLY, 0, device::Links::kRefused), "ELOOP");
    EXPECT_EQ(open("/data/dir/g", O_RDONLY, 0, device::Links::kRefused), "g");
    EXPECT_EQ(open("/data/rel", O_RDONLY | O_NOFOLLOW), "ELOOP");
    EXPECT_EQ(open("/", O_RDONLY | O_DIRECTORY), "opened");
}

TEST_P(Beneath, CreatesOnlyInsideTheRoot) {
    EXPECT_EQ(open("/data/dangling", O_RDWR | O_CREAT, 0600), "");
    EXPECT_EQ(root.read("/data/dir/made"), "");
    EXPECT_EQ(open("/data/abs/new", O_RDWR | O_CREAT, 0600), "");
    EXPECT_TRUE(root.exists("/data/dir/new"));
    EXPECT_EQ(open("/data/abs", O_RDWR | O_CREAT | O_EXCL, 0600), "EEXIST");
    for (const char* path : {"/data/out/new", "/data/outup/new"}) {
        EXPECT_EQ(open(path, O_RDWR | O_CREAT, 0600), "ENOENT") << path;
    }
    EXPECT_FALSE(outside.exists("/new"));
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, Beneath, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Walk" : "Kernel");
                         });

TEST(DeviceEntry, NamesTheLastComponentInItsResolvedFolder) {
    device::TestRoot outside;
    device::TestRoot root;
    ASSERT_TRUE(root.write("/data/dir/g", "g"));
    ASSERT_TRUE(root.link("/data/abs", "/data/dir"));
    ASSERT_TRUE(root.link("/data/out", outside.dir()));
    ASSERT_TRUE(outside.write("/secret", "host"));

    device::Entry e;
    ASSERT_TRUE(device::deviceEntry("/data/abs/g", &e));
    EXPECT_EQ(e.name, "g");
    struct stat st;
    EXPECT_EQ(0, fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW));

    // The link itself is the entry: removing it leaves its target.
    ASSERT_TRUE(device::deviceEntry("/data/out", &e));
    EXPECT_EQ(e.name, "out");
    EXPECT_EQ(0, unlinkat(e.dir.get(), e.name.c_str(), 0));
    EXPECT_EQ(outside.read("/secret"), "host");

    ASSERT_TRUE(root.link("/data/out", outside.dir()));
    EXPECT_FALSE(device::deviceEntry("/data/out/secret", &e));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(device::deviceEntry("/..", &e));
    EXPECT_EQ(e.name, ".");
    EXPECT_FALSE(device::deviceEntry("", &e));
}

// A device file is opened without waiting on what is there, and only as the kind asked for; the
// descriptor then blocks as a plain open's does.
TEST(DeviceFile, OpensOnlyTheKindExpectedWithoutWaiting) {
    device::TestRoot outside;
    device::TestRoot root;
    ASSERT_TRUE(root.write("/proc/node", "1"));
    ASSERT_TRUE(root.mkdirs("/proc/dir"));
    ASSERT_EQ(0, mkfifo(root.host("/proc/fifo").c_str(), 0600));
    ASSERT_TRUE(outside.write("/secret", "host"));
    ASSERT_TRUE(root.link("/proc/out", outside.dir() + "/secret"));
    ASSERT_TRUE(root.link("/proc/in", "/proc/node"));
    const struct {
        const char* path;
        int flags;
        device::Kind kind;
        const char* answer;
    } cases[] = {
        {"/proc/node", O_RDONLY, device::Kind::kFile, "1"},
        {"/proc/in", O_RDWR, device::Kind::kFile, "1"},
        {"/proc/node", O_RDONLY, device::Kind::kDriver, "1"},
        {"/proc/fifo", O_RDONLY, device::Kind::kFile, "ENXIO"},
        {"/proc/fifo", O_RDWR, device::Kind::kDriver, "ENXIO"},
        {"/proc/fifo", O_WRONLY, device::Kind::kFile, "ENXIO"},
        {"/proc/out", O_RDONLY, device::Kind::kFile, "ENOENT"},
        {"/proc/out", O_WRONLY | O_CREAT, device::Kind::kFile, "ENOENT"},
        {"/proc/dir", O_WRONLY, device::Kind::kFile, "EISDIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        device::Fd fd(device::openFile(c.path, c.flags, 0600, c.kind));
        if (!fd.ok()) {
            EXPECT_EQ(c.answer, std::string(strerrorname_np(errno)));
            continue;
        }
        EXPECT_EQ(0, fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
        char buf[8] = {};
        EXPECT_EQ(c.answer, std::string(buf, static_cast<size_t>(std::max<ssize_t>(
                                                 0, pread(fd.get(), buf, 8, 0)))));
    }
    // A character device is a driver's node, never a file; made where the test may make one.
    if (mknod(root.host("/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ||
        (mkdir(root.host("/dev").c_str(), 0755) == 0 &&
         mknod(root.host("/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)) {
        EXPECT_FALSE(device::Fd(device::openFile("/dev/null", O_RDWR)).ok());
        EXPECT_EQ(errno, ENXIO);
        EXPECT_TRUE(
            device::Fd(device::openFile("/dev/null", O_RDWR, 0, device::Kind::kDriver)).ok());
    }
    device::Fd asked(device::openFile("/proc/node", O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(asked.ok());
    EXPECT_NE(0, fcntl(asked.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(outside.read("/secret"), "host");
}

TEST(DeviceFile, StatExistsAndRemoveStayBeneathTheRoot) {
    device::TestRoot outside;
    device::TestRoot root;
    ASSERT_TRUE(root.write("/data/f", "abc"));
    ASSERT_TRUE(root.mkdirs("/data/dir/sub"));
    ASSERT_TRUE(outside.write("/secret", "host"));
    ASSERT_TRUE(root.link("/data/out", outside.dir()));
    ASSERT_TRUE(root.link("/data/in", "/data/f"));

    struct stat st;
    ASSERT_EQ(0, device::statDevice("/data/in", &st));
    EXPECT_EQ(3, st.st_size);
    EXPECT_EQ(-1, device::statDevice("/data/out/secret", &st));
    EXPECT_TRUE(device::existsDevice("/data/in"));
    EXPECT_FALSE(device::existsDevice("/data/out/secret"));
    EXPECT_FALSE(device::existsDevice("/data/out"));

    EXPECT_EQ(-1, device::removeDevice("/data/out/secret"));
    EXPECT_EQ(-1, device::removeDevice("/data/dir"));  // not empty
    EXPECT_EQ(0, device::removeDevice("/data/dir/sub"));
    EXPECT_EQ(0, device::removeDevice("/data/out"));  // the link, never its target
    EXPECT_EQ(0, device::removeDevice("/data/in"));
    EXPECT_EQ(root.read("/data/f"), "abc");
    EXPECT_FALSE(root.exists("/data/dir/sub"));
    EXPECT_EQ(outside.read("/secret"), "host");
}

// A read keeps at most its limit, from where the descriptor stands, and tells whether more was
// there: files just under, at and over it, and a large sparse one read only as far as the limit.
TEST(DeviceRead, KeepsAtMostTheLimit) {
    device::TestRoot root;
    constexpr size_t kLimit = 40000;  // more than one chunk of the read
    const struct {
        off_t size;
        off_t from;
        size_t kept;
        bool more;
    } cases[] = {
        {0, 0, 0, false},
        {kLimit - 1, 0, kLimit - 1, false},
        {kLimit, 0, kLimit, false},
        {kLimit + 1, 0, kLimit, true},
        {kLimit + 5, 5, kLimit, false},
        {off_t(200) << 20, 0, kLimit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(root.write("/data/f", ""));
        ASSERT_EQ(0, truncate(root.host("/data/f").c_str(), c.size));
        device::Fd fd(device::openFile("/data/f", O_RDONLY));
        ASSERT_TRUE(fd.ok());
        ASSERT_EQ(c.from, lseek(fd.get(), c.from, SEEK_SET));
        bool more = !c.more;
        EXPECT_EQ(device::readAtMost(fd.get(), kLimit, &more), std::string(c.kept, '\0'));
        EXPECT_EQ(more, c.more);
    }
    ASSERT_TRUE(root.write("/data/g", "abc"));
    device::Fd fd(device::openFile("/data/g", O_RDONLY));
    EXPECT_EQ(device::readAtMost(fd.get(), 2), "ab");
    EXPECT_EQ(device::readAtMost(-1, 2), "");
}

// No caller's path reaches the transport's endpoints, however it is spelled: not their folder,
// not what lies in it, not a socket anywhere; the files beside them are reached as before.
TEST(DeviceFile, CallersPathsDoNotReachTheEndpoints) {
    device::TestRoot root;
    ASSERT_TRUE(root.mkdirs(device::kEndpointsFolder));
    ASSERT_TRUE(root.write("/dev/node", "n"));
    ASSERT_TRUE(root.mkdirs("/data"));
    ASSERT_TRUE(root.link("/data/folder", device::kEndpointsFolder));
    const std::string endpoint = std::string(device::kEndpointsFolder) + "/7-1";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const std::string host = root.host(endpoint);
    ASSERT_LT(host.size(), sizeof(a.sun_path));
    memcpy(a.sun_path, host.c_str(), host.size());
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    ASSERT_EQ(0, listen(fd, 1));
    ASSERT_TRUE(root.link("/data/endpoint", endpoint));

    for (const std::string& path :
         {std::string(device::kEndpointsFolder), endpoint, std::string("/data/folder"),
          std::string("/data/folder/7-1"), std::string("/data/endpoint"),
          std::string("/dev/./hwbinder/")}) {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_EQ(-1, device::Fd(device::openDevice(path, O_PATH)).get());
        EXPECT_EQ(EACCES, errno);
        EXPECT_FALSE(device::existsDevice(path));
        EXPECT_EQ(-1, device::Fd(device::openFile(path, O_RDONLY)).get());
        device::Entry e;
        // A caller's own link is its own to remove.
        if (path != "/data/folder" && path != "/data/endpoint") {
            EXPECT_FALSE(device::deviceEntry(path, &e));
        }
    }
    EXPECT_EQ(-1, device::removeDevice(endpoint));
    EXPECT_EQ(-1, device::removeDevice(device::kEndpointsFolder));
    EXPECT_FALSE(device::makeDirectories(std::string(device::kEndpointsFolder) + "/sub"));
    EXPECT_TRUE(root.exists(endpoint));

    // What lies beside them is a device file as any other; a link to the folder is the caller's.
    EXPECT_TRUE(device::existsDevice("/dev/node"));
    EXPECT_EQ(0, device::removeDevice("/dev/node"));
    EXPECT_EQ(0, device::removeDevice("/data/endpoint"));
    close(fd);
}
