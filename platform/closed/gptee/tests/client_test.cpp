// The TEE client stand-in keeps a client's mistakes from turning into memory errors, and its
// simulated secure world does what tests tell it.

#include <device/test_root.h>
#include <device/test_support.h>
#include <gptee/simulation.h>
#include <gtest/gtest.h>
#include <string.h>
#include <tee_client_api.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace gptee::sim;

// Drives the client calls with both proper and mistaken use, then checks the result codes, the
// recorded invocations and the list of misuses. Open gives a test a context and a session on the
// eID application, and its write method carries one command through shared memory and back.
// Controls and records belong to the simulation, not to a session, so each test runs reset()
// before its first client call, directly or through Open. A control file has to be in place before
// TEEC_InitializeContext, which takes it up.
constexpr uint32_t kWrite = 4;

// Holds one context with one session for the length of a scope. The constructor uses EXPECT
// because the fatal ASSERT macros cannot be used in a constructor, so a failed step is reported
// and the test goes on.
struct Open {
    TEEC_Context context{};
    TEEC_Session session{};
    Open() {
        // Controls such as answerDead or reportSize must be set after an Open is constructed,
        // since this call would come after them otherwise. A second Open in the same test runs it
        // again.
        reset();
        EXPECT_EQ(TEEC_InitializeContext(nullptr, &context), TEEC_SUCCESS);
        uint32_t origin = 0;
        EXPECT_EQ(TEEC_OpenSession(&context, &session, &kEidApp, TEEC_LOGIN_PUBLIC, nullptr,
                                   nullptr, &origin),
                  TEEC_SUCCESS);
    }
    // Closes in reverse order of opening: the session goes while its context still exists.
    ~Open() {
        TEEC_CloseSession(&session);
        TEEC_FinalizeContext(&context);
    }
    // The caller owns the result and has to release it, as nothing in Open keeps track of it. The
    // flags fix the directions in which a command may later refer to the memory.
    TEEC_SharedMemory shared(size_t size, uint32_t flags) {
        TEEC_SharedMemory shm{};
        shm.size = size;
        shm.flags = flags;
        EXPECT_EQ(TEEC_AllocateSharedMemory(&context, &shm), TEEC_SUCCESS);
        return shm;
    }
    // The write command with `in` as input and `room` bytes offered for the answer.
    TEEC_Result write(const std::string& in, TEEC_SharedMemory* out, size_t room,
                      std::string* answer = nullptr, size_t* answered = nullptr) {
        TEEC_SharedMemory input = shared(in.size(), TEEC_MEM_INPUT);
        memcpy(input.buffer, in.data(), in.size());
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT,
                                         TEEC_NONE, TEEC_NONE);
        op.params[0].memref = {&input, in.size(), 0};
        // The room may be smaller than the shared memory behind it, which lets a test watch the
        // bytes that follow.
        op.params[1].memref = {out, room, 0};
        uint32_t origin = 0;
        TEEC_Result r = TEEC_InvokeCommand(&session, kWrite, &op, &origin);
        // Released whatever the result was, so a refused command leaves no input memory behind.
        TEEC_ReleaseSharedMemory(&input);
        // After the call this field holds the size reported for the answer, no longer the room
        // offered, and it can be the larger of the two.
        if (answered != nullptr) *answered = op.params[1].memref.size;
        // The reported size is cut to the room before copying: 300 reported with a room of 8 reads
        // 8 bytes. The copy is made for failed commands too.
        if (answer != nullptr) {
            answer->assign(static_cast<char*>(out->buffer),
                           std::min(op.params[1].memref.size, room));
        }
        return r;
    }
};

TEST(GpteeClient, CommandsRunInTheSimulatedApplicationAndAreRecorded) {
    Open tee;
    TEEC_SharedMemory out = tee.shared(64, TEEC_MEM_OUTPUT);
    std::string answer;
    EXPECT_EQ(tee.write("abc", &out, 64, &answer), TEEC_SUCCESS);
    EXPECT_EQ(answer, "write:abc");
    std::vector<Invocation> calls = invocations();
    // Has to be an ASSERT, since the next lines index calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, kWrite);
    // Each slot takes four bits, the first slot lowest: 0xD for the partial input, 0xE shifted
    // left by 4 for the partial output, and zeros for the two empty slots.
    EXPECT_EQ(calls[0].paramTypes, 0x00EDu);
    EXPECT_EQ(std::string(calls[0].params[0].in.begin(), calls[0].params[0].in.end()), "abc");
    // The record holds the room the client offered, not the 9 bytes of the answer.
    EXPECT_EQ(calls[0].params[1].offered, 64u);

    // A layout the application does not take.
    TEEC_Operation op{};
    // Command 5 expects its value output in the second slot, and here it sits in the first.
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    EXPECT_EQ(TEEC_InvokeCommand(&tee.session, 5, &op, nullptr), TEEC_ERROR_BAD_PARAMETERS);
    TEEC_ReleaseSharedMemory(&out);
    // A layout refused by the application is an ordinary error result and is not listed as a
    // misuse.
    EXPECT_TRUE(misuses().empty());
}

// A device runs for weeks: many large commands and many mistakes leave a record of the latest
// only, with a bounded part of each input.
TEST(GpteeClient, TheRecordKeepsOnlyTheLatestCommandsAndMistakes) {
    Open tee;
    // Four times the part that is kept, so a record holding whole inputs would fail the comparison
    // below.
    constexpr size_t kInput = 4 * kRecordedInputBytes;
    constexpr size_t kCommands = 8 * kRecordedInvocations;
    // The extra 64 bytes leave room for the "write:" label in front of the echoed input.
    TEEC_SharedMemory out = tee.shared(kInput + 64, TEEC_MEM_OUTPUT);
    // Each input tells its number in its first bytes.
    auto input = [](size_t n) {
        // The letter repeats every 26 commands, so the number copied over the first bytes is what
        // tells such inputs apart.
        std::string in(kInput, static_cast<char>('a' + n % 26));
        memcpy(in.data(), &n, sizeof(n));
        return in;
    };
    size_t failed = 0;
    for (size_t n = 0; n < kCommands; ++n) {
        if (tee.write(input(n), &out, kInput + 64) != TEEC_SUCCESS) ++failed;
        // Closing a session that was never opened adds one misuse per round, which fills that list
        // as far past its limit as the commands fill theirs.
        TEEC_Session never{};
        TEEC_CloseSession(&never);
    }
    EXPECT_EQ(failed, 0u);

    std::vector<Invocation> calls = invocations();
    ASSERT_EQ(calls.size(), kRecordedInvocations);
    for (size_t k = 0; k < calls.size(); ++k) {
        // Entry 0 is the oldest one kept. With eight times as many commands as the record holds,
        // it is number 7 * kRecordedInvocations, counted from 0.
        const std::string sent = input(kCommands - kRecordedInvocations + k);
        const std::vector<uint8_t>& kept = calls[k].params[0].in;
        ASSERT_EQ(kept, std::vector<uint8_t>(sent.begin(), sent.begin() + kRecordedInputBytes))
            << "command " << k << " of the record";
        // The full input size survives even though only the first kRecordedInputBytes bytes are
        // kept.
        EXPECT_EQ(calls[k].params[0].offered, kInput);
    }
    EXPECT_EQ(misuses(), std::vector<std::string>(kRecordedInvocations,
                                                  "close of a session that is not open"));
    TEEC_ReleaseSharedMemory(&out);
}

TEST(GpteeClient, AnAnswerLargerThanTheRoomOfferedNeverPassesIt) {
    Open tee;
    // Room for 8 bytes inside a larger shared memory, whose bytes after them must stay put.
    TEEC_SharedMemory out = tee.shared(16, TEEC_MEM_OUTPUT);
    // The filler shows any stray write: a byte that is no longer 'x' was touched.
    memset(out.buffer, 'x', 16);
    size_t answered = 0;
    EXPECT_EQ(tee.write("0123456789", &out, 8, nullptr, &answered), TEEC_ERROR_SHORT_BUFFER);
    // The label's 6 bytes and the 10 of input make 16, so a client learns the size it needs from
    // the failed call.
    EXPECT_EQ(answered, strlen("write:0123456789"));
    // On a short buffer nothing is written, not even the 8 bytes that would have fitted.
    EXPECT_EQ(std::string(static_cast<char*>(out.buffer), 16), std::string(16, 'x'));

    // An application that claims success with too large a size: the size comes back, the
    // bytes stop at the room offered.
    reportSize(kWrite, 300, /*claimSuccess=*/true);
    std::string answer;
    EXPECT_EQ(tee.write("0123456789", &out, 8, &answer, &answered), TEEC_SUCCESS);
    EXPECT_EQ(answered, 300u);
    // Exactly 8 bytes: the label's 6 and the first two of the input.
    EXPECT_EQ(answer, "write:01");
    EXPECT_EQ(std::string(static_cast<char*>(out.buffer) + 8, 8), std::string(8, 'x'));
    TEEC_ReleaseSharedMemory(&out);
}

TEST(GpteeClient, StaleObjectsAreAnsweredWithErrors) {
    reset();
    // The counts are compared with this starting point at the end, so objects left by other tests
    // do not matter.
    Live before = live();
    TEEC_Context context{};
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &context), TEEC_SUCCESS);
    TEEC_Session session{};
    ASSERT_EQ(TEEC_OpenSession(&context, &session, &kEidApp, TEEC_LOGIN_PUBLIC, nullptr, nullptr,
                               nullptr),
              TEEC_SUCCESS);
    TEEC_SharedMemory out{};
    out.size = 32;
    out.flags = TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context, &out), TEEC_SUCCESS);
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_NONE, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_NONE, TEEC_NONE);
    op.params[1].memref = {&out, 32, 0};

    // Shared memory whose context was finalized, used on a session of a new context.
    TEEC_Session kept = session;
    // The copy in kept still holds what the session structure held while it was open. The shared
    // memory is not released here, so it outlives its context.
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&context);
    TEEC_Context fresh{};
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &fresh), TEEC_SUCCESS);
    TEEC_Session reopened{};
    ASSERT_EQ(TEEC_OpenSession(&fresh, &reopened, &kEidApp, TEEC_LOGIN_PUBLIC, nullptr, nullptr,
                               nullptr),
              TEEC_SUCCESS);
    // The session is open and the layout is the one command 1 takes, which leaves the stale memory
    // as the reason for the refusal.
    EXPECT_EQ(TEEC_InvokeCommand(&reopened, 1, &op, nullptr), TEEC_ERROR_BAD_STATE);
    // The closed session, and structures that were never opened.
    EXPECT_EQ(TEEC_InvokeCommand(&kept, 1, &op, nullptr), TEEC_ERROR_BAD_STATE);
    // Closing and finalizing return nothing, so these two mistakes show only in the misuse list.
    TEEC_Session zeroed{};
    TEEC_CloseSession(&zeroed);
    TEEC_Context zeroedContext{};
    TEEC_FinalizeContext(&zeroedContext);
    // Partial references outside their shared memory, and in a direction it does not allow.
    TEEC_SharedMemory small{};
    small.size = 4;
    small.flags = TEEC_MEM_INPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&fresh, &small), TEEC_SUCCESS);
    // The 4 bytes fit the memory, but it was allocated for input only and is offered here as
    // output.
    op.params[1].memref = {&small, 4, 0};
    EXPECT_EQ(TEEC_InvokeCommand(&reopened, 1, &op, nullptr), TEEC_ERROR_BAD_PARAMETERS);
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT,
                                     TEEC_NONE, TEEC_NONE);
    // Four bytes from offset 1 would end at byte 5 of a 4-byte memory.
    op.params[0].memref = {&small, 4, 1};
    EXPECT_EQ(TEEC_InvokeCommand(&reopened, kWrite, &op, nullptr), TEEC_ERROR_BAD_PARAMETERS);

    // The list follows the order of the calls above. The two bad partial references are missing
    // from it: they come back as error codes only. It is read before the cleanup below.
    std::vector<std::string> caught = misuses();
    EXPECT_EQ(caught, (std::vector<std::string>{
                          "shared memory used after its context was finalized",
                          "command on a session that is not open",
                          "close of a session that is not open",
                          "finalize of a context that is not initialized"}));
    TEEC_ReleaseSharedMemory(&out);
    TEEC_ReleaseSharedMemory(&small);
    TEEC_CloseSession(&reopened);
    TEEC_FinalizeContext(&fresh);
    // Equal counts show that the memory whose context was finalized first has been given back as
    // well.
    EXPECT_EQ(live().contexts, before.contexts);
    EXPECT_EQ(live().sessions, before.sessions);
    EXPECT_EQ(live().sharedMemories, before.sharedMemories);
}

TEST(GpteeClient, ADeadApplicationStaysDeadForItsSession) {
    Open tee;
    // One dead answer is asked for, yet both writes below get it: after the first, the session
    // itself stays dead.
    answerDead(1);
    TEEC_SharedMemory out = tee.shared(64, TEEC_MEM_OUTPUT);
    EXPECT_EQ(tee.write("a", &out, 64), TEEC_ERROR_TARGET_DEAD);
    EXPECT_EQ(tee.write("a", &out, 64), TEEC_ERROR_TARGET_DEAD);
    // A new context and session reach a working application while the dead session is still open.
    Open again;
    TEEC_SharedMemory fresh = again.shared(64, TEEC_MEM_OUTPUT);
    EXPECT_EQ(again.write("a", &fresh, 64), TEEC_SUCCESS);
    TEEC_ReleaseSharedMemory(&out);
    TEEC_ReleaseSharedMemory(&fresh);
}

TEST(GpteeClient, ControlsComeFromTheDeviceFileOnce) {
    device::TestRoot root;
    reset();
    ASSERT_TRUE(root.write("/data/vendor/gptee/simulation", "absent 1\n"));
    TEEC_Context context{};
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &context), TEEC_SUCCESS);
    // The file is gone once the context is initialized, so its controls are taken up a single
    // time.
    EXPECT_FALSE(root.exists("/data/vendor/gptee/simulation"));
    TEEC_Session session{};
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_OpenSession(&context, &session, &kEidApp, TEEC_LOGIN_PUBLIC, nullptr, nullptr,
                               &origin),
              TEEC_ERROR_ITEM_NOT_FOUND);
    // The origin places the refusal in the TEE, not in an application, since none was reached.
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    TEEC_FinalizeContext(&context);
    EXPECT_TRUE(applyControls("clear\nvalue 5 0\nsize 1 9 ok\nresult 3 ffff000e\n"));
    // A control word that is not known makes the whole call answer false.
    EXPECT_FALSE(applyControls("louder 3\n"));
    // Drops the controls applied just above, which would otherwise still be set when the next test
    // starts.
    reset();
}

// A peak does not fall when memory is freed, so a large buffer that was already released still
// shows in the difference.
long peakKb() { return device::processUsage(getpid()).hwmKb; }

// A control file of any length is read as far as a few lines reach (here one line, then 200 MB
// of zero bytes): its first lines are taken and it is removed, the memory of the process that
// reads it staying where it was.
TEST(GpteeClient, AControlFileOfAnyLengthIsReadOnlyAsFarAsItsFirstLines) {
    device::TestRoot root;
    reset();
    ASSERT_TRUE(root.write("/data/vendor/gptee/simulation", "absent 1\n"));
    // Lengthening a file with truncate adds bytes that read as zero, without the test having to
    // write 200 MB.
    ASSERT_EQ(0, truncate(root.host("/data/vendor/gptee/simulation").c_str(), 200L << 20));
    const long before = peakKb();
    // A peak of zero would mean there was no measurement, and the difference below would prove
    // nothing.
    ASSERT_GT(before, 0);
    TEEC_Context context{};
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &context), TEEC_SUCCESS);
    EXPECT_FALSE(root.exists("/data/vendor/gptee/simulation"));
    // The limit is 64 MB in kilobytes, well under the 200 MB that reading the whole file into
    // memory would take.
    EXPECT_LT(peakKb() - before, 64 * 1024);
    TEEC_Session session{};
    // This refusal shows that the first line took effect despite the zero bytes behind it.
    EXPECT_EQ(TEEC_OpenSession(&context, &session, &kEidApp, TEEC_LOGIN_PUBLIC, nullptr, nullptr,
                               nullptr),
              TEEC_ERROR_ITEM_NOT_FOUND);
    TEEC_FinalizeContext(&context);
    reset();
}

TEST(GpteeClient, EachApplicationOpensWithItsOwnLogin) {
    reset();
    TEEC_Context context{};
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &context), TEEC_SUCCESS);
    // Pairs both applications with both logins, so each login is seen to be accepted by one and
    // denied by the other.
    const struct {
        const TEEC_UUID* app;
        uint32_t login;
        TEEC_Result result;
    } cases[] = {
        {&kEidApp, TEEC_LOGIN_PUBLIC, TEEC_SUCCESS},
        {&kEidApp, TEEC_LOGIN_USER, TEEC_ERROR_ACCESS_DENIED},
        {&kStorageApp, TEEC_LOGIN_USER, TEEC_SUCCESS},
        {&kStorageApp, TEEC_LOGIN_PUBLIC, TEEC_ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        TEEC_Session session{};
        uint32_t origin = 0;
        EXPECT_EQ(TEEC_OpenSession(&context, &session, c.app, c.login, nullptr, nullptr, &origin),
                  c.result)
            << c.login;
        // Only a session that opened may be closed: closing a refused one would count as a misuse
        // and fail the check at the end.
        if (c.result == TEEC_SUCCESS) TEEC_CloseSession(&session);
    }
    // A refusal the test asks for comes before any application is looked at.
    failOpenSession(TEEC_ERROR_BUSY);
    // The loop opened this same application and login with success, so the busy answer can only
    // come from the control.
    TEEC_Session session{};
    EXPECT_EQ(TEEC_OpenSession(&context, &session, &kStorageApp, TEEC_LOGIN_USER, nullptr, nullptr,
                               nullptr),
              TEEC_ERROR_BUSY);
    TEEC_FinalizeContext(&context);
    EXPECT_TRUE(misuses().empty());
    reset();
}

}  // namespace
