#pragma once
// The simulated secure world behind the TEE client library: the trusted applications it hosts
// and the controls tests use to make them misbehave and to see what clients sent.
//
// It hosts from the start the eID application (public login) and the secure-storage
// application (user login). The storage application answers command 0x10000001 (a command APDU
// in, room for the response out) with the APDU followed by the status word 90 00, and command
// 0x10000002 (the same with a value in) with the APDU, the value's four bytes (most significant
// first) and 90 00.
//
// A process that cannot be reached by a test's calls (a service program) takes the same controls
// from the device file /data/vendor/gptee/simulation, read and removed by the next context
// initialisation or command. One control a line:
//   dead N             the next N commands find their application dead
//   absent 0|1         the eID application cannot be opened (1) or can again (0)
//   result CMD CODE    command CMD answers CODE (hexadecimal) instead of running
//   size CMD N [ok]    command CMD reports an answer of N bytes; with "ok" it claims success
//                      even when N is above what the client offered
//   value CMD A        command CMD puts A in its value output
//   clear              every control back to its default

#include <tee_client_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gptee::sim {

// The applications the secure world hosts from the start.
constexpr TEEC_UUID kEidApp = {0xa985d3eb, 0x3b52, 0x4d44,
                               {0xbe, 0x6c, 0x62, 0x8a, 0x81, 0x35, 0x61, 0xe8}};
constexpr TEEC_UUID kStorageApp = {0x32552b22, 0x89fe, 0x42b4,
                                   {0x8a, 0x45, 0xa0, 0xc4, 0xe2, 0xdb, 0x03, 0x28}};

// One parameter as an application sees it: the bytes a memory reference carries in, room for
// its answer, and the size the application reports in `answered`.
struct AppParam {
    uint32_t type = TEEC_NONE;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;  // sized to what the client offered
    size_t answered = 0;
    TEEC_Value value{};

    // Answers bytes: as many as fit go out, the size reported is the whole answer's.
    void reply(const std::vector<uint8_t>& bytes);
};

class App {
public:
    virtual ~App() = default;
    virtual TEEC_Result invoke(uint32_t command, uint32_t paramTypes, AppParam params[4]) = 0;
};

// Hosts app under uuid (replacing an application there), opened with the login methods given;
// it lives until the process ends.
void registerApp(const TEEC_UUID& uuid, std::shared_ptr<App> app,
                 std::vector<uint32_t> logins = {TEEC_LOGIN_PUBLIC});

// How many of the latest commands the secure world keeps for invocations(), and how many bytes
// of each input it keeps with them; the same count of the latest misuse reports is kept.
constexpr size_t kRecordedInvocations = 256;
constexpr size_t kRecordedInputBytes = 4096;

// What a client sent with one command, and what it got.
struct Invocation {
    uint32_t command = 0;
    uint32_t paramTypes = 0;
    struct Param {
        // The bytes of an input memory reference, at most its first kRecordedInputBytes.
        std::vector<uint8_t> in;
        size_t offered = 0;  // the size of a memory reference
        size_t offset = 0;   // its offset in its shared memory
        TEEC_Value value{};  // a value parameter as sent
    } params[4];
    TEEC_Result result = 0;
};

// Controls of the simulated secure world (the text controls above, as calls).
void reset();  // controls, records and misuse reports cleared; live objects stay
void answerDead(int times);
void setAbsent(bool absent);
void forceResult(uint32_t command, TEEC_Result result);
void reportSize(uint32_t command, size_t size, bool claimSuccess);
void setValue(uint32_t command, uint32_t a);
// The next `after` allocations succeed, the ones after fail with TEEC_ERROR_OUT_OF_MEMORY;
// negative: none fails.
void failAllocationsAfter(int after);
// TEEC_InitializeContext answers result (0: it succeeds).
void failInitializeContext(TEEC_Result result);
// TEEC_OpenSession answers result (0: it opens as the application allows).
void failOpenSession(TEEC_Result result);

// The latest commands (at most kRecordedInvocations), oldest first.
std::vector<Invocation> invocations();
// The latest client mistakes the library caught (at most kRecordedInvocations), one line each.
std::vector<std::string> misuses();

struct Live {
    size_t contexts = 0;
    size_t sessions = 0;
    size_t sharedMemories = 0;
};
Live live();

// Applies control lines as read from the simulation file; false when a line is not understood.
bool applyControls(const std::string& text);

}  // namespace gptee::sim
