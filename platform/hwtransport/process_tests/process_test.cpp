// HIDL services as real processes on a simulated device: the service manager and a service
// program of the machinery's test package run as programs of their own on a temporary device
// root; this process is their client through the runtime's proxies.

#include <device/test_root.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hwbinder/Parcel.h>
#include <hwtransport/ServiceManager.h>
#include <hwtransport/testing/Processes.h>
#include <sys/mman.h>
#include <vendor/nuvex/hardware/machinerytest/1.0/IListener.h>
#include <vendor/nuvex/hardware/machinerytestext/1.0/IShapesExt.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../tests/raw_peer.h"

namespace {

using namespace hwtransport_testing;
using ::android::BAD_TYPE;
using ::android::BAD_VALUE;
using ::android::DEAD_OBJECT;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::UNKNOWN_TRANSACTION;
using ::android::wp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;
using ::android::hidl::manager::V1_0::IServiceNotification;
using namespace ::vendor::nuvex::hardware::machinerytest::V1_0;
using ::vendor::nuvex::hardware::machinerytestext::V1_0::IShapesExt;

// The first word of the argument lists given to spawn(). What follows picks the mode in the
// program's main(): an instance name to serve, or --block-in and an instance to block in as a
// client.
constexpr const char* kTestService = "hidl_test_service";

device::TestRoot* gRoot = nullptr;

// One device root for the whole run, repeated rounds included: this process keeps the endpoint
// it made under the first one.
class RootEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // gtest may set the environment up again in each repeated round; the check keeps the first
        // root instead of replacing it.
        if (!mRoot) mRoot = std::make_unique<device::TestRoot>(true);
        gRoot = mRoot.get();
    }

  private:
    std::unique_ptr<device::TestRoot> mRoot;
};
// Registered while statics are initialised, before the tests run. gtest owns the environment and
// deletes it; the pointer here exists so that the call is made.
const auto* gRootEnv = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// Gives each test a service manager of its own and ends the programs it started. A test gets a
// program through start() or startShapes(), waits until the manager lists it, and may end it early
// with stop(); TearDown ends what is left, the programs before the manager.
class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mManager = startManager();
        // A fatal failure here skips the test's body but not TearDown, which therefore checks
        // mManager again before it ends the manager.
        ASSERT_GT(mManager, 0);
    }
    void TearDown() override {
        for (pid_t pid : mPrograms) killAndReap(pid);
        if (mManager > 0) killAndReap(mManager);
    }

    // Starts a program that TearDown will end. A failed start is recorded but does not end the
    // test: the caller gets the bad pid back, and it is not kept in mPrograms.
    pid_t start(const std::vector<std::string>& args) {
        pid_t pid = spawn(args);
        EXPECT_GT(pid, 0) << args[0];
        if (pid > 0) mPrograms.push_back(pid);
        return pid;
    }
    // Ends a program this test started and answers its wait status.
    int stop(pid_t pid, int sig = SIGKILL) {
        // Forgotten before it is reaped, since the system may give the pid to another process
        // afterwards and TearDown would end that one. For a pid that is not in the list, such as
        // the manager's, nothing is erased and the caller has to reset its own copy.
        mPrograms.erase(std::remove(mPrograms.begin(), mPrograms.end(), pid), mPrograms.end());
        return killAndReap(pid, sig);
    }

    // The service once the program registered it.
    template <typename I>
    sp<I> serviceOf(pid_t pid, const std::string& instance) {
        // The pid is part of the condition, so an entry of another process under the same name
        // does not count. Once it is listed, tryGetService() need not wait for a registration; if
        // the wait runs out, the result is null and callers must check it.
        bool found = eventually([&] { return listed(I::descriptor, instance, pid); });
        EXPECT_TRUE(found) << I::descriptor << "/" << instance;
        return found ? I::tryGetService(instance) : nullptr;
    }

    sp<IShapesExt> startShapes(const std::string& instance, pid_t* pidOut = nullptr) {
        pid_t pid = start({kTestService, instance});
        // Stored before the wait, so the caller has the pid even when the service does not appear.
        if (pidOut) *pidOut = pid;
        return serviceOf<IShapesExt>(pid, instance);
    }

    // -1 stands for no manager. A test that ends the manager itself must set this back.
    pid_t mManager = -1;
    std::vector<pid_t> mPrograms;
};

// Asks the service for its state in a two-way call. The callback has run by the time label()
// returns, so capturing text by reference is sound; a failed call gives a text that the service's
// own labels do not contain.
std::string labelOf(const sp<IShapesExt>& shapes) {
    std::string text;
    if (!shapes->label([&](const hidl_string& s) { text = s; }).isOk()) return "<failed>";
    return text;
}

// Asks again until the part shows up, because what it reports, such as a dropped reference or a
// call entering reset(), changes on the service's side without this thread being told.
bool labelHas(const sp<IShapesExt>& shapes, const std::string& part) {
    return eventually([&] { return labelOf(shapes).find(part) != std::string::npos; });
}

// Keeps the texts it is notified of. The calls may come in on another thread than the test's,
// hence the lock; the true it returns is what the service's setListener() passes back.
struct RecordingListener : IListener {
    std::mutex lock;
    std::vector<std::string> texts;
    Return<void> onEvent(int32_t) override { return Void(); }
    Return<bool> notify(const hidl_string& text) override {
        std::lock_guard<std::mutex> l(lock);
        texts.emplace_back(text);
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Registration and malformed requests

TEST_F(DeviceTest, AServiceWhoseRegistrationFailsExitsWithAFailure) {
    // The manager dies without a word: its endpoint stays, and nobody answers there.
    ASSERT_GT(stop(mManager), 0);
    mManager = -1;
    ASSERT_TRUE(hwtransport::managerPresent());
    // Started with spawn() and not start(), because the test reaps this program itself and
    // TearDown must not do so again.
    pid_t pid = spawn({kTestService, "default"});
    ASSERT_GT(pid, 0);
    int status = reap(pid);
    // The program has to end by itself and not by a signal. Its serve() returns 2 when a
    // registration is not OK, and main() hands that on as the exit status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
}

// Spoils a request that the proxy would send, on its way through the transport.
hwtransport::Payload payloadOf(const Parcel& parcel) {
    ::android::hardware::FlatParcel flat;
    EXPECT_EQ(parcel.flatten(&flat), OK);
    hwtransport::Payload p;
    // flat ends with this function, so its tables are moved into the payload, where the cases
    // below can change single bytes and buffer entries.
    p.moveTablesFrom(flat);
    return p;
}

TEST_F(DeviceTest, MalformedRequestsGetAnErrorAndTheServiceKeepsServing) {
    pid_t pid;
    sp<IShapesExt> shapes = startShapes("default", &pid);
    ASSERT_NE(shapes, nullptr);
    // The service's listener, registered beside it, takes a string in a two-way call.
    hwtransport::Binder service;
    // The program registers the listener after the shapes service, so finding the latter does not
    // mean the former is there yet. OK alone is not enough either: the answer must carry a remote
    // object.
    ASSERT_TRUE(eventually([&] {
        return hwtransport::getService(IListener::descriptor, "default", false, &service) == OK &&
               service.remote;
    }));

    constexpr uint32_t kNotify = 2;
    // Builds the request for notify("flow"): the interface token, the string's header as one
    // buffer, and its characters as a second buffer whose parent is the first, at offset 0 where
    // the header keeps its pointer. A fresh one is built per case because spoiling changes it.
    auto request = [](const char* token) {
        Parcel p;
        p.writeInterfaceToken(token);
        hidl_string name("flow");
        size_t handle = 0;
        p.writeBuffer(&name, sizeof(name), &handle);
        ::android::hardware::writeEmbeddedToParcel(name, &p, handle, 0);
        return payloadOf(p);
    };
    // The string's characters: the second buffer, after the 16-byte header.
    constexpr size_t kChars = 16;
    struct Case {
        const char* name;
        const char* token;
        uint32_t code;
        std::function<void(hwtransport::Payload&)> spoil;
        status_t expected;
    };
    // "flow" and its terminator take bytes 16 to 20 of the buffer data, so kChars + 4 = 20 is the
    // terminator. Byte 8 is the low byte of the length in the header: 4 becomes 100 with 5 bytes
    // behind it. The well formed case comes first and shows that the request and code are right,
    // so the later errors come from the spoiling.
    const Case cases[] = {
        {"well formed", IListener::descriptor, kNotify, [](auto&) {}, OK},
        {"another interface's token", IShapes::descriptor, kNotify, [](auto&) {}, BAD_TYPE},
        {"string without its terminator", IListener::descriptor, kNotify,
         [](auto& p) { p.bufferData[kChars + 4] = 'x'; }, BAD_VALUE},
        {"string length beyond its characters", IListener::descriptor, kNotify,
         [](auto& p) { p.bufferData[8] = 100; }, BAD_VALUE},
        {"characters at a slot that is no pointer", IListener::descriptor, kNotify,
         [](auto& p) { p.buffers[1].parentOffset = 4; }, BAD_VALUE},
        {"characters without a parent", IListener::descriptor, kNotify,
         [](auto& p) {
             // With no flags the second buffer stands on its own, and nothing in the request fills
             // the pointer in the string's header.
             p.buffers[1].flags = 0;
             p.buffers[1].parentOffset = 0;
         },
         BAD_VALUE},
        {"no such method", IListener::descriptor, 999, [](auto&) {}, UNKNOWN_TRANSACTION},
    };
    for (const Case& c : cases) {
        hwtransport::Payload data = request(c.token);
        c.spoil(data);
        hwtransport::Payload reply;
        EXPECT_EQ(service.remote->transact(c.code, data, &reply), c.expected) << c.name;
    }

    // Peers that break the stream, or stop in the middle of a message and go away, lose their
    // own connection only.
    const hwtransport::Address endpoint = raw::endpointOf(pid);
    {
        raw::RawPeer peer(endpoint);
        ASSERT_TRUE(peer.connected);
        // The first four bytes read as 0x5a5a5a5a, which is not kMagic, so the very first header
        // is refused.
        ASSERT_TRUE(peer.sendAll(std::vector<uint8_t>(64, 0x5a), -1));
        char byte;
        // 0 is the end of the stream and a negative result an error such as a reset; a byte
        // received would mean that the service answered the garbage.
        EXPECT_LE(recv(peer.fd, &byte, 1, 0), 0);
    }
    {
        raw::RawPeer peer(endpoint, 12346);
        ASSERT_TRUE(peer.connected);
        raw::PayloadSpec spec;
        spec.data.assign(40, 1);
        std::vector<uint8_t> msg = raw::message(
            hwtransport::wire::kTransaction, 1, 0,
            raw::transactionBody(service.remote->objectId(), kNotify, 0, {}, raw::payload(spec)));
        // The body holds at least the 40 data bytes, so half the message still contains the whole
        // 32-byte header. The service thus learns a body length that the bytes to come will not
        // reach.
        msg.resize(msg.size() / 2);
        ASSERT_TRUE(peer.sendAll(msg, -1));
    }
    EXPECT_NE(labelOf(shapes), "<failed>");
    hwtransport::Payload ok = request(IListener::descriptor), reply;
    EXPECT_EQ(service.remote->transact(kNotify, ok, &reply), OK);
}

// ---------------------------------------------------------------------------------------------
// Lookup, objects and values between processes

TEST_F(DeviceTest, LookupsFindServicesOfOtherProcessesAndOfThisOne) {
    // This package has no passthrough implementation: nothing registered gives null.
    EXPECT_EQ(IShapesExt::tryGetService("late"), nullptr);

    // Notes what the manager reports. Calls may arrive on another thread, so both methods take the
    // lock; " (present)" marks a service that was registered before the listener asked.
    struct Notification : IServiceNotification {
        std::mutex lock;
        std::vector<std::string> seen;
        Return<void> onRegistration(const hidl_string& fqName, const hidl_string& name,
                                    bool preexisting) override {
            std::lock_guard<std::mutex> l(lock);
            seen.push_back(std::string(fqName) + "/" + std::string(name) +
                           (preexisting ? " (present)" : ""));
            return Void();
        }
        size_t count() {
            std::lock_guard<std::mutex> l(lock);
            return seen.size();
        }
    };
    sp<Notification> heard = new Notification();
    ASSERT_TRUE(IShapesExt::registerForNotifications("late", heard));

    // getService waits for a registration still to come.
    auto lookup = std::async(std::launch::async, [] { return IShapesExt::getService("late"); });
    pid_t pid = start({kTestService, "late"});
    sp<IShapesExt> found = lookup.get();
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->isRemote());
    // The service swaps the two levels, so HIGH for LOW shows that its code ran and the argument
    // was not just echoed.
    EXPECT_EQ(static_cast<Level>(found->level(Level::LOW)), Level::HIGH);
    // The notification and the answer to getService() come by separate ways, so it may arrive
    // after the lookup has ended.
    ASSERT_TRUE(eventually([&] { return heard->count() == 1; }));
    EXPECT_EQ(heard->seen[0], std::string(IShapesExt::descriptor) + "/late");

    // Registered under its parent's descriptor too; the manager lists the serving pid.
    sp<IShapes> parent = IShapes::tryGetService("late");
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->isRemote());
    EXPECT_NE(serviceOf<IShapes>(pid, "late"), nullptr);

    // A service of this process is found as the object itself.
    sp<RecordingListener> mine = new RecordingListener();
    ASSERT_EQ(mine->registerAsService("mine"), OK);
    EXPECT_EQ(IListener::getService("mine").get(), static_cast<IListener*>(mine.get()));
    EXPECT_NE(serviceOf<IListener>(getpid(), "mine"), nullptr);
}

TEST_F(DeviceTest, ObjectsAndValuesCrossBothWays) {
    sp<IShapesExt> shapes = startShapes("objects");
    ASSERT_NE(shapes, nullptr);

    Branch branch;
    Leaf first;
    first.name = "first";
    first.bytes = hidl_vec<uint8_t>{1, 2, 3};
    // One filled leaf and one left at its defaults, so that empty strings and vectors nested in a
    // vector are carried too.
    branch.leaves = hidl_vec<Leaf>{first, Leaf()};
    branch.digest[31] = 9;
    branch.level = Level::HIGH;
    hidl_array<uint8_t, 6> address;
    for (size_t i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(i + 1);
    // Counts the callback's runs; without it, the checks inside would pass unnoticed if the
    // callback were not called.
    int calls = 0;
    ASSERT_TRUE(shapes
                    ->describe(branch, address,
                               [&](const Branch& echoed, uint32_t count) {
                                   ++calls;
                                   EXPECT_EQ(count, 2u);
                                   ASSERT_EQ(echoed.leaves.size(), 2u);
                                   EXPECT_EQ(std::string(echoed.leaves[0].name), "first");
                                   EXPECT_EQ(echoed.leaves[0].bytes, (hidl_vec<uint8_t>{1, 2, 3}));
                                   EXPECT_EQ(std::string(echoed.leaves[1].name), "");
                                   // The service puts address[5] here. The address is 1 to 6, so 6
                                   // shows that the array arrived up to its last element, while
                                   // digest[31] shows the same for the digest.
                                   EXPECT_EQ(echoed.digest[0], 6);
                                   EXPECT_EQ(echoed.digest[31], 9);
                                   EXPECT_EQ(echoed.level, Level::HIGH);
                               })
                    .isOk());
    EXPECT_EQ(calls, 1);

    // An object of the service is a proxy here, and lives there while this process holds it.
    sp<IListener> theirs;
    ASSERT_TRUE(shapes->getListener([&](const sp<IListener>& l) { theirs = l; }).isOk());
    ASSERT_NE(theirs, nullptr);
    EXPECT_TRUE(theirs->isRemote());
    EXPECT_TRUE(static_cast<bool>(theirs->notify("hello")));
    // No listener was set yet, so getListener() made a new counted object. The space after the
    // number keeps "live=1" from matching "live=10".
    EXPECT_TRUE(labelHas(shapes, "live=1 "));
    // Drops the last reference held here. The service hears of it by a message of its own, which
    // is why the next check polls.
    theirs.clear();
    EXPECT_TRUE(labelHas(shapes, "live=0 "));

    // An object of this process is called back while this thread waits for the call that
    // carries it, and comes back as itself.
    sp<RecordingListener> mine = new RecordingListener();
    Return<bool> accepted = shapes->setListener(mine);
    ASSERT_TRUE(accepted.isOk());
    EXPECT_TRUE(static_cast<bool>(accepted));
    // Read without the lock: the service waits for notify() to return before it answers
    // setListener(), so the call back is over by now.
    EXPECT_EQ(mine->texts, std::vector<std::string>{"listening"});
    sp<IListener> back;
    ASSERT_TRUE(shapes->getListener([&](const sp<IListener>& l) { back = l; }).isOk());
    EXPECT_EQ(back.get(), static_cast<IListener*>(mine.get()));
}

TEST_F(DeviceTest, NativeHandleDescriptorsArriveUsable) {
    sp<IShapesExt> shapes = startShapes("handles");
    ASSERT_NE(shapes, nullptr);
    int first = memfd_create("first", MFD_CLOEXEC);
    int second = memfd_create("second", MFD_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(write(first, "12345", 5), 5);
    ASSERT_EQ(write(second, "abc", 3), 3);
    // One descriptor and two integers; in data the descriptors come first, so data[0] is the memfd
    // and data[1] and data[2] the integers. The service counts integers and does not look at their
    // values.
    native_handle_t* outer = native_handle_create(1, 2);
    outer->data[0] = first;
    outer->data[1] = 7;
    outer->data[2] = 8;
    native_handle_t* inner = native_handle_create(1, 0);
    inner->data[0] = second;
    Buffer buffer;
    buffer.h = hidl_handle(inner);
    buffer.stamp = 1;
    // The service reads through the descriptors it received: 5 + 3 bytes, and 2 integers.
    Return<int32_t> total = shapes->sendHandle(hidl_handle(outer), buffer);
    ASSERT_TRUE(total.isOk());
    // The service returns bytes * 100 + integers, here (5 + 3) * 100 + (2 + 0) = 802. It reads
    // with pread() from offset 0, so the file positions left at the end by the writes above do not
    // matter.
    EXPECT_EQ(static_cast<int32_t>(total), 8 * 100 + 2);
    // The sender's descriptors stay its own.
    EXPECT_GE(fcntl(first, F_GETFD), 0);
    EXPECT_GE(fcntl(second, F_GETFD), 0);
    // Frees the handle structures but closes no descriptors, so the memfds are closed separately
    // below.
    native_handle_delete(outer);
    native_handle_delete(inner);
    close(first);
    close(second);
}

TEST_F(DeviceTest, OnewayCallsToOneObjectRunInOrder) {
    sp<IShapesExt> shapes = startShapes("oneway");
    ASSERT_NE(shapes, nullptr);
    std::string expected = "posted=";
    for (int32_t i = 0; i < 300; ++i) {
        ASSERT_TRUE(shapes->post(i, "n").isOk());
        expected += (i ? "," : "") + std::to_string(i);
    }
    // A oneway call returns before the service has run it, so the label is polled. Its tail must
    // be "posted=0,1,2" and so on up to 299: a value lost, doubled or out of order would break the
    // match.
    ASSERT_TRUE(eventually([&] {
        std::string label = labelOf(shapes);
        // The size is checked first because the subtraction in the comparison would wrap around
        // for a shorter label.
        return label.size() >= expected.size() &&
               label.compare(label.size() - expected.size(), expected.size(), expected) == 0;
    })) << labelOf(shapes);
}

// ---------------------------------------------------------------------------------------------
// Deaths

struct Recipient : hidl_death_recipient {
    std::mutex lock;
    // A list and not a flag, so that a second notice for the same death would show.
    std::vector<uint64_t> cookies;
    // Weak, so that the recipient does not keep the proxy alive.
    wp<IBase> who;
    void serviceDied(uint64_t cookie, const wp<IBase>& w) override {
        std::lock_guard<std::mutex> l(lock);
        cookies.push_back(cookie);
        who = w;
    }
    std::vector<uint64_t> seen() {
        std::lock_guard<std::mutex> l(lock);
        return cookies;
    }
};

TEST_F(DeviceTest, AServiceKilledWhileAClientWaitsFailsTheCallAndTellsTheRecipient) {
    pid_t pid;
    sp<IShapesExt> shapes = startShapes("doomed", &pid);
    ASSERT_NE(shapes, nullptr);
    sp<Recipient> recipient = new Recipient();
    ASSERT_TRUE(static_cast<bool>(shapes->linkToDeath(recipient, 42)));

    // reset() returns when somebody calls poke(), and nobody does here, so the death of the
    // service is what can end this call.
    auto blocked = std::async(std::launch::async, [&] {
        Return<void> ret = shapes->reset();
        return ret.isDeadObject();
    });
    // Makes sure the call is inside the service before the kill; otherwise it might fail on its
    // way there. The label can still be read because the service runs four threads by default and
    // the blocked call holds one.
    ASSERT_TRUE(labelHas(shapes, "blocked=1"));
    stop(pid);
    EXPECT_TRUE(blocked.get());
    // The recipient is told apart from the failing call, possibly later, so its notice is waited
    // for.
    ASSERT_TRUE(eventually([&] { return !recipient->seen().empty(); }));
    EXPECT_EQ(recipient->seen(), std::vector<uint64_t>{42});
    EXPECT_EQ(recipient->who.promote().get(), static_cast<IBase*>(shapes.get()));
    // Later calls fail at once.
    EXPECT_TRUE(shapes->ping().isDeadObject());
    EXPECT_TRUE(shapes->post(1, "late").isDeadObject());
}

TEST_F(DeviceTest, AClientDyingMidCallLeavesTheServiceServingOthers) {
    sp<IShapesExt> shapes = startShapes("busy");
    ASSERT_NE(shapes, nullptr);
    // The same program as a client: it looks the service up and calls reset(), which leaves it
    // waiting there until it is killed.
    pid_t client = start({kTestService, "--block-in", "busy"});
    ASSERT_TRUE(labelHas(shapes, "blocked=1"));
    stop(client);
    // The call the client left behind ends; its reply goes nowhere.
    ASSERT_TRUE(shapes->poke().isOk());
    // Polled because the thread in reset() may wake and lower the count only after poke() has
    // returned.
    EXPECT_TRUE(labelHas(shapes, "blocked=0"));
    EXPECT_EQ(static_cast<Level>(shapes->level(Level::HIGH)), Level::LOW);
}

}  // namespace
