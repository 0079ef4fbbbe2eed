// The runtime types: Status and Return, the value types' ownership rules, native handles, the
// task runner and the base interface's defaults.

#include <android/hidl/base/1.0/IBase.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlSupport.h>
#include <hidl/Loopback.h>
#include <hidl/Status.h>
#include <hidl/TaskRunner.h>
#include <unistd.h>
#include <utils/misc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using ::android::DEAD_OBJECT;
using ::android::OK;
using ::android::sp;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hardware::Void;
using ::android::hardware::details::TaskRunner;
using ::android::hidl::base::V1_0::DebugInfo;
using ::android::hidl::base::V1_0::IBase;

// The numbers are pinned as well as the names, because these codes travel in parcels between
// processes: -4 has to come out of the reading side exactly as it went in. A transport error is a
// different case from an exception, so DEAD_OBJECT is kept in transactionError() under the one
// exception code EX_TRANSACTION_FAILED, while OK maps to no exception at all.
TEST(Status, CarriesExceptionsAndTransactionErrors) {
    EXPECT_TRUE(Status::ok().isOk());
    Status s = Status::fromExceptionCode(Status::EX_NULL_POINTER, "no data");
    EXPECT_EQ(s.exceptionCode(), -4);
    EXPECT_STREQ(s.exceptionMessage(), "no data");
    Status t = Status::fromStatusT(DEAD_OBJECT);
    EXPECT_EQ(t.exceptionCode(), Status::EX_TRANSACTION_FAILED);
    EXPECT_EQ(t.transactionError(), DEAD_OBJECT);
    EXPECT_EQ(Status::fromStatusT(OK).exceptionCode(), Status::EX_NONE);
    EXPECT_NE(t.description().find("-129"), std::string::npos);

    // Two statuses are written back to back, so reading the first must consume exactly what it
    // wrote, message included, or the second would start at the wrong place. Reads begin at the
    // front without a rewind.
    Parcel p;
    ASSERT_EQ(::android::hardware::writeToParcel(s, &p), OK);
    ASSERT_EQ(::android::hardware::writeToParcel(Status::ok(), &p), OK);
    Status r1, r2;
    ASSERT_EQ(::android::hardware::readFromParcel(&r1, p), OK);
    ASSERT_EQ(::android::hardware::readFromParcel(&r2, p), OK);
    EXPECT_EQ(r1.exceptionCode(), -4);
    EXPECT_STREQ(r1.exceptionMessage(), "no data");
    EXPECT_TRUE(r2.isOk());
}

// A failed Return has to be looked at before it is destroyed, or the process aborts. Here
// isDeadObject(), withDefault() and isOk() each count as that look.
TEST(Return, CheckedFailuresAndValuesOfGoodCallsAreFine) {
    Return<int32_t> good = 5;
    EXPECT_EQ(static_cast<int32_t>(good), 5);
    Return<int32_t> bad = Status::fromStatusT(DEAD_OBJECT);
    EXPECT_TRUE(bad.isDeadObject());
    Return<bool> defaulted = Status::fromExceptionCode(Status::EX_ILLEGAL_STATE);
    EXPECT_TRUE(defaulted.withDefault(true));
    Return<void> moved = Status::fromExceptionCode(Status::EX_ILLEGAL_STATE);
    // The move hands over the duty to check along with the status: moved is destroyed without ever
    // being checked, and into must be checked in its place.
    Return<void> into = std::move(moved);
    EXPECT_FALSE(into.isOk());
}

using ReturnDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others, so these fork before the
// task runner test starts threads.
TEST_F(ReturnDeathTest, AnUncheckedFailureOrItsValueStopsTheProcess) {
    // The braces matter: r is destroyed at the closing one, and its destructor is what aborts.
    EXPECT_DEATH({ Return<void> r = Status::fromStatusT(DEAD_OBJECT); },
                 "HIDL call failed and its status was never checked");
    // Here the conversion to int32_t aborts first, so the message is not the destructor's.
    EXPECT_DEATH(
        {
            Return<int32_t> r = Status::fromExceptionCode(Status::EX_NULL_POINTER);
            int32_t v = r;
            (void)v;
        },
        "Value taken from a failed HIDL call");
    EXPECT_DEATH(Return<void>(Status::fromStatusT(DEAD_OBJECT)).assertOk(),
                 "Failed HIDL call asserted to be OK");
}

TEST_F(ReturnDeathTest, AVectorRefusesMoreThan32BitsOfElements) {
    // With a 32-bit size_t, UINT32_MAX + 1 wraps to 0 and there would be nothing to refuse.
    if (sizeof(size_t) == sizeof(uint32_t)) GTEST_SKIP() << "sizes are 32 bits wide here";
    // A single byte stands behind a claim of 4294967296 elements, so the refusal has to come from
    // the count alone. The message is a regular expression, hence the escaped ^ and full stop.
    EXPECT_DEATH(
        {
            static uint8_t byte;
            hidl_vec<uint8_t> v;
            v.setToExternal(&byte, static_cast<size_t>(UINT32_MAX) + 1);
        },
        "hidl_vec can't hold more than 2\\^32 elements\\.");
}

TEST(ValueTypes, StringsAndVectorsOwnCopiesButNotExternalMemory) {
    // The same in 32-bit and 64-bit builds, so both kinds of process read each other's buffers.
    static_assert(
        sizeof(hidl_string) == 16 && sizeof(hidl_vec<int>) == 16 && sizeof(hidl_handle) == 16,
        "16-byte headers");
    // Pointers in a 32-bit process need only 4-byte alignment, so the 8 has to be forced by the
    // types themselves.
    static_assert(
        alignof(hidl_string) == 8 && alignof(hidl_vec<int>) == 8 && alignof(hidl_handle) == 8,
        "8-aligned headers");
    static_assert(offsetof(DebugInfo, ptr) == 8 && sizeof(DebugInfo) == 24, "DebugInfo layout");
    const char text[] = "external";
    hidl_string ext;
    // The length leaves out the terminator: 8 characters of a 9-byte array. ext only points at
    // text, which must outlive it; copying ext is what allocates.
    ext.setToExternal(text, 8);
    EXPECT_EQ(ext.c_str(), text);
    hidl_string copy = ext;
    EXPECT_NE(copy.c_str(), text);
    EXPECT_EQ(copy, "external");
    // The size comes from the std::string, not from a search for the terminator, which would give
    // 1.
    EXPECT_EQ(hidl_string(std::string("a\0b", 3)).size(), 3u);
    EXPECT_TRUE(hidl_string() == "");
    EXPECT_TRUE(hidl_string("abc") < hidl_string("abd"));

    int values[3] = {1, 2, 3};
    hidl_vec<int> v;
    v.setToExternal(values, 3);
    hidl_vec<int> owned = v;
    owned[0] = 9;
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(std::vector<int>(owned), (std::vector<int>{9, 2, 3}));
    owned.resize(1);
    EXPECT_EQ(owned.size(), 1u);
}

TEST(ValueTypes, HandleCopiesDuplicateTheDescriptors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Descriptors come first in data, then integers: slots 0 and 1 are the pipe ends, slot 2 is
    // the plain 5. Only the descriptors are duplicated by a copy.
    native_handle_t* h = native_handle_create(2, 1);
    ASSERT_NE(h, nullptr);
    h->data[0] = fds[0];
    h->data[1] = fds[1];
    h->data[2] = 5;
    EXPECT_EQ(native_handle_create(NATIVE_HANDLE_MAX_FDS + 1, 0), nullptr);
    {
        hidl_handle borrowed(h);
        hidl_handle copy = borrowed;
        ASSERT_NE(copy.getNativeHandle(), h);
        EXPECT_NE(copy->data[0], fds[0]);
        EXPECT_EQ(copy->data[2], 5);
    }
    // The copy closed its own descriptors only.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    hidl_handle owner;
    // Passing true makes owner responsible for h. Assigning an empty handle over it then closes
    // both pipe ends and frees h, which must not be used afterwards.
    owner.setTo(h, true);
    owner = hidl_handle();
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
}

// With a limit of 2, task 0 is running and blocked, tasks 1 and 2 wait, and task 3 is refused.
TEST(TaskRunner, RunsInOrderOnOneThreadAndRefusesPastItsLimit) {
    std::mutex lock;
    std::condition_variable cond;
    bool open = false;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::atomic<int> done{0};
    int begun = 0;
    int accepted = 0;
    {
        TaskRunner runner;
        EXPECT_FALSE(runner.push([] {}));  // not started
        runner.start(2);
        // n is captured by value because the parameter is gone once task returns. The rest are
        // references to the test's locals, so the test may not return before the accepted tasks
        // have finished.
        auto task = [&](int n) {
            return [&, n] {
                std::unique_lock<std::mutex> l(lock);
                ++begun;
                cond.notify_all();
                // Waiting releases the lock, which lets the test thread look at begun while the
                // task is held here.
                cond.wait(l, [&] { return open; });
                ran.push_back(n);
                threads.push_back(std::this_thread::get_id());
                ++done;
            };
        };
        ASSERT_TRUE(runner.push(task(0)));
        {
            // Once the first runs, however late its thread takes it, two may wait.
            std::unique_lock<std::mutex> l(lock);
            EXPECT_TRUE(cond.wait_for(l, std::chrono::seconds(30), [&] { return begun == 1; }));
        }
        ASSERT_TRUE(runner.push(task(1)));
        bool third = runner.push(task(2));
        bool fourth = runner.push(task(3));
        EXPECT_TRUE(third);
        EXPECT_FALSE(fourth);
        // The bools count as 0 or 1, giving 2 + 1 + 0 = 3. Counting what was really accepted keeps
        // the final wait right even if an expectation above failed.
        accepted = 2 + third + fourth;
        {
            std::lock_guard<std::mutex> l(lock);
            // Set under the lock, so that a task between testing open and going to sleep can't
            // miss the wake-up.
            open = true;
            cond.notify_all();
        }
        // Leaving the scope destroys the runner; queued tasks still run.
    }
    while (done.load() < accepted) std::this_thread::yield();
    // A task raises done while still holding the lock, so taking it here also waits for the last
    // task to let go before the locals are destroyed.
    std::lock_guard<std::mutex> l(lock);
    ASSERT_EQ(ran.size(), static_cast<size_t>(accepted));
    for (size_t i = 1; i < ran.size(); ++i) {
        EXPECT_LT(ran[i - 1], ran[i]);
        EXPECT_EQ(threads[i], threads[0]);
    }
}

// A global, since the callback is a plain function pointer and its lambda can't capture.
int gSyspropCalls = 0;

TEST(IBase, DefaultsOfTheBaseOperations) {
    struct Plain : IBase {};
    sp<IBase> obj = new Plain();
    std::vector<std::string> chain;
    // The vector is only good during the callback, so the strings are copied out.
    EXPECT_TRUE(obj->interfaceChain([&](const hidl_vec<hidl_string>& c) {
                       for (const auto& s : c) chain.emplace_back(s);
                   })
                    .isOk());
    EXPECT_EQ(chain, (std::vector<std::string>{"android.hidl.base@1.0::IBase"}));
    DebugInfo info{};
    obj->getDebugInfo([&](const DebugInfo& i) { info = i; }).isOk();
    EXPECT_EQ(info.pid, -1);
    EXPECT_EQ(info.ptr, 0u);
    // 2 in a 32-bit build.
    EXPECT_EQ(info.arch, sizeof(void*) == 8 ? DebugInfo::Architecture::IS_64BIT
                                            : DebugInfo::Architecture::IS_32BIT);
    EXPECT_FALSE(static_cast<bool>(obj->linkToDeath(nullptr, 0)));
    ::android::add_sysprop_change_callback([] { ++gSyspropCalls; }, 0);
    // Only the difference is tested, so earlier notifications don't matter.
    int before = gSyspropCalls;
    EXPECT_TRUE(obj->notifySyspropsChanged().isOk());
    EXPECT_EQ(gSyspropCalls, before + 1);
}

}  // namespace

namespace {

// Replies with a native handle that lives only while its reply callback runs, as a stub
// replying with a local variable does.
class HandleFromALocal : public ::android::hardware::BHwBinder {
  protected:
    ::android::status_t onTransact(uint32_t, const Parcel&, Parcel* reply, uint32_t,
                                   ::android::hardware::TransactCallback callback) override {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        native_handle_t* h = native_handle_create(1, 1);
        h->data[0] = fd;
        h->data[1] = 77;
        // The parcel refers to h itself, without duplicating its descriptor. The callback is
        // therefore the last moment at which the reply can be read or copied; after it the
        // descriptor is closed and h freed.
        reply->writeNativeHandleNoDup(h);
        callback(*reply);
        native_handle_close(h);
        native_handle_delete(h);
        return OK;
    }
};

}  // namespace

// Called with no reply callback, a stub's reply outlives the values its implementation answered
// with (here a temporary chain): the reply keeps copies of them.
TEST(Stub, AReplyReadAfterTheCallHoldsItsOwnValues) {
    struct Plain : IBase {};
    sp<IBase> obj = new Plain();
    sp<::android::hardware::IBinder> stub = ::android::hardware::getOrCreateCachedBinder(obj.get());
    ASSERT_NE(stub, nullptr);
    Parcel data, reply;
    data.writeInterfaceToken(IBase::descriptor);
    ASSERT_EQ(OK, stub->transact(0x0f000001 /* interfaceChain */, data, &reply));
    Status status;
    ASSERT_EQ(OK, ::android::hardware::readFromParcel(&status, reply));
    ASSERT_TRUE(status.isOk());
    // The reply is read level by level: the 16-byte vector header, then its element array, found
    // through the header's buffer handle, then the characters of string 0, found at offset 0 of
    // the child buffer. chain points into reply, so reply must stay alive while it is used.
    size_t handle = 0;
    size_t child = 0;
    const void* top = nullptr;
    ASSERT_EQ(OK, reply.readBuffer(sizeof(hidl_vec<hidl_string>), &handle, &top));
    const auto& chain = *static_cast<const hidl_vec<hidl_string>*>(top);
    ASSERT_EQ(OK, ::android::hardware::readEmbeddedFromParcel(chain, reply, handle, 0, &child));
    ASSERT_EQ(chain.size(), 1u);
    ASSERT_EQ(OK, ::android::hardware::readEmbeddedFromParcel(chain[0], reply, child, 0));
    EXPECT_EQ(chain[0], IBase::descriptor);
}

// By the time transact returns, the stub has closed its descriptor and freed its handle. An open
// descriptor here shows that the proxy duplicated it during the callback.
TEST(Loopback, TakesTheReplyWhileTheReplyCallbackRuns) {
    sp<::android::hardware::IBinder> proxy =
        ::android::hardware::details::makeLoopbackBinder(new HandleFromALocal());
    Parcel data, reply;
    ASSERT_EQ(OK, proxy->transact(1, data, &reply));
    const native_handle_t* h = nullptr;
    ASSERT_EQ(OK, reply.readNativeHandleNoDup(&h));
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, h->numFds);
    EXPECT_EQ(77, h->data[1]);
    EXPECT_GE(fcntl(h->data[0], F_GETFD), 0);
}
