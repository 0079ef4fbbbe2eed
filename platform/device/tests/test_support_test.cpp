/*
 * Checks three test helpers against outcomes known beforehand: waiting for a condition, bounding
 * how long a call may take, and reading a process's memory, descriptors and threads. The blocking
 * cases hang on a promise the test itself fulfils. The usage test compares readings around one
 * change at a time and ends with a process that is gone.
 */
#include <device/test_support.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;

TEST(TestSupport, EventuallySeesWhatHappensMeanwhileAndGivesUpOnWhatNeverDoes) {
    std::atomic<bool> set{false};
    std::thread setter([&] { set = true; });
    EXPECT_TRUE(device::eventually([&] { return set.load(); }));
    setter.join();
    EXPECT_FALSE(device::eventually([] { return false; }, 50ms));
}

TEST(TestSupport, ACallThatWaitsIsReleasedAndWaitedFor) {
    EXPECT_TRUE(device::returnsWithin([] {}, {}));
    std::promise<void> gate;
    std::atomic<bool> returned{false};
    int steps = 0;
    // The call cannot return until the second step opens the gate, so the result is false. The
    // lambdas refer to locals of this test, so the call must have finished before returnsWithin
    // comes back.
    EXPECT_FALSE(device::returnsWithin(
        [&] {
            gate.get_future().wait();
            returned = true;
        },
        {[&] { ++steps; },
         [&] {
             ++steps;
             gate.set_value();
         }},
        50ms));
    EXPECT_TRUE(returned);
    EXPECT_EQ(steps, 2);
}

TEST(TestSupport, ProcessUsageFollowsDescriptorsAndThreads) {
    const device::ProcessUsage before = device::processUsage(getpid());
    EXPECT_GT(before.rssKb, 0);
    EXPECT_GE(before.hwmKb, before.rssKb);
    // Each change on its own: an emulator running this test may open descriptors of its own
    // for a thread.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(device::processUsage(getpid()).fds, before.fds + 1);
    close(fd);
    const long threads = device::processUsage(getpid()).threads;
    std::promise<void> gate;
    std::thread waiting([&] { gate.get_future().wait(); });
    EXPECT_EQ(device::processUsage(getpid()).threads, threads + 1);
    // The thread ends only after this; join would otherwise wait forever.
    gate.set_value();
    waiting.join();

    pid_t child = -1;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    ASSERT_EQ(posix_spawnp(&child, "true", nullptr, nullptr, argv, environ), 0);
    // Reaping the child removes its process entry, which would otherwise linger as a zombie.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const device::ProcessUsage gone = device::processUsage(child);
    EXPECT_EQ(gone.rssKb, -1);
    EXPECT_EQ(gone.fds, -1);
    EXPECT_EQ(gone.threads, -1);
}
