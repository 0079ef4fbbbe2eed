// The generated machinery through the test package: every method shape over the loopback,
// the stub's refusals, the called-once guard, the passthrough wrapper and its oneway queue,
// trace sections, casts and interfaces extending another package's interface.

#include <cutils/trace.h>
#include <cutils/trace_recorder.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <hidl/Static.h>
#include <hidl_machinery/testing/PackageTesting.h>
#include <string.h>
#include <unistd.h>
#include <utils/misc.h>
#include <vendor/nuvex/hardware/machinerytest/1.0/BnHwShapes.h>
#include <vendor/nuvex/hardware/machinerytest/1.0/BpHwShapes.h>
#include <vendor/nuvex/hardware/machinerytestext/1.0/BpHwShapesExt.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "TestShapes.h"

namespace machinerytest {
namespace {

using namespace hidl_package_testing;
using ::android::BAD_TYPE;
using ::android::OK;
using ::android::status_t;
using ::android::hardware::FlatParcel;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Status;
using ::android::hardware::details::loopbackProxy;
using ::android::hidl::base::V1_0::IBase;

// Transaction codes for tests that talk to the stub directly or check what a proxy sent. In the
// same numbering reset is 2 and level is 3.
constexpr uint32_t kDescribe = 5;
constexpr uint32_t kLabel = 8;

// The base operations' own codes, as every peer sends them.
enum BaseCode : uint32_t {
    kInterfaceChain = 0x0f000001,
    kDebug = 0x0f000002,
    kSetHALInstrumentation = 0x0f000005,
    kPing = 0x0f000006,
    kNotifySyspropsChanged = 0x0f000008,
};

// Builds a branch whose parts all differ: leaf i holds i bytes of value i, so three leaves carry
// {}, {1} and {2, 2}. Leaf 0 makes every non-empty branch include an empty vector.
Branch makeBranch(size_t leaves) {
    Branch b;
    b.leaves.resize(leaves);
    for (size_t i = 0; i < leaves; ++i) {
        b.leaves[i].name = "leaf" + std::to_string(i);
        b.leaves[i].bytes = std::vector<uint8_t>(i, static_cast<uint8_t>(i));
    }
    // digest[0] starts as 0, so the address byte that describe writes there shows up.
    for (size_t i = 0; i < 32; ++i) b.digest[i] = static_cast<uint8_t>(i);
    b.level = Level::HIGH;
    return b;
}

// Takes the address out of the strong pointer only for the lookup. While the returned stub is
// held, asking again for the same object gives the same stub.
sp<IBinder> stubOf(const sp<IBase>& impl) {
    return ::android::hardware::getOrCreateCachedBinder(impl.get());
}

TEST(Machinery, EveryMethodShapeCrossesTheLoopback) {
    sp<TestShapes> impl = new TestShapes();
    sp<IShapes> proxy = loopbackProxy<IShapes>(impl);
    ASSERT_NE(proxy, nullptr);
    ASSERT_TRUE(proxy->isRemote());

    // Oneway and no-result two-way calls.
    ASSERT_TRUE(proxy->post(1, "first").isOk());
    ASSERT_TRUE(proxy->post(2, "second").isOk());
    // Read straight after two oneway calls and without the lock, which relies on the loopback
    // having run them before post returns.
    EXPECT_EQ(impl->posted, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(impl->notes, (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(proxy->reset().isOk());
    EXPECT_EQ(impl->resets, 1);

    // A direct enum result.
    EXPECT_EQ(static_cast<Level>(proxy->level(Level::LOW)), Level::HIGH);

    // Callback results: a record holding vectors of records with strings, a fixed array.
    Branch sent = makeBranch(3);
    // The last byte, 6, is the one describe copies into the digest.
    hidl_array<uint8_t, 6> address({1, 2, 3, 4, 5, 6});
    // Counted outside the callback, since the checks inside it would pass unnoticed if it never
    // ran.
    int calls = 0;
    ASSERT_TRUE(proxy
                    ->describe(sent, address,
                               [&](const Branch& echoed, uint32_t count) {
                                   ++calls;
                                   EXPECT_EQ(count, 3u);
                                   Branch expected = sent;
                                   expected.digest[0] = 6;
                                   EXPECT_EQ(echoed, expected);
                               })
                    .isOk());
    EXPECT_EQ(calls, 1);
    // An empty vector is a valid value: it must arrive with a count of 0 and not be taken for a
    // missing buffer.
    ASSERT_TRUE(proxy
                    ->describe(Branch(), address,
                               [&](const Branch& echoed, uint32_t count) {
                                   EXPECT_EQ(count, 0u);
                                   EXPECT_EQ(echoed.leaves.size(), 0u);
                               })
                    .isOk());
}

TEST(Machinery, ArraysOfStringsNestedVectorsBitfieldsAndExtendedEnumsCross) {
    sp<TestShapes> impl = new TestShapes();
    sp<IShapes> proxy = loopbackProxy<IShapes>(impl);
    Mixed sent;
    sent.names[0] = "first";
    // An empty string and, below, an empty row between two filled ones check that empty elements
    // keep their place.
    sent.names[1] = "";
    sent.rows = hidl_vec<hidl_vec<uint8_t>>{{1, 2, 3}, hidl_vec<uint8_t>(), {4}};
    sent.mask = static_cast<uint8_t>(Level::HIGH);
    sent.wide = WideLevel::HIGHER;
    // HIGH keeps the value it has in the enum being extended, so HIGHER is a value only the wider
    // type knows.
    static_assert(static_cast<uint8_t>(WideLevel::HIGH) == 1, "the extended values come first");
    bool called = false;
    ASSERT_TRUE(proxy
                    ->mixed(sent, {"a", "bc"},
                            [&](const Mixed& out, const hidl_vec<hidl_string>& words) {
                                called = true;
                                EXPECT_EQ(out, sent);
                                // The implementation reverses the words, so this result cannot be
                                // the argument handed back untouched.
                                EXPECT_EQ(words, (hidl_vec<hidl_string>{"bc", "a"}));
                            })
                    .isOk());
    EXPECT_TRUE(called);
}

// Follows one listener through the whole round trip: out as the client's object, held by the
// server as a proxy, called from there, and back to the client as the original pointer.
TEST(Machinery, InterfacesCrossAsProxiesAndComeBackAsThemselves) {
    sp<TestShapes> impl = new TestShapes();
    sp<IShapes> proxy = loopbackProxy<IShapes>(impl);
    sp<TestListener> listener = new TestListener();

    ASSERT_TRUE(static_cast<bool>(proxy->setListener(listener)));
    // The server side holds a proxy; calls on it travel back through parcels.
    ASSERT_NE(impl->listener, nullptr);
    EXPECT_TRUE(impl->listener->isRemote());
    EXPECT_TRUE(static_cast<bool>(impl->listener->notify("hello")));
    EXPECT_TRUE(impl->listener->onEvent(9).isOk());
    EXPECT_EQ(listener->texts, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(listener->events, (std::vector<int32_t>{9}));

    // Handed back, the client gets its own object.
    sp<IListener> back;
    ASSERT_TRUE(proxy->getListener([&](const sp<IListener>& l) { back = l; }).isOk());
    // Compares addresses, so a proxy that merely forwards to the listener would fail. The cast
    // brings both sides to the same base type.
    EXPECT_EQ(back.get(), static_cast<IListener*>(listener.get()));

    // Null is a legal argument: it crosses as null, replaces the stored listener and is reported
    // by the false result.
    EXPECT_FALSE(static_cast<bool>(proxy->setListener(nullptr)));
    EXPECT_EQ(impl->listener, nullptr);
}

TEST(Machinery, HandlesArriveWithDescriptorsOfTheirOwn) {
    sp<TestShapes> impl = new TestShapes();
    sp<IShapes> proxy = loopbackProxy<IShapes>(impl);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // One descriptor and two integers, against one descriptor and no integers in the record's
    // handle below.
    native_handle_t* bare = native_handle_create(1, 2);
    bare->data[0] = fds[0];
    native_handle_t* inRecord = native_handle_create(1, 0);
    inRecord->data[0] = fds[1];

    Buffer buffer;
    buffer.h = hidl_handle(inRecord);
    buffer.stamp = 42;
    // The bare handle counts 1 + 2 and the one in the record 1 + 0, which makes 4.
    EXPECT_EQ(static_cast<int32_t>(proxy->sendHandle(hidl_handle(bare), buffer)), 4);
    EXPECT_EQ(static_cast<int32_t>(proxy->sendHandle(hidl_handle(), Buffer())), 0);
    // The caller's descriptors stay its own.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    // Both ends must still be open here, so nothing on the way may have closed the sender's
    // numbers in place of its own duplicates.
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
    // The hidl_handle objects above do not own these. Closing comes before deleting because the
    // descriptor numbers are read from the structure that delete frees.
    native_handle_close(bare);
    native_handle_delete(bare);
    native_handle_close(inRecord);
    native_handle_delete(inRecord);
}

// A request must name an interface the object serves before its code is looked at. The nine
// methods of IShapes and the two of the extension take codes 1 to 11, so 12 is the first unknown
// one.
TEST(Machinery, StubRefusesForeignTokenAndHandsUnknownCodesToTheBase) {
    sp<TestShapes> impl = new TestShapes();
    sp<IBinder> stub = stubOf(impl);
    ASSERT_NE(stub, nullptr);

    Parcel data;
    // A real interface, but not one in this object's chain.
    data.writeInterfaceToken(IListener::descriptor);
    Parcel reply;
    EXPECT_EQ(stub->transact(2 /* reset */, data, &reply, 0), BAD_TYPE);
    // The refusal comes before dispatch: the method did not run and nothing was written to the
    // reply.
    EXPECT_EQ(impl->resets, 0);
    EXPECT_EQ(reply.dataSize(), 0u);

    // One past the extension's last method, and a code of no method at all.
    expectUnknownCodes(stub, IShapesExt::descriptor, {12u, 0u, 0x00ffffffu});
    // The base's own transactions are served.
    EXPECT_EQ(transactRaw(stub, kPing, IBase::descriptor), OK);
}

TEST(Machinery, MissingRequiredBufferIsAnsweredWithNullPointer) {
    sp<TestShapes> impl = new TestShapes();
    sp<IBinder> stub = stubOf(impl);
    // A branch claiming two leaves whose element data never came.
    Branch branch;
    // Sets the count to 2 in the record itself, which is all the stub has to go by when the
    // elements are absent.
    branch.leaves.resize(2);
    Parcel data;
    data.writeInterfaceToken(IShapes::descriptor);
    size_t handle = 0;
    // Writes only the outer record by hand; the generated writer would have sent the leaves as
    // well.
    ASSERT_EQ(data.writeBuffer(&branch, sizeof(branch), &handle), OK);
    // Stands where the leaves' data belongs, as an embedded buffer of no address and no length.
    ASSERT_EQ(data.writeEmbeddedBuffer(nullptr, 0, nullptr, handle, 0), OK);
    Parcel reply;
    bool replied = false;
    // OK is the transport's answer. The refusal travels as an exception in the reply, and the
    // reply handler is not called for it.
    EXPECT_EQ(stub->transact(kDescribe, data, &reply, 0, [&](Parcel&) { replied = true; }), OK);
    EXPECT_FALSE(replied);
    Status status;
    // The status is read from the start of the reply, whatever position writing left behind.
    reply.setDataPosition(0);
    ASSERT_EQ(::android::hardware::readFromParcel(&status, reply), OK);
    EXPECT_EQ(status.exceptionCode(), Status::EX_NULL_POINTER);
}

// A vector whose count wraps, where size_t has 32 bits, to the one element sent is refused by the
// generated and template readers as where it cannot wrap, before any element past the first is
// read; the same value with its true count is read.
TEST(Machinery, ReadersRefuseAVectorCountThatWrapsToTheElementsSent) {
    Branch branch = makeBranch(1);
    using Rows = hidl_vec<hidl_vec<uint8_t>>;
    Rows rows = {{1, 2}};
    // A hidl_vec keeps its pointer in the first 8 bytes and its 32-bit count right after. Writing
    // there changes the claimed count without touching the single allocated element.
    auto countOf = [](auto& vec) {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&vec) + 8);
    };
    const struct {
        const char* name;
        uint32_t* count;
        // Chosen so that count times element size wraps to one element in 32 bits: 0x08000001 * 32
        // is 0x100000020, which leaves 32, and 0x10000001 * 16 is 0x100000010, which leaves 16.
        uint32_t wrapping;
        std::function<status_t(Parcel&)> write;
        std::function<status_t(const Parcel&)> read;
    } cases[] = {
        {"leaves of a branch, 32 bytes each", countOf(branch.leaves), 0x08000001,
         [&](Parcel& p) { return ::hidl_machinery::writeBuffered(p, branch); },
         [](const Parcel& p) {
             const Branch* got = nullptr;
             return ::hidl_machinery::readBuffered(p, &got);
         }},
        {"rows of a nested vector, 16 bytes each", countOf(rows), 0x10000001,
         [&](Parcel& p) { return ::hidl_machinery::writeBuffered(p, rows); },
         [](const Parcel& p) {
             const Rows* got = nullptr;
             return ::hidl_machinery::readBuffered(p, &got);
         }},
    };
    for (const auto& c : cases) {
        // The true count runs as well, so a reader that refused everything would fail.
        for (bool wrapping : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (wrapping ? ", wrapping count" : ", true count"));
            Parcel p;
            // Written while the count is still true, so exactly one element is sent in both
            // rounds.
            ASSERT_EQ(c.write(p), OK);
            // The parcel borrows the value, so the count is poked where it lies until it is sent.
            if (wrapping) *c.count = c.wrapping;
            // Flattening takes the value as it lies in memory now, so it has to come after the
            // count is changed and before it is put back.
            FlatParcel flat;
            status_t err = p.flatten(&flat);
            *c.count = 1;
            // Checked only after the count is restored: a failing assertion leaves the test, and
            // the vector must not be destroyed with a false count.
            ASSERT_EQ(err, OK);
            Parcel received;
            ASSERT_EQ(received.setFromFlat(std::move(flat), false), OK);
            // The wrapping count is refused as a bad value, which tells this check apart from a
            // missing buffer.
            EXPECT_EQ(c.read(received), wrapping ? ::android::BAD_VALUE : OK);
        }
    }
}

// A server that answers every call with the given exception.
struct RefusingBinder : ::android::hardware::BHwBinder {
    // The transport result is OK, so a proxy learns of the failure only by reading the status in
    // the reply.
    status_t onTransact(uint32_t, const Parcel&, Parcel* reply, uint32_t,
                        ::android::hardware::TransactCallback cb) override {
        ::android::hardware::writeToParcel(Status::fromExceptionCode(Status::EX_NULL_POINTER),
                                           reply);
        // Calls with callback results read their reply inside this handler; the others read it
        // after transact returns.
        if (cb) cb(*reply);
        return OK;
    }
};

// Covers both ways of reading a reply: label reads it in a handler, level after transact. Neither
// may make up a result from a failed one.
TEST(Machinery, ProxyReturnsTheServersFailureWithoutCallingBack) {
    sp<IShapes> proxy = new BpHwShapes(new RefusingBinder());
    bool called = false;
    Return<void> ret = proxy->label([&](const hidl_string&) { called = true; });
    ASSERT_FALSE(ret.isOk());
    EXPECT_EQ(ret.status().exceptionCode(), Status::EX_NULL_POINTER);
    EXPECT_FALSE(called);
    Return<Level> direct = proxy->level(Level::LOW);
    EXPECT_FALSE(direct.isOk());
    // withDefault gives the fallback instead of a value when the call failed.
    EXPECT_EQ(direct.withDefault(Level::HIGH), Level::HIGH);
}

// A server that records each call and answers it with an exception written into the reply,
// handing the reply to a reply handler only when it is given one.
struct RecordingBinder : ::android::hardware::BHwBinder {
    struct Call {
        uint32_t code;
        uint32_t flags;
        // Whether the proxy passed a reply handler with the call.
        bool handler;
    };
    std::vector<Call> calls;

    status_t onTransact(uint32_t code, const Parcel&, Parcel* reply, uint32_t flags,
                        ::android::hardware::TransactCallback cb) override {
        // Recorded before answering, so the order of the list is the order in which the calls
        // arrived.
        calls.push_back({code, flags, cb != nullptr});
        ::android::hardware::writeToParcel(Status::fromExceptionCode(Status::EX_ILLEGAL_STATE),
                                           reply);
        if (cb) cb(*reply);
        return OK;
    }
};

TEST(Machinery, ProxyGivesAReplyHandlerOnlyToCallsWithCallbackResults) {
    sp<RecordingBinder> server = new RecordingBinder();
    sp<IShapes> proxy = new BpHwShapes(server);
    // Calls without callback results read the status after transact.
    const std::pair<const char*, Return<void>> twoWay[] = {
        {"reset", proxy->reset()},
        {"ping", proxy->ping()},
        {"debug", proxy->debug(hidl_handle(), {})},
        {"label", proxy->label([](const hidl_string&) { ADD_FAILURE() << "label"; })},
        {"interfaceChain", proxy->interfaceChain([](const auto&) { ADD_FAILURE() << "chain"; })},
    };
    // The braced list above runs its calls from left to right, so the server has seen them in the
    // order written. Each one must report the exception, however its reply was read.
    for (const auto& [name, ret] : twoWay) {
        ASSERT_FALSE(ret.isOk()) << name;
        EXPECT_EQ(ret.status().exceptionCode(), Status::EX_ILLEGAL_STATE) << name;
    }
    // A direct result is read after transact, like a call without a result.
    EXPECT_FALSE(proxy->level(Level::LOW).isOk());
    // Oneway calls, the base ones included, go to the server and read nothing.
    EXPECT_TRUE(proxy->setHALInstrumentation().isOk());
    // The server wrote an exception for these two as well; a oneway call still reports success
    // because it does not look at the reply.
    EXPECT_TRUE(proxy->notifySyspropsChanged().isOk());

    // Tuples compare and print as a whole, so one check covers code, flags, handler and order.
    std::vector<std::tuple<uint32_t, uint32_t, bool>> seen;
    for (const auto& c : server->calls) seen.emplace_back(c.code, c.flags, c.handler);
    const uint32_t oneway = IBinder::FLAG_ONEWAY;
    EXPECT_EQ(seen, (std::vector<std::tuple<uint32_t, uint32_t, bool>>{
                        {2 /* reset */, 0, false},
                        {kPing, 0, false},
                        {kDebug, 0, false},
                        {kLabel, 0, true},
                        {kInterfaceChain, 0, true},
                        {3 /* level */, 0, false},
                        {kSetHALInstrumentation, oneway, false},
                        {kNotifySyspropsChanged, oneway, false},
                    }));
}

TEST(Machinery, ACastThatCannotAskTheObjectFailsOnlyWhenAskedToSaySo) {
    // Every call on this object fails, including the question for its interface chain that a cast
    // depends on.
    sp<IBase> remote = new ::android::hidl::base::V1_0::BpHwBase(new RecordingBinder());
    // By default the failure is hidden: the cast succeeds and its result is null, just as for an
    // object of another interface.
    Return<sp<IShapes>> quiet = IShapes::castFrom(remote);
    ASSERT_TRUE(quiet.isOk());
    EXPECT_EQ(static_cast<sp<IShapes>>(quiet), nullptr);
    // With the second argument true the same failure is passed on with its exception.
    Return<sp<IShapes>> loud = IShapes::castFrom(remote, true);
    ASSERT_FALSE(loud.isOk());
    EXPECT_EQ(loud.status().exceptionCode(), Status::EX_ILLEGAL_STATE);
    // A null object casts to null without asking anything.
    Return<sp<IShapes>> none = IShapes::castFrom(sp<IBase>(), true);
    ASSERT_TRUE(none.isOk());
    EXPECT_EQ(static_cast<sp<IShapes>>(none), nullptr);
}

using MachineryDeathTest = ::testing::Test;

// Each mode runs in the child process of a death test, so an abort there leaves this process and
// its objects alone.
TEST_F(MachineryDeathTest, ResultCallbackMustBeCalledExactlyOnce) {
    auto serveLabel = [](LabelMode mode) {
        sp<TestShapes> impl = new TestShapes();
        impl->labelMode = mode;
        sp<IShapes> proxy = loopbackProxy<IShapes>(impl);
        // Asking isOk marks the result as checked, so an abort can come only from the callback
        // rule and not from an ignored failure.
        proxy->label([](const hidl_string&) {}).isOk();
    };
    // The mode type is named because this implementation is steered by LabelMode, not by the
    // default Answer.
    expectAnswersExactlyOnce<LabelMode>(serveLabel,
                                        "vendor.nuvex.hardware.machinerytest@1.0::Shapes", "label");
}

// Calls the stub directly, with no proxy between, so the message can come only from the server
// side.
TEST_F(MachineryDeathTest, TheFatalMessagesGoOutUnderTheStubsLogTag) {
    sp<TestShapes> impl = new TestShapes();
    impl->labelMode = LabelMode::kNever;
    sp<IBinder> stub = stubOf(impl);
    Parcel data;
    data.writeInterfaceToken(IShapes::descriptor);
    Parcel reply;
    // The blanks allowed before the colon leave room for a log format that pads the tag.
    EXPECT_DEATH(stub->transact(kLabel, data, &reply, 0),
                 "vendor\\.nuvex\\.hardware\\.machinerytest@1\\.0::Shapes *: label: _hidl_cb not "
                 "called");
}

// Walks the oneway queue through its states: one call running, the queue full, one call refused,
// then drained after the wrapper's last reference is gone.
TEST(Machinery, PassthroughForwardsAndQueuesOnewayCallsInOrder) {
    sp<TestShapes> impl = new TestShapes();
    sp<IBase> wrapped = ::android::hardware::details::wrapPassthrough<IShapes>(impl);
    sp<IShapes> bs = IShapes::castFrom(wrapped);
    ASSERT_NE(bs, nullptr);
    // The cast must give the wrapper; with the bare object the calls below would skip the queue.
    ASSERT_NE(bs.get(), static_cast<IShapes*>(impl.get()));
    EXPECT_FALSE(bs->isRemote());
    // A two-way call is forwarded on the spot and brings its result back.
    EXPECT_EQ(static_cast<Level>(bs->level(Level::HIGH)), Level::LOW);

    // Hold the first oneway call inside the implementation; 3000 more may wait.
    impl->gate.open = false;
    ASSERT_TRUE(bs->post(0, "held").isOk());
    // Once the first call is inside the implementation it has left the queue, so the 3000 that
    // follow fill it exactly. Without this wait the held call might still take up one of the
    // places.
    impl->gate.waitEntered();
    for (int i = 1; i <= 3000; ++i) ASSERT_TRUE(bs->post(i, "").isOk()) << i;
    // Recording starts only now, so the refused call's section is the only one expected.
    nuvex::trace::TraceRecorder recorder;
    nuvex::trace::setEnabledTags(ATRACE_TAG_HAL);
    Return<void> refused = bs->post(3001, "");
    nuvex::trace::setEnabledTags(0);
    // The refused call ends its section on the caller's thread before it returns.
    EXPECT_TRUE(recorder.balanced());
    // The section is named after IShapesExt although the call goes through IShapes, because the
    // wrapper is made for the interface the object implements.
    EXPECT_EQ(recorder.begun(), (std::vector<std::string>{"HIDL::IShapesExt::post::passthrough"}));
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(refused.status().exceptionCode(), Status::EX_TRANSACTION_FAILED);
    EXPECT_STREQ(refused.status().exceptionMessage(),
                 "Passthrough oneway function queue exceeds maximum size.");
    impl->gate.release();
    // A two-way call made now runs at once on this thread, queue or not.
    EXPECT_TRUE(bs->reset().isOk());
    // Safe to read without the lock: reset ran on this thread and has returned.
    EXPECT_EQ(impl->resets, 1);

    // Both pointers hold the wrapper, so both have to be cleared to let it go.
    wrapped.clear();
    bs.clear();
    // The queued calls still run, in order, after the wrapper is gone.
    for (;;) {
        std::lock_guard<std::mutex> l(impl->lock);
        // The held call and the 3000 queued ones make 3001. The refused value 3001 never reaches
        // the implementation.
        if (impl->posted.size() == 3001) break;
        std::this_thread::yield();
    }
    std::lock_guard<std::mutex> l(impl->lock);
    // Each call posted its own number, so the index equals the value only if the order was kept.
    for (int i = 0; i <= 3000; ++i) ASSERT_EQ(impl->posted[i], i);
}

// Atomic because the queue's thread raises it while the test reads it, and global because the
// registered callback captures nothing.
std::atomic<int> gSyspropReports{0};

TEST(Machinery, PassthroughQueuesNotifySyspropsChangedBehindEarlierOnewayCalls) {
    ::android::add_sysprop_change_callback([] { ++gSyspropReports; }, 0);
    sp<TestShapes> impl = new TestShapes();
    sp<IShapes> bs =
        IShapes::castFrom(::android::hardware::details::wrapPassthrough<IShapes>(impl));
    impl->gate.open = false;
    ASSERT_TRUE(bs->post(1, "held").isOk());
    impl->gate.waitEntered();
    // Taken as the starting point, so only a report made after this moment counts.
    const int before = gSyspropReports;
    EXPECT_TRUE(bs->notifySyspropsChanged().isOk());
    // Not on the caller's thread: it waits behind the held call.
    EXPECT_EQ(gSyspropReports, before);
    // Opening the gate lets the held post finish; only then can the queued notification run and
    // end the loop below.
    impl->gate.release();
    while (gSyspropReports == before) std::this_thread::yield();
}

TEST(Machinery, PassthroughWrapsLocalInterfaceArguments) {
    sp<TestShapes> impl = new TestShapes();
    sp<IShapes> bs =
        IShapes::castFrom(::android::hardware::details::wrapPassthrough<IShapes>(impl));
    sp<TestListener> listener = new TestListener();
    ASSERT_TRUE(static_cast<bool>(bs->setListener(listener)));
    ASSERT_NE(impl->listener, nullptr);
    // The implementation holds a wrapper around the listener, which is local but not the object
    // itself, and calls on it still reach the listener.
    EXPECT_NE(impl->listener.get(), static_cast<IListener*>(listener.get()));
    EXPECT_FALSE(impl->listener->isRemote());
    EXPECT_TRUE(static_cast<bool>(impl->listener->notify("through the wrapper")));
    EXPECT_EQ(listener->texts, (std::vector<std::string>{"through the wrapper"}));

    // A remote object passes unchanged.
    sp<IListener> remote = loopbackProxy<IListener>(listener);
    ASSERT_TRUE(static_cast<bool>(bs->setListener(remote)));
    // The same pointer arrives, so a proxy is not given a wrapper on top.
    EXPECT_EQ(impl->listener.get(), remote.get());
}

TEST(Machinery, TraceSectionsBalanceWithTheHalTagOnAndStayAwayWithItOff) {
    sp<TestShapes> impl = new TestShapes();
    sp<IShapes> proxy = loopbackProxy<IShapes>(impl);
    sp<IShapes> bs =
        IShapes::castFrom(::android::hardware::details::wrapPassthrough<IShapes>(impl));
    // Only two-way calls, so every section has ended by the time the lambda returns.
    auto calls = [&] {
        proxy->label([](const hidl_string&) {}).isOk();
        proxy->level(Level::LOW).isOk();
        proxy->reset().isOk();
        bs->label([](const hidl_string&) {}).isOk();
        bs->level(Level::LOW).isOk();
    };
    {
        nuvex::trace::TraceRecorder recorder;
        nuvex::trace::setEnabledTags(ATRACE_TAG_HAL);
        calls();
        // Switched off before the checks, which also leaves tracing off for the second block.
        nuvex::trace::setEnabledTags(0);
        EXPECT_TRUE(recorder.balanced());
        // Sections are listed as they begin: the client's opens first and the server's falls
        // inside it. A passthrough call has a single section, named after the extension.
        EXPECT_EQ(recorder.begun(), (std::vector<std::string>{
                                        "HIDL::IShapes::label::client",
                                        "HIDL::IShapes::label::server",
                                        "HIDL::IShapes::level::client",
                                        "HIDL::IShapes::level::server",
                                        "HIDL::IShapes::reset::client",
                                        "HIDL::IShapes::reset::server",
                                        "HIDL::IShapesExt::label::passthrough",
                                        "HIDL::IShapesExt::level::passthrough",
                                    }));
    }
    {
        nuvex::trace::TraceRecorder recorder;
        // The same calls with no tag enabled must leave no event at all, not merely balanced ones.
        calls();
        EXPECT_TRUE(recorder.events().empty());
    }
}

TEST(Machinery, ExtensionCarriesItsParentsMethodsAndChain) {
    sp<TestShapes> impl = new TestShapes();
    sp<IShapesExt> ext = loopbackProxy<IShapesExt>(impl);
    ASSERT_NE(ext, nullptr);
    // Parent methods keep their codes; the extension's own follow.
    EXPECT_EQ(static_cast<Code>(ext->extra(Code::BAD)), Code::WORSE);
    EXPECT_TRUE(ext->poke().isOk());
    EXPECT_EQ(impl->pokes, 1);
    // A parent method called through the extension's proxy, answered by the same implementation.
    EXPECT_EQ(static_cast<Level>(ext->level(Level::HIGH)), Level::LOW);

    std::vector<std::string> chain;
    ext->interfaceChain([&](const hidl_vec<hidl_string>& c) {
           for (const auto& s : c) chain.emplace_back(s);
       })
        .isOk();
    EXPECT_EQ(chain,
              (std::vector<std::string>{"vendor.nuvex.hardware.machinerytestext@1.0::IShapesExt",
                                        "vendor.nuvex.hardware.machinerytest@1.0::IShapes",
                                        "android.hidl.base@1.0::IBase"}));
    hidl_vec<hidl_array<uint8_t, 32>> hashes;
    ext->getHashChain([&](const auto& h) { hashes = h; }).isOk();
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_EQ(hashes[0], (hidl_array<uint8_t, 32>()));
    // Hashes follow the order of the chain, so index 1 belongs to IShapes.
    EXPECT_EQ(hashes[1][0], 0x11);

    // A parent proxy of an extension object casts down to an extension proxy.
    sp<IShapes> asParent = loopbackProxy<IShapes>(impl);
    // The proxy's static type says only IShapes; the cast succeeds because the object behind it
    // names the extension in its chain.
    sp<IShapesExt> down = IShapesExt::castFrom(asParent);
    ASSERT_NE(down, nullptr);
    EXPECT_TRUE(down->isRemote());
    // A local object of another interface does not cast.
    sp<IBase> other = new TestListener();
    EXPECT_EQ(static_cast<sp<IShapes>>(IShapes::castFrom(other)), nullptr);
    // A local cast hands back the very object, with no proxy in between.
    EXPECT_EQ(static_cast<sp<IShapesExt>>(IShapesExt::castFrom(sp<IShapes>(impl))).get(),
              impl.get());
}

TEST(Machinery, ProxyDeathRecipientsRunOnceAndUnlinkNewestFirst) {
    struct Recipient : ::android::hardware::hidl_death_recipient {
        std::vector<uint64_t> cookies;
        void serviceDied(uint64_t cookie, const ::android::wp<IBase>&) override {
            cookies.push_back(cookie);
        }
    };
    sp<TestShapes> impl = new TestShapes();
    sp<IShapes> proxy = loopbackProxy<IShapes>(impl);
    sp<Recipient> a = new Recipient();
    sp<Recipient> b = new Recipient();
    // The same recipient is linked twice, and only the cookies tell its two links apart.
    EXPECT_TRUE(static_cast<bool>(proxy->linkToDeath(a, 1)));
    EXPECT_TRUE(static_cast<bool>(proxy->linkToDeath(a, 2)));
    EXPECT_TRUE(static_cast<bool>(proxy->linkToDeath(b, 3)));
    // Removes one link, the newest of this recipient. Cookie 2 goes and cookie 1 stays, as the
    // obituary below shows.
    EXPECT_TRUE(static_cast<bool>(proxy->unlinkToDeath(a)));
    // A recipient that was never linked is not found.
    EXPECT_FALSE(static_cast<bool>(proxy->unlinkToDeath(new Recipient())));

    // Reaches the binder behind the proxy and announces its death, which sets off the links still
    // in place.
    getOrCreateCachedBinder(proxy.get())->remoteBinder()->sendObituary();
    EXPECT_EQ(a->cookies, (std::vector<uint64_t>{1}));
    EXPECT_EQ(b->cookies, (std::vector<uint64_t>{3}));
    Return<void> dead = proxy->reset();
    EXPECT_TRUE(dead.isDeadObject());

    // On the object itself nothing is linked; only null is refused.
    EXPECT_FALSE(static_cast<bool>(impl->linkToDeath(nullptr, 0)));
    EXPECT_TRUE(static_cast<bool>(impl->linkToDeath(a, 0)));
    EXPECT_TRUE(static_cast<bool>(impl->unlinkToDeath(a)));
}

// A server binder that records the death links asked of it.
struct LinkingBinder : ::android::hardware::BHwBinder {
    // What the next link request is told; the request is recorded either way.
    status_t linkAnswer = OK;
    // Weak, so the record does not keep the proxy's link objects alive and can show when they are
    // gone.
    std::vector<::android::wp<DeathRecipient>> linked;
    int unlinks = 0;

    status_t linkToDeath(const sp<DeathRecipient>& recipient, void*, uint32_t) override {
        linked.push_back(recipient);
        return linkAnswer;
    }
    status_t unlinkToDeath(const ::android::wp<DeathRecipient>&, void*, uint32_t,
                           ::android::wp<DeathRecipient>*) override {
        ++unlinks;
        return OK;
    }
};

TEST(Machinery, ProxyKeepsAFailedLinkAndLetsGoOfLinksWithoutUnlinkingWhenReleased) {
    struct Recipient : ::android::hardware::hidl_death_recipient {
        void serviceDied(uint64_t, const ::android::wp<IBase>&) override {}
    };
    sp<LinkingBinder> server = new LinkingBinder();
    sp<IShapes> proxy = new BpHwShapes(server);
    sp<Recipient> a = new Recipient();
    // Makes the server turn the first link down, which the proxy must report as false.
    server->linkAnswer = ::android::INVALID_OPERATION;
    EXPECT_FALSE(static_cast<bool>(proxy->linkToDeath(a, 1)));
    server->linkAnswer = OK;
    // The refused link is still on record: unlinking finds it once.
    EXPECT_TRUE(static_cast<bool>(proxy->unlinkToDeath(a)));
    // The record was used up by the first unlink, so the second finds nothing and the server is
    // not asked again.
    EXPECT_FALSE(static_cast<bool>(proxy->unlinkToDeath(a)));
    EXPECT_EQ(server->unlinks, 1);

    EXPECT_TRUE(static_cast<bool>(proxy->linkToDeath(a, 2)));
    EXPECT_TRUE(static_cast<bool>(proxy->linkToDeath(new Recipient(), 3)));
    // Drops the last reference to the proxy while two links are still in place.
    proxy.clear();
    // Still the one unlink from before: releasing the proxy sends none of its own.
    EXPECT_EQ(server->unlinks, 1);
    // These are the proxy's own link objects, not the recipients; the test still holds `a`, yet
    // none of the links can be promoted.
    for (const auto& link : server->linked) EXPECT_EQ(link.promote(), nullptr);
}

TEST(Machinery, BaseOperationsCrossTheLoopbackAndTheStubAnswersItsOwn) {
    sp<TestShapes> impl = new TestShapes();
    sp<IShapes> proxy = loopbackProxy<IShapes>(impl);
    EXPECT_TRUE(proxy->ping().isOk());
    std::string descriptor;
    EXPECT_TRUE(proxy->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
    // Asked through an IShapes proxy, the object still names its most derived interface.
    EXPECT_EQ(descriptor, IShapesExt::descriptor);
    // Not a debuggable build: no pid, no address.
    ::android::hidl::base::V1_0::DebugInfo info{};
    EXPECT_TRUE(proxy->getDebugInfo([&](const auto& i) { info = i; }).isOk());
    EXPECT_EQ(info.pid, -1);
    EXPECT_EQ(info.ptr, 0u);
    using Arch = ::android::hidl::base::V1_0::DebugInfo::Architecture;
    EXPECT_EQ(info.arch, sizeof(void*) == 8 ? Arch::IS_64BIT : Arch::IS_32BIT);
    EXPECT_TRUE(proxy->setHALInstrumentation().isOk());
    EXPECT_TRUE(proxy->debug(hidl_handle(), {"--help"}).isOk());
}

// The slot of the table of virtual functions that a pointer to a virtual member function names:
// the pointer holds one more than the slot's byte offset.
template <typename Member>
size_t slotOf(Member member) {
    // Holds where a member pointer is two words, the function part first. The reading below is
    // valid only for virtual functions, whose first word is an offset and not an address.
    static_assert(sizeof(member) == 2 * sizeof(ptrdiff_t), "pointer and adjustment");
    ptrdiff_t words[2];
    memcpy(words, &member, sizeof(words));
    // With 8-byte pointers slot 13 lies at byte 104 and is stored as 105, so (105 - 1) / 8 gives
    // 13.
    return static_cast<size_t>(words[0] - 1) / sizeof(void*);
}

TEST(Machinery, InterfaceSlotsHoldTheBaseOperationsTheDestructorsThenTheMethods) {
    const std::vector<size_t> base = {
        slotOf(&IBase::isRemote),     slotOf(&IBase::interfaceChain),
        slotOf(&IBase::debug),        slotOf(&IBase::interfaceDescriptor),
        slotOf(&IBase::getHashChain), slotOf(&IBase::setHALInstrumentation),
        slotOf(&IBase::linkToDeath),  slotOf(&IBase::ping),
        slotOf(&IBase::getDebugInfo), slotOf(&IBase::notifySyspropsChanged),
        slotOf(&IBase::unlinkToDeath)};
    // Callers built separately reach these functions by slot number, so a reordered declaration
    // breaks them even though everything compiles.
    EXPECT_EQ(base, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Slots 11 and 12 hold the two destructors.
    EXPECT_EQ(slotOf(&IShapes::post), 13u);
    // The nine methods of IShapes fill slots 13 to 21, and the extension's own begin right after
    // them.
    EXPECT_EQ(slotOf(&IShapes::mixed), 21u);
    EXPECT_EQ(slotOf(&IShapesExt::extra), 22u);
}

TEST(Machinery, OneStubPerObjectUntilItGoesAway) {
    sp<TestShapes> impl = new TestShapes();
    sp<IBinder> first = stubOf(impl);
    EXPECT_EQ(stubOf(impl), first);
    EXPECT_TRUE(first->checkSubclass(IBase::descriptor));
    // Gives up the only strong reference. The map holds just a weak one, so the stub goes away
    // while the object lives on.
    first.clear();
    EXPECT_EQ(::android::hardware::details::gBnMap.get(impl.get(), nullptr).promote(), nullptr);
    // An object whose stub is gone can be given a new one.
    sp<IBinder> second = stubOf(impl);
    ASSERT_NE(second, nullptr);
}

TEST(Machinery, AStubGoingAwayLeavesTheRecordOfANewerStub) {
    using ::android::hardware::details::gBnMap;
    sp<TestShapes> impl = new TestShapes();
    // The map is keyed by the object's IBase address, so the pointer is converted once and used
    // for every lookup.
    const IBase* key = impl.get();
    sp<IBinder> first = stubOf(impl);
    sp<IBinder> newer = new BnHwShapes(impl);
    // Replaces the record of the first stub while that stub is still alive, so its later
    // destruction meets an entry that is not its own.
    gBnMap.set(key, ::android::wp<::android::hardware::BHwBinder>(newer->localBinder()));
    first.clear();
    // Had the first stub erased by key alone, the newer one would be lost here.
    EXPECT_EQ(gBnMap.get(key, nullptr).promote(), newer);
    newer.clear();
    // Nothing is left to erase, because the newer stub removed its own record when it went.
    EXPECT_EQ(gBnMap.erase(key), 0u);
}

}  // namespace
}  // namespace machinerytest
