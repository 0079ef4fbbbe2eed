/*
 * Checks strong and weak reference counting through an object that logs its hooks, and the
 * registration of property callbacks.
 */
#include <gtest/gtest.h>
#include <utils/RefBase.h>
#include <utils/misc.h>

using android::RefBase;
using android::sp;
using android::wp;

namespace {
// Sets bit 1 on the first strong reference, 2 on the release of the last and 4 on destruction, so
// 7 (1 + 2 + 4) means a whole life. The log must outlive the object, whose destructor writes to
// it.
struct Tracked : RefBase {
    explicit Tracked(int* log) : log(log) {}
    ~Tracked() override { *log |= 4; }
    void onFirstRef() override { *log |= 1; }
    void onLastStrongRef(const void*) override { *log |= 2; }
    int* log;
};
}  // namespace

TEST(RefBase, StrongLifetimeAndHooks) {
    int log = 0;
    wp<Tracked> weak;
    {
        sp<Tracked> a = sp<Tracked>::make(&log);
        EXPECT_EQ(log, 1);
        sp<Tracked> b = a;
        EXPECT_EQ(a->getStrongCount(), 2);
        weak = a;
        EXPECT_EQ(weak.promote(), a);
    }
    EXPECT_EQ(log, 7);
    EXPECT_EQ(weak.promote(), nullptr);  // counts outlive the object for the weak reference
}

TEST(RefBase, PromoteFromWeakBeforeAnyStrong) {
    int log = 0;
    Tracked* raw = new Tracked(&log);
    wp<Tracked> weak(raw);
    // The first strong reference comes from this promotion, so onFirstRef() runs here and not at
    // construction.
    sp<Tracked> strong = weak.promote();
    ASSERT_EQ(strong.get(), raw);
    EXPECT_EQ(log, 1);
    strong.clear();
    EXPECT_EQ(log, 7);
}

TEST(RefBase, MoveAndSelfAssign) {
    int log = 0;
    sp<Tracked> a = sp<Tracked>::make(&log);
    sp<Tracked> b = std::move(a);
    EXPECT_EQ(a, nullptr);
    // Releasing before acquiring would destroy the object here, as b holds the only reference.
    b = b;
    EXPECT_EQ(b->getStrongCount(), 1);
    b = nullptr;
    EXPECT_EQ(log, 7);
}

namespace {
int gCalls = 0;
void onChange() { ++gCalls; }
}  // namespace

TEST(Misc, SyspropCallbacksRunOnReport) {
    android::add_sysprop_change_callback(onChange, 0);
    // The same function is already in the list, so this registration is ignored and one report
    // makes one call.
    android::add_sysprop_change_callback(onChange, 0);
    android::report_sysprop_change();
    EXPECT_EQ(gCalls, 1);
}
