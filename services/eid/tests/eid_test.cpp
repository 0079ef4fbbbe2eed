// The eID implementation against the simulated secure world and an in-process eSE power
// manager: what each method sends, what it answers, eSE power around each command, and the
// reopening of a dead application.

#include <device/test_root.h>
#include <esepowermanager/EsePowerManager.h>
#include <gptee/simulation.h>
#include <gtest/gtest.h>
#include <hidl/Status.h>
#include <log/log_capture.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "EidDevice.h"
#include "TA_API.h"

namespace {

using namespace vendor::nuvex::hardware::eid::V1_0;
using namespace vendor::nuvex::hardware::eid::V1_0::implementation;
using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hidl::base::V1_0::IBase;
using ::vendor::qti::esepowermanager::V1_0::IEsePowerManager;
using ::vendor::qti::esepowermanager::V1_0::implementation::EsePowerManager;
using ::vendor::qti::esepowermanager::V1_0::implementation::kEventsPath;
using ::vendor::qti::esepowermanager::V1_0::implementation::kRefusePath;
using ::vendor::qti::esepowermanager::V1_0::implementation::kStatePath;

using Bytes = std::vector<uint8_t>;

// Takes the characters without a terminating zero, so bytes("abc") holds 3 bytes and a zero has to
// be added explicitly.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The left side is a copy, so a chain such as bytes("write:") + in leaves both operands as they
// were for later cases.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The power manager of this process: the simulated device's, or one whose calls fail in
// transport as a dead manager's would.
struct TestPowerManager : EsePowerManager {
    // The manager is shared by all tests of the process, so a value set here outlives the test;
    // SetUp clears it again.
    bool broken = false;
    Return<int32_t> powerOn(const sp<IBase>& token) override {
        return broken ? dead() : EsePowerManager::powerOn(token);
    }
    Return<int32_t> powerOff() override { return broken ? dead() : EsePowerManager::powerOff(); }
    Return<int32_t> getState() override { return broken ? dead() : EsePowerManager::getState(); }
    static Return<int32_t> dead() { return Status::fromStatusT(::android::DEAD_OBJECT); }
};

// Creates and registers the manager on the first call and returns the same object afterwards. The
// strong pointer lives on the heap and is not deleted, so the manager outlasts every test.
TestPowerManager& powerManager() {
    static sp<TestPowerManager>* pm = [] {
        auto* p = new sp<TestPowerManager>(new TestPowerManager());
        EXPECT_EQ((*p)->registerAsService("default"), ::android::OK);
        return p;
    }();
    return **pm;
}

// The status starts as SUCCESS, so a callback that never ran is noticed through calls being 0, not
// through the status.
struct Answer {
    int calls = 0;
    Bytes bytes;
    EidStatus status = EidStatus::SUCCESS;
};

class EidTest : public ::testing::Test {
protected:
    // TA_API::instance is shared by the whole process and may hold the previous test's session. It
    // is closed before the simulation is reset, so that each test starts without an open session.
    void SetUp() override {
        powerManager().broken = false;
        TA_API::instance.close();
        gptee::sim::reset();
    }
    void TearDown() override {
        // Whatever a test did, the client broke no rule of the TEE client and left no memory.
        EXPECT_EQ(gptee::sim::misuses(), std::vector<std::string>{});
        // Shared memory is counted before the close, while a session may still be open: each
        // command has to release its own memory and may not leave that to the closing of the
        // session.
        EXPECT_EQ(gptee::sim::live().sharedMemories, 0u);
        TA_API::instance.close();
        // Contexts and sessions are counted only after the close, because a session normally stays
        // open between commands.
        EXPECT_EQ(gptee::sim::live().contexts, 0u);
        EXPECT_EQ(gptee::sim::live().sessions, 0u);
    }

    // Runs one byte method and copies its answer inside the callback, since the vector may point
    // at memory that is valid only during the call. The lambda writes to a local, so it has to run
    // before the method returns, and exactly once.
    template <typename Call>
    Answer call(const Call& c) {
        Answer a;
        Return<void> ret = c([&](const hidl_vec<uint8_t>& b, EidStatus s) {
            ++a.calls;
            a.bytes.assign(b.begin(), b.end());
            a.status = s;
        });
        EXPECT_TRUE(ret.isOk());
        EXPECT_EQ(a.calls, 1);
        return a;
    }
    // snap through the device: its answer, or empty bytes with status 1.
    Answer snap() {
        return call([&](auto cb) { return eid->snap(cb); });
    }
    // The power manager's record of its calls, one line per call with the method name and a
    // number, in the order they were made.
    std::string events() { return root.read(kEventsPath); }

    // Declared before the device so that it is built first and destroyed last; the device then
    // lives wholly within the test root.
    device::TestRoot root;
    sp<EidDevice> eid = new EidDevice();
};

using Cb = std::function<void(const hidl_vec<uint8_t>&, EidStatus)>;

// Runs a table through one check: command number, parameter types, input bytes, value, output size
// and answer. A new byte method needs just a new row.
TEST_F(EidTest, EachByteMethodSendsItsCommandAndAnswersTheApplicationsBytes) {
    // The zero in the middle would cut the data short if any step treated it as a string, and 0xff
    // would show a sign mistake.
    const Bytes in = bytes("abc") + Bytes{0, 0xff};
    // The two sizes sit on either side of the change in encrypt's output size. Up to 1024 bytes it
    // offers the input plus 1024, so 5 gives 1029 and 1024 gives 2048; above that it offers twice
    // the input, so 1025 gives 2050.
    const Bytes big(1025, 0x5a);
    const Bytes edge(1024, 0x0f);
    // The expected finish input: 8 bytes of handle, 4 bytes of value and 4 bytes that must be
    // zero. The negative handle fills its upper bytes with 0xff, so a handle narrowed to 32 bits
    // without its sign would differ.
    Bytes finishIn(16, 0);
    int64_t handle = -2;
    int32_t value = 0x01020304;
    memcpy(finishIn.data(), &handle, 8);
    memcpy(finishIn.data() + 8, &value, 4);
    // Repeats the simulated encryption: every byte is XORed with the low byte of the key and
    // "enc:" is put in front. A key of -1 is therefore 0xff here, while the value sent is
    // 0xffffffff.
    auto sealed = [](Bytes b, uint8_t key) {
        for (uint8_t& x : b) x ^= key;
        return bytes("enc:") + b;
    };
    struct Case {
        const char* name;
        std::function<Return<void>(const Cb&)> call;
        uint32_t command;
        // Four bits per parameter, parameter 0 lowest: D is input memory, E output memory, 1 a
        // value input. 0x0E1D thus reads as memory in parameter 0, value in 1 and output in 2.
        uint32_t types;
        Bytes sent;          // parameter 0's bytes
        uint32_t valueSent;  // the value input's a
        int outParam;
        // The size of the output memory the client hands over, not the length of the answer.
        size_t offered;
        Bytes answer;
    } cases[] = {
        {"snap", [&](const Cb& cb) { return eid->snap(cb); }, 1, 0x00E0, {}, 0, 1, 307200,
         bytes("eid snap")},
        {"csr", [&](const Cb& cb) { return eid->csr(cb); }, 3, 0x00E0, {}, 0, 1, 10240,
         bytes("eid csr")},
        {"write", [&](const Cb& cb) { return eid->write(in, cb); }, 4, 0x00ED, in, 0, 1, 10240,
         bytes("write:") + in},
        {"encrypt 5 bytes", [&](const Cb& cb) { return eid->encrypt(in, 0x33, cb); }, 6, 0x0E1D,
         in, 0x33, 2, 5 + 1024, sealed(in, 0x33)},
        {"encrypt 1024 bytes", [&](const Cb& cb) { return eid->encrypt(edge, -1, cb); }, 6,
         0x0E1D, edge, 0xffffffff, 2, 2048, sealed(edge, 0xff)},
        {"encrypt 1025 bytes", [&](const Cb& cb) { return eid->encrypt(big, 1, cb); }, 6, 0x0E1D,
         big, 1, 2, 2050, sealed(big, 1)},
        {"geteIDInfo", [&](const Cb& cb) { return eid->geteIDInfo(cb); }, 7, 0x00E0, {}, 0, 1,
         10240, bytes("eid info")},
        {"begin", [&](const Cb& cb) { return eid->begin(in, cb); }, 9, 0x00ED, in, 0, 1, 10240,
         bytes("begin:") + in},
        {"finish", [&](const Cb& cb) { return eid->finish(handle, value, cb); }, 10, 0x00ED,
         finishIn, 0, 1, 10240, bytes("finish:") + finishIn},
        {"geteIDIDCard", [&](const Cb& cb) { return eid->geteIDIDCard(7, cb); }, 13, 0x00E1, {},
         7, 1, 10240, bytes("card:7")},
        {"sign_by_tui", [&](const Cb& cb) { return eid->sign_by_tui(in, cb); }, 12, 0x00ED, in,
         0, 1, 10240, bytes("tui:") + in},
        // An empty input goes as memory of size 0.
        {"write, empty", [&](const Cb& cb) { return eid->write({}, cb); }, 4, 0x00ED, {}, 0, 1,
         10240, bytes("write:")},
        {"begin, empty", [&](const Cb& cb) { return eid->begin({}, cb); }, 9, 0x00ED, {}, 0, 1,
         10240, bytes("begin:")},
        {"sign_by_tui, empty", [&](const Cb& cb) { return eid->sign_by_tui({}, cb); }, 12,
         0x00ED, {}, 0, 1, 10240, bytes("tui:")},
        {"encrypt, empty", [&](const Cb& cb) { return eid->encrypt({}, 3, cb); }, 6, 0x0E1D, {},
         3, 2, 1024, bytes("enc:")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the list of invocations, so the single one expected below belongs to this case.
        gptee::sim::reset();
        Answer a = call(c.call);
        EXPECT_EQ(a.status, EidStatus::SUCCESS);
        EXPECT_EQ(a.bytes, c.answer);
        auto sent = gptee::sim::invocations();
        // An assertion that stops the test, because the lines below index the first element.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].command, c.command);
        EXPECT_EQ(sent[0].paramTypes, c.types);
        EXPECT_EQ(sent[0].params[0].in, c.sent);
        EXPECT_EQ(sent[0].params[0].offered, c.sent.size());
        // The value is parameter 0 when there is no input memory (0x00E1) and parameter 1 when
        // memory comes first (0x0E1D).
        uint32_t valueAt = c.types == 0x00E1 ? 0 : 1;
        // Zero marks a row without a value input, so a row that really sends 0 would not have its
        // value checked.
        if (c.valueSent != 0) {
            EXPECT_EQ(sent[0].params[valueAt].value.a, c.valueSent);
        }
        EXPECT_EQ(sent[0].params[c.outParam].offered, c.offered);
        EXPECT_EQ(sent[0].params[c.outParam].offset, 0u);
    }
}

// The two queries use type 0x0020, a value output in parameter 1 and nothing in parameter 0. The
// abort call sends memory only and judges by the result of the command.
TEST_F(EidTest, ScalarMethodsReadTheValueTheApplicationAnswers) {
    EXPECT_EQ(static_cast<EidStatus>(eid->haseIDCertificate()), EidStatus::SUCCESS);
    EXPECT_EQ(static_cast<int32_t>(eid->geteIDState()), 2);
    EXPECT_TRUE(static_cast<bool>(eid->abort(1)));
    auto sent = gptee::sim::invocations();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].command, 5u);
    EXPECT_EQ(sent[0].paramTypes, 0x0020u);
    EXPECT_EQ(sent[1].command, 8u);
    EXPECT_EQ(sent[1].paramTypes, 0x0020u);
    EXPECT_EQ(sent[2].command, 11u);
    EXPECT_EQ(sent[2].paramTypes, 0x000Du);
    // The handle travels as 8 bytes, lowest byte first, even though it is small.
    EXPECT_EQ(sent[2].params[0].in, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));

    // No certificate; a state of 0 is the application's, not the failure value.
    gptee::sim::setValue(5, 0);
    gptee::sim::setValue(8, 0);
    EXPECT_EQ(static_cast<EidStatus>(eid->haseIDCertificate()), EidStatus::FAILURE);
    EXPECT_EQ(static_cast<int32_t>(eid->geteIDState()), 0);
    // The command reaches the application and is answered with an error, which abort turns into
    // false.
    gptee::sim::forceResult(11, TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_FALSE(static_cast<bool>(eid->abort(9)));
}

// Each row breaks a different step between the call and the answer, from opening the context to
// the eSE power, and the caller must see the same failure every time.
TEST_F(EidTest, EveryFailureAnswersStatusOneWithNoBytes) {
    nuvex::log::LogCapture log(false);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* line;  // logged on the way, when not null
    } cases[] = {
        {"application absent", [] { gptee::sim::setAbsent(true); },
         "TEEC_OpenSession result:0xffff0008"},
        {"no context", [] { gptee::sim::failInitializeContext(TEEC_ERROR_COMMUNICATION); },
         "TEEC_InitializeContext result:0xffff000e"},
        {"command error", [] { gptee::sim::forceResult(1, TEEC_ERROR_SECURITY); },
         "TEEC_InvokeCommand result=0xffff000f"},
        {"answer too large", [] { gptee::sim::reportSize(1, 307201, false); },
         "TEEC_InvokeCommand result=0xffff0010"},
        {"answer too large, claimed as success",
         [] { gptee::sim::reportSize(1, 307201, true); }, "unsupport size=307201, bility=307200"},
        {"output memory refused", [] { gptee::sim::failAllocationsAfter(0); }, nullptr},
        {"eSE in an unknown state", [&] { root.write(kStatePath, "2\n"); },
         "Enter eSE exception!!!"},
        {"eSE power-on refused", [&] { root.write(kRefusePath, ""); }, "Enter eSE exception!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A session left open by an earlier row would hide the failures that arise only while
        // opening, such as the absent application or the missing context.
        TA_API::instance.close();
        gptee::sim::reset();
        // These files belong to the test root and not to the simulation, so an eSE fault arranged
        // by one row has to be removed by hand before the next.
        root.remove(kStatePath);
        root.remove(kRefusePath);
        // Two rows expect the same line, so the first row's text must not satisfy the second.
        log.clear();
        c.arrange();
        Answer a = snap();
        EXPECT_EQ(a.status, EidStatus::FAILURE);
        EXPECT_TRUE(a.bytes.empty());
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
    // The scalar methods' failure answers.
    gptee::sim::reset();
    gptee::sim::setAbsent(true);
    EXPECT_EQ(static_cast<EidStatus>(eid->haseIDCertificate()), EidStatus::FAILURE);
    // The failure value of geteIDState is 47, which keeps it apart from a state of 0 that the
    // application may answer.
    EXPECT_EQ(static_cast<int32_t>(eid->geteIDState()), 47);
    EXPECT_FALSE(static_cast<bool>(eid->abort(1)));
    // A failed allocation of the input memory releases nothing twice and logs its own line.
    gptee::sim::reset();
    log.clear();
    gptee::sim::failAllocationsAfter(0);
    Answer a = call([&](auto cb) { return eid->write(Bytes{1}, cb); });
    EXPECT_EQ(a.status, EidStatus::FAILURE);
    EXPECT_TRUE(log.contains("IN TEEC_AllocateSharedMemory result=0xffff000c"));
    // One allocation succeeds and the next fails: encrypt gets its input memory and is refused its
    // output memory. TearDown then finds out whether the input memory was released.
    gptee::sim::failAllocationsAfter(1);
    a = call([&](auto cb) { return eid->encrypt(Bytes{1}, 0, cb); });
    EXPECT_EQ(a.status, EidStatus::FAILURE);
    EXPECT_TRUE(log.contains("OUT TEEC_AllocateSharedMemory result:0xffff000c"));
}

TEST_F(EidTest, TheSecureElementIsPoweredAroundACommandOnlyWhenItWasOff) {
    ASSERT_EQ(snap().status, EidStatus::SUCCESS);
    // With no state file yet the manager reports 0, so the command switches the power on and
    // afterwards off again.
    EXPECT_EQ(events(), "getState 0\npowerOn 1\npowerOff 0\n");
    EXPECT_EQ(root.read(kStatePath), "0\n");

    // Starts an empty event record, so the next comparison sees just the second command.
    root.remove(kEventsPath);
    root.write(kStatePath, "1\n");
    ASSERT_EQ(snap().status, EidStatus::SUCCESS);
    // Power that was already on belongs to someone else: the command neither switches it on nor,
    // more importantly, off when it ends.
    EXPECT_EQ(events(), "getState 1\n");
    EXPECT_EQ(root.read(kStatePath), "1\n");

    // Refused power: the application is not asked.
    root.write(kStatePath, "0\n");
    root.write(kRefusePath, "");
    root.remove(kEventsPath);
    gptee::sim::reset();
    EXPECT_EQ(snap().status, EidStatus::FAILURE);
    // No powerOff follows a refused powerOn, since this command has nothing to give back.
    EXPECT_EQ(events(), "getState 0\npowerOn 0\n");
    EXPECT_TRUE(gptee::sim::invocations().empty());
}

TEST_F(EidTest, AManagerFailingInTransportFailsTheCommandAndIsAskedForAgainLater) {
    nuvex::log::LogCapture log(false);
    // A working command first, so the failure below meets a client that has already used the
    // manager.
    ASSERT_EQ(snap().status, EidStatus::SUCCESS);
    powerManager().broken = true;
    EXPECT_EQ(snap().status, EidStatus::FAILURE);
    EXPECT_EQ(static_cast<int32_t>(eid->geteIDState()), 47);
    EXPECT_TRUE(log.contains("eSE getState failed"));
    powerManager().broken = false;
    // The client must not hold on to the failure: once the manager answers again, the next command
    // works with the same device object.
    EXPECT_EQ(snap().status, EidStatus::SUCCESS);
}

TEST_F(EidTest, ADeadApplicationIsReopenedAndTheCommandRetriedOnFreshMemory) {
    nuvex::log::LogCapture log(false);
    // One and two dead results are the counts a command survives; the third is covered by the next
    // test.
    for (int dead : {1, 2}) {
        SCOPED_TRACE(dead);
        gptee::sim::reset();
        root.remove(kEventsPath);
        gptee::sim::answerDead(dead);
        // Uses write because it has input, which shows whether the retry sends the same bytes
        // again.
        Answer a = call([&](auto cb) { return eid->write(bytes("xy"), cb); });
        EXPECT_EQ(a.status, EidStatus::SUCCESS);
        EXPECT_EQ(a.bytes, bytes("write:xy"));
        auto sent = gptee::sim::invocations();
        // Every dead result costs one attempt and the last one succeeds, so 2 dead results make 3
        // invocations.
        ASSERT_EQ(sent.size(), static_cast<size_t>(dead + 1));
        for (const auto& s : sent) EXPECT_EQ(s.params[0].in, bytes("xy"));
        EXPECT_EQ(sent.back().result, TEEC_SUCCESS);
        // Power once around the whole command, retries included.
        EXPECT_EQ(events(), "getState 0\npowerOn 1\npowerOff 0\n");
    }
    // The logged count starts at 0, so the second dead result of the later round is the one
    // reported as 1.
    EXPECT_TRUE(log.contains("taInvokeCmd result:0xffff3024 , ta crash or shutdown, the 0 times "
                             "retry to load."));
    EXPECT_TRUE(log.contains("the 1 times retry to load."));
}

TEST_F(EidTest, TheThirdDeadResultEndsTheProcessWithStatusZero) {
    ASSERT_EQ(snap().status, EidStatus::SUCCESS);
    // The statement runs in a child process, so its exit and the arranged dead results do not
    // touch this one. The text is matched against what the child writes to stderr.
    EXPECT_EXIT(
        {
            gptee::sim::answerDead(3);
            snap();
        },
        ::testing::ExitedWithCode(0), "taInvokeCmd ,max retry times. exit_0");
}

TEST_F(EidTest, AFailedReopenEndsTheCommandAndNotTheProcess) {
    ASSERT_EQ(snap().status, EidStatus::SUCCESS);
    // The command comes back: the process stays.
    ASSERT_EXIT(
        {
            gptee::sim::answerDead(1);
            gptee::sim::setAbsent(true);
            snap();
            _exit(42);
        },
        ::testing::ExitedWithCode(42), "taInvokeCmd retry load fail.");

    nuvex::log::LogCapture log(false);
    // Counts entries instead of asking whether one exists, because a second retry would log the
    // same text again.
    auto count = [&](const std::string& text) {
        int n = 0;
        for (const auto& e : log.entries()) n += e.message.find(text) != std::string::npos;
        return n;
    };
    root.remove(kEventsPath);
    gptee::sim::reset();
    log.clear();
    gptee::sim::answerDead(1);
    // The session is already open, so the command still reaches the application once and the
    // absence strikes only when it is reopened.
    gptee::sim::setAbsent(true);
    Answer a = snap();
    EXPECT_EQ(a.status, EidStatus::FAILURE);
    EXPECT_TRUE(a.bytes.empty());
    // One attempt ran; the next one found the session closed and was refused without a
    // command reaching the closed session.
    EXPECT_EQ(count("ta crash or shutdown"), 1);
    EXPECT_EQ(count("taInvokeCmd retry load fail."), 1);
    EXPECT_EQ(count("taInvokeCmd ,should not occur, maybe mutli-thread logic error"), 1);
    EXPECT_EQ(count("max retry times"), 0);
    EXPECT_EQ(gptee::sim::invocations().size(), 1u);
    // The power goes off even though the command failed.
    EXPECT_EQ(events(), "getState 0\npowerOn 1\npowerOff 0\n");

    // The application back: the next command opens the session and runs.
    gptee::sim::setAbsent(false);
    EXPECT_EQ(snap().bytes, bytes("eid snap"));
    // A later dead result starts its own count.
    gptee::sim::answerDead(2);
    EXPECT_EQ(snap().status, EidStatus::SUCCESS);
}

TEST_F(EidTest, DestroyingTheDeviceClosesTheSession) {
    ASSERT_EQ(snap().status, EidStatus::SUCCESS);
    EXPECT_EQ(gptee::sim::live().sessions, 1u);
    // Drops the only strong reference, so the destructor runs here. The counts are read before
    // TearDown closes the instance itself.
    eid.clear();
    EXPECT_EQ(gptee::sim::live().sessions, 0u);
    EXPECT_EQ(gptee::sim::live().contexts, 0u);
    EXPECT_EQ(encryptSize(0), 1024u);
    // Twice 2^31 is 2^32, one more than 32 bits can hold, and the answer is 0 instead of a wrapped
    // size.
    EXPECT_EQ(encryptSize(size_t{1} << 31), 0u);
}

}  // namespace
