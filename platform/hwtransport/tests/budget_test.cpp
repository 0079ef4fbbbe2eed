// What a process keeps for its peers belongs to each peer process, not to its pid number.

#include <gtest/gtest.h>
#include <hwtransport/testing/Processes.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Backlog.h"

namespace {

using hwtransport::Budgets;
using hwtransport::PeerBudget;
using hwtransport_testing::forkAt;
using hwtransport_testing::killAndReap;

// A child of this process that waits to be killed, at the pid asked for (0: any).
pid_t waitingChild(pid_t at = 0) {
    const pid_t pid = at != 0 ? forkAt(at) : fork();
    if (pid == 0) {
        for (;;) syscall(SYS_ppoll, nullptr, 0, nullptr, nullptr, 0);
    }
    return pid;
}

int pidfdOf(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A process that comes at the pid of one that ended finds nothing charged, although the end of
// the one before was not heard of yet; its own connections share its budget from then on.
TEST(PeerBudgets, AProcessAtThePidOfOneThatEndedStartsClean) {
    if (getuid() != 0) GTEST_SKIP() << "giving a process a chosen pid takes root";
    // An emulator may not know the call that does (it answers arguments it knows as invalid).
    if (syscall(SYS_clone3, nullptr, 0) != 0 && errno == ENOSYS) {
        GTEST_SKIP() << "no process can be given a chosen pid here";
    }
    Budgets budgets([] {});
    const pid_t first = waitingChild();
    ASSERT_GT(first, 0);
    const int firstFd = pidfdOf(first), firstFdAgain = pidfdOf(first);
    ASSERT_GE(firstFd, 0);
    std::shared_ptr<PeerBudget> before = budgets.of(first, firstFd);
    before->charge(Budgets::kPerPeer);
    // Every connection of the process, whichever descriptor came with it, shares the budget.
    EXPECT_EQ(before, budgets.of(first, firstFdAgain));
    EXPECT_EQ(before, budgets.of(first, -1));
    killAndReap(first);

    const pid_t second = waitingChild(first);
    ASSERT_EQ(first, second) << strerror(errno);
    const int secondFd = pidfdOf(second);
    std::shared_ptr<PeerBudget> now = budgets.of(second, secondFd);
    EXPECT_NE(before, now);
    EXPECT_EQ(0u, now->used());
    EXPECT_TRUE(before->ended());
    EXPECT_FALSE(now->ended());
    EXPECT_EQ(now, budgets.of(second, -1));
    killAndReap(second);
    for (int fd : {firstFd, firstFdAgain, secondFd}) close(fd);
    before->credit(Budgets::kPerPeer);
}

}  // namespace
