// A guarded value is reached only through a handle that holds its lock.

#include <gtest/gtest.h>
#include <hwtransport/Guarded.h>

#include <thread>
#include <vector>

namespace {

using hwtransport::Guarded;
using Values = Guarded<std::vector<int>>;

// A holder lets go of the lock while another thread changes the value, and reaches it again once
// it took the lock back, as a caller does around the call it serves.
TEST(GuardedTest, AHandleReachesTheValueAgainOnceItTookTheLockBack) {
    Values values;
    Values::Held held = values.lock();
    held->push_back(1);
    std::thread other([&] {
        Values::Held h = values.lock();
        h->push_back(2);
        h.wakeAll();
    });
    while (held->size() < 2) held.wait();
    held.unlock();
    other.join();
    std::thread([&] { values.lock()->push_back(3); }).join();
    held.lock();
    EXPECT_EQ(*held, (std::vector<int>{1, 2, 3}));
}

// In every build, not only where assertions are compiled in.
TEST(GuardedDeathTest, AHandleThatLetGoOfItsLockEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Values values;
    Values::Held held = values.lock();
    held.unlock();
    EXPECT_DEATH(held->push_back(1), "let go of its lock");
    EXPECT_DEATH((void)(*held).size(), "let go of its lock");
    EXPECT_DEATH(held.wait(), "does not hold its lock");
    EXPECT_DEATH(held.unlock(), "does not hold its lock");
    held.lock();
    EXPECT_DEATH(held.lock(), "holds its lock already");
    held->push_back(1);
    EXPECT_EQ(held->size(), 1u);
}

}  // namespace
