// The TEE client library of the simulated device. Every object a client hands in is looked up
// by the id the library wrote into it, so stale, foreign or never-opened structures are answered
// with an error (and reported as misuse), never followed.

#define LOG_TAG "GPTEE"

#include <device/path.h>
#include <fcntl.h>
#include <gptee/simulation.h>
#include <log/log.h>
#include <standin/record.h>
#include <stdio.h>
#include <string.h>
#include <tee_client_api.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace gptee::sim {
// Called while the World is being built, so neither may call back into the client library or the
// controls.
std::shared_ptr<App> makeEidApp();
std::shared_ptr<App> makeStorageApp();

// With room for 4 bytes, an answer of 10 copies 4 and reports 10, which TEEC_InvokeCommand then
// turns into a short-buffer error. A parameter that isn't an output has no room, so nothing is
// copied.
void AppParam::reply(const std::vector<uint8_t>& bytes) {
    answered = bytes.size();
    std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
}
}  // namespace gptee::sim

namespace {

using namespace gptee::sim;

constexpr const char* kControlFile = "/data/vendor/gptee/simulation";
// 64 MiB for one shared memory; a larger request is answered as out of memory.
constexpr size_t kMaxSharedMemory = 64u << 20;
constexpr size_t kMaxControlText = 64u << 10;

// Holds nothing: a context is alive as long as its id is in the map.
struct Context {};
// Outlives its context in the map until it is closed. The shared pointer keeps its application
// alive even when registerApp puts another one in its place.
struct Session {
    uint64_t context;
    std::shared_ptr<App> app;
    // Once set it stays set, so the client has to open a new session to get an answer again.
    bool dead = false;
};
// The library's own copy of what the client described. Commands use these fields, so later changes
// to the client's structure don't move or resize the memory.
struct Shared {
    uint64_t context;
    void* buffer;
    size_t size;
    uint32_t flags;
    // Whether the library allocated the buffer and so must free it; a registered buffer stays the
    // client's.
    bool allocated;
};
struct Hosted {
    TEEC_UUID uuid;
    std::shared_ptr<App> app;
    std::vector<uint32_t> logins;  // the login methods a session may be opened with
};
struct SizeReport {
    size_t size;
    bool claimSuccess;
};

bool sameUuid(const TEEC_UUID& a, const TEEC_UUID& b) {
    return a.timeLow == b.timeLow && a.timeMid == b.timeMid &&
           a.timeHiAndVersion == b.timeHiAndVersion &&
           memcmp(a.clockSeqAndNode, b.clockSeqAndNode, sizeof(a.clockSeqAndNode)) == 0;
}

// Everything the library and its controls share. Its methods don't take the lock, so their callers
// must hold it.
struct World {
    std::mutex lock;
    // One counter serves contexts, sessions and shared memory, so an id of one kind never matches
    // another kind. It starts at 1, which leaves 0 to mean no object.
    uint64_t nextId = 1;
    std::map<uint64_t, Context> contexts;
    std::map<uint64_t, Session> sessions;
    std::map<uint64_t, Shared> shared;
    std::vector<Hosted> apps{{kEidApp, makeEidApp(), {TEEC_LOGIN_PUBLIC}},
                             {kStorageApp, makeStorageApp(), {TEEC_LOGIN_USER}}};

    int deadAnswers = 0;
    bool eidAbsent = false;
    std::map<uint32_t, TEEC_Result> forced;
    std::map<uint32_t, SizeReport> sizes;
    std::map<uint32_t, uint32_t> values;
    // Negative means no limit, 0 makes every further request fail, and a positive number counts
    // down.
    int allocationsLeft = -1;
    TEEC_Result contextResult = TEEC_SUCCESS;
    TEEC_Result openResult = TEEC_SUCCESS;

    std::deque<Invocation> invocations;
    std::deque<std::string> misuses;

    // The pointer leads into the vector, which registerApp may grow, so it is good only while the
    // lock is held.
    const Hosted* hosted(const TEEC_UUID& uuid) const {
        if (eidAbsent && sameUuid(uuid, kEidApp)) return nullptr;
        for (const Hosted& h : apps) {
            if (sameUuid(h.uuid, uuid)) return &h;
        }
        return nullptr;
    }
    void misuse(const std::string& what) {
        ALOGE("client misuse: %s", what.c_str());
        standin::keepLatest(misuses, what, kRecordedInvocations);
    }
    // Objects, hosted applications and records stay, so a "clear" line in the middle of a test
    // loses no evidence.
    void clearControls() {
        deadAnswers = 0;
        eidAbsent = false;
        forced.clear();
        sizes.clear();
        values.clear();
        allocationsLeft = -1;
        contextResult = TEEC_SUCCESS;
        openResult = TEEC_SUCCESS;
    }
    bool apply(const std::string& text);
    void readControlFile();
};

// Never destroyed: clients may still call while the process exits.
World& world() {
    static World* w = new World();
    return *w;
}

// Applies the lines in order, so "clear" wipes what earlier lines set and keeps what later ones
// set. A line that isn't understood doesn't stop the ones after it.
bool World::apply(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool understood = true;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string what;
        if (!(words >> what)) continue;
        uint32_t command = 0;
        if (what == "dead") {
            int n = 0;
            // The extraction comes first in the expression, so it still runs after an earlier line
            // has failed.
            understood = static_cast<bool>(words >> n) && understood;
            deadAnswers = n;
        } else if (what == "absent") {
            int n = 0;
            understood = static_cast<bool>(words >> n) && understood;
            eidAbsent = n != 0;
        } else if (what == "result") {
            uint32_t code = 0;
            // The command is read as decimal and only the code as hexadecimal: "result 268435457
            // ffff000c" makes command 0x10000001 answer 0xFFFF000C.
            understood = static_cast<bool>(words >> command >> std::hex >> code) && understood;
            forced[command] = code;
        } else if (what == "size") {
            size_t n = 0;
            std::string ok;
            understood = static_cast<bool>(words >> command >> n) && understood;
            // The word is optional; without it the string stays empty and no success is claimed.
            words >> ok;
            sizes[command] = {n, ok == "ok"};
        } else if (what == "value") {
            uint32_t a = 0;
            understood = static_cast<bool>(words >> command >> a) && understood;
            values[command] = a;
        } else if (what == "clear") {
            clearControls();
        } else {
            understood = false;
        }
    }
    return understood;
}

void World::readControlFile() {
    device::Fd in(device::openFile(kControlFile, O_RDONLY));
    if (!in.ok()) return;
    // Controls are a few short lines: of a longer file, the whole lines within the bound.
    bool more = false;
    std::string text = device::readAtMost(in.get(), kMaxControlText, &more);
    in.reset();
    // Removed before the text is applied, so one file takes effect once and not again at the next
    // command.
    device::removeDevice(kControlFile);
    if (more) {
        // The last line may be cut in half, so everything after the last newline goes: "dead 2"
        // and a partial "abs" leave only the first. Without a newline nothing is left.
        size_t end = text.rfind('\n');
        text.resize(end == std::string::npos ? 0 : end + 1);
        ALOGW("%s: longer than %zu bytes, the rest is not read", kControlFile, kMaxControlText);
    }
    if (!apply(text)) ALOGW("%s: a line is not understood", kControlFile);
}

void setOrigin(uint32_t* origin, uint32_t value) {
    if (origin != nullptr) *origin = value;
}

bool isMemref(uint32_t type) {
    return type == TEEC_MEMREF_WHOLE || type == TEEC_MEMREF_PARTIAL_INPUT ||
           type == TEEC_MEMREF_PARTIAL_OUTPUT || type == TEEC_MEMREF_PARTIAL_INOUT;
}
bool isTemp(uint32_t type) {
    return type == TEEC_MEMREF_TEMP_INPUT || type == TEEC_MEMREF_TEMP_OUTPUT ||
           type == TEEC_MEMREF_TEMP_INOUT;
}

// Where one memory parameter's bytes are, with the directions it allows.
struct Region {
    // Points at the client's own memory, so it is used only within the command that filled it.
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    bool input = false;
    bool output = false;
};

// Checks one parameter against the session's context and describes its memory.
TEEC_Result regionOf(World& w, uint64_t context, uint32_t type, const TEEC_Parameter& p,
                     Region* r) {
    if (isTemp(type)) {
        // A null buffer is accepted only with size 0, which gives an empty region.
        if (p.tmpref.buffer == nullptr && p.tmpref.size != 0) return TEEC_ERROR_BAD_PARAMETERS;
        r->data = static_cast<uint8_t*>(p.tmpref.buffer);
        r->size = p.tmpref.size;
        r->input = type != TEEC_MEMREF_TEMP_OUTPUT;
        r->output = type != TEEC_MEMREF_TEMP_INPUT;
        return TEEC_SUCCESS;
    }
    if (p.memref.parent == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    // Looked up by id, so the buffer and size in the client's structure aren't used to reach
    // memory.
    auto it = w.shared.find(p.memref.parent->imp.id);
    if (it == w.shared.end()) {
        w.misuse("shared memory used that is not allocated or registered");
        return TEEC_ERROR_BAD_STATE;
    }
    const Shared& shm = it->second;
    // Finalising a context leaves its shared memories in the map, so their context has to be
    // checked here too.
    if (w.contexts.count(shm.context) == 0) {
        w.misuse("shared memory used after its context was finalized");
        return TEEC_ERROR_BAD_STATE;
    }
    if (shm.context != context) {
        w.misuse("shared memory of another context");
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // The parameter's own size and offset are ignored; the region is the entire shared memory.
    if (type == TEEC_MEMREF_WHOLE) {
        r->data = static_cast<uint8_t*>(shm.buffer);
        r->size = shm.size;
        r->input = (shm.flags & TEEC_MEM_INPUT) != 0;
        r->output = (shm.flags & TEEC_MEM_OUTPUT) != 0;
        return TEEC_SUCCESS;
    }
    r->input = type != TEEC_MEMREF_PARTIAL_OUTPUT;
    r->output = type != TEEC_MEMREF_PARTIAL_INPUT;
    // A partial reference may narrow the directions given at allocation or registration, but not
    // add one.
    if ((r->input && !(shm.flags & TEEC_MEM_INPUT)) ||
        (r->output && !(shm.flags & TEEC_MEM_OUTPUT))) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // Subtracting instead of adding offset and size avoids an overflow. In 100 bytes, offset 90
    // with size 20 is refused because only 10 are left.
    if (p.memref.offset > shm.size || p.memref.size > shm.size - p.memref.offset) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    r->data = static_cast<uint8_t*>(shm.buffer) + p.memref.offset;
    r->size = p.memref.size;
    r->offset = p.memref.offset;
    return TEEC_SUCCESS;
}

}  // namespace

extern "C" {

TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context) {
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    // Read before anything is checked, so controls in the file already count for this call.
    w.readControlFile();
    if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    // Cleared first, so a context that failed to initialise holds an id that matches nothing.
    context->imp.id = 0;
    // Only the default secure world exists, asked for with a null or empty name.
    if (name != nullptr && name[0] != '\0') return TEEC_ERROR_ITEM_NOT_FOUND;
    if (w.contextResult != TEEC_SUCCESS) return w.contextResult;
    uint64_t id = w.nextId++;
    w.contexts[id] = Context{};
    context->imp.id = id;
    return TEEC_SUCCESS;
}

void TEEC_FinalizeContext(TEEC_Context* context) {
    if (context == nullptr) return;
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    // Only the context goes. Its sessions and shared memories stay until closed or released, and
    // using them in a command is then reported as misuse.
    if (w.contexts.erase(context->imp.id) == 0) {
        w.misuse("finalize of a context that is not initialized");
        return;
    }
    for (const auto& [id, s] : w.sessions) {
        if (s.context == context->imp.id) {
            w.misuse("context finalized with a session still open");
            break;
        }
    }
    context->imp.id = 0;
}

// Shared by registration and allocation, which differ only in who provides the buffer. The
// client's structure gets its id last, after every check has passed.
static TEEC_Result addShared(TEEC_Context* context, TEEC_SharedMemory* sharedMem, bool allocate) {
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    if (context == nullptr || sharedMem == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    if (w.contexts.count(context->imp.id) == 0) {
        w.misuse("shared memory asked of a context that is not initialized");
        return TEEC_ERROR_BAD_STATE;
    }
    uint32_t flags = sharedMem->flags;
    if (flags == 0 || (flags & ~(TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) != 0) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    if (!allocate && sharedMem->buffer == nullptr && sharedMem->size != 0) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    if (sharedMem->size > kMaxSharedMemory || w.allocationsLeft == 0) {
        return TEEC_ERROR_OUT_OF_MEMORY;
    }
    // Registrations count as well as allocations. With a limit of 2, two requests pass and bring
    // it to 0, and the third fails.
    if (w.allocationsLeft > 0) --w.allocationsLeft;
    void* buffer = sharedMem->buffer;
    if (allocate) {
        // Zeroed, and at least one byte long, so a null result means a real failure even when size
        // 0 is asked for.
        buffer = calloc(sharedMem->size == 0 ? 1 : sharedMem->size, 1);
        if (buffer == nullptr) return TEEC_ERROR_OUT_OF_MEMORY;
        sharedMem->buffer = buffer;
    }
    uint64_t id = w.nextId++;
    w.shared[id] = Shared{context->imp.id, buffer, sharedMem->size, flags, allocate};
    sharedMem->imp.id = id;
    return TEEC_SUCCESS;
}

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
    return addShared(context, sharedMem, false);
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
    return addShared(context, sharedMem, true);
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMem) {
    if (sharedMem == nullptr) return;
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    auto it = w.shared.find(sharedMem->imp.id);
    if (it == w.shared.end()) {
        w.misuse("release of shared memory that is not allocated or registered");
        return;
    }
    // Frees the pointer the library kept, not the one in the client's structure, which the client
    // may have changed.
    if (it->second.allocated) {
        free(it->second.buffer);
        sharedMem->buffer = nullptr;
        sharedMem->size = 0;
    }
    w.shared.erase(it);
    sharedMem->imp.id = 0;
}

TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session,
                             const TEEC_UUID* destination, uint32_t connectionMethod,
                             const void* connectionData, TEEC_Operation* operation,
                             uint32_t* returnOrigin) {
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    // The origin moves on with the checks: API for bad arguments, TEE for a refusal by the secure
    // world, and the application's once the session is open.
    setOrigin(returnOrigin, TEEC_ORIGIN_API);
    if (context == nullptr || session == nullptr || destination == nullptr) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    session->imp.id = 0;
    if (w.contexts.count(context->imp.id) == 0) {
        w.misuse("session opened on a context that is not initialized");
        return TEEC_ERROR_BAD_STATE;
    }
    // Only group logins carry connection data; no application here takes those.
    if (connectionData != nullptr) return TEEC_ERROR_NOT_SUPPORTED;
    if (operation != nullptr && operation->paramTypes != 0) return TEEC_ERROR_NOT_SUPPORTED;
    setOrigin(returnOrigin, TEEC_ORIGIN_TEE);
    // A forced result comes before the lookup, so it applies even to an application that isn't
    // hosted.
    if (w.openResult != TEEC_SUCCESS) return w.openResult;
    const Hosted* hosted = w.hosted(*destination);
    if (hosted == nullptr) return TEEC_ERROR_ITEM_NOT_FOUND;
    if (std::find(hosted->logins.begin(), hosted->logins.end(), connectionMethod) ==
        hosted->logins.end()) {
        return TEEC_ERROR_ACCESS_DENIED;
    }
    uint64_t id = w.nextId++;
    w.sessions[id] = Session{context->imp.id, hosted->app};
    session->imp.id = id;
    setOrigin(returnOrigin, TEEC_ORIGIN_TRUSTED_APP);
    return TEEC_SUCCESS;
}

void TEEC_CloseSession(TEEC_Session* session) {
    if (session == nullptr) return;
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    // Needs no live context, so a session left behind by a finalised context, or a dead one, can
    // still be closed.
    if (w.sessions.erase(session->imp.id) == 0) {
        w.misuse("close of a session that is not open");
        return;
    }
    session->imp.id = 0;
}

// Copies the inputs out of client memory, runs the application or the control that replaces it,
// then copies the answers back. The lock is held throughout, so commands run one at a time.
TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID,
                               TEEC_Operation* operation, uint32_t* returnOrigin) {
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    w.readControlFile();
    setOrigin(returnOrigin, TEEC_ORIGIN_API);
    if (session == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    auto sit = w.sessions.find(session->imp.id);
    if (sit == w.sessions.end()) {
        w.misuse("command on a session that is not open");
        return TEEC_ERROR_BAD_STATE;
    }
    Session& s = sit->second;
    if (w.contexts.count(s.context) == 0) {
        w.misuse("command on a session whose context was finalized");
        return TEEC_ERROR_BAD_STATE;
    }

    // Filled in as the parameters are checked and kept only at the end, so a command refused
    // before that leaves no record.
    Invocation record;
    record.command = commandID;
    uint32_t types = operation != nullptr ? operation->paramTypes : 0;
    record.paramTypes = types;
    Region regions[4];
    AppParam params[4];
    for (int i = 0; i < 4; ++i) {
        uint32_t type = TEEC_PARAM_TYPE_GET(types, i);
        params[i].type = type;
        if (type == TEEC_NONE) continue;
        const TEEC_Parameter& p = operation->params[i];
        if (type == TEEC_VALUE_INPUT || type == TEEC_VALUE_OUTPUT || type == TEEC_VALUE_INOUT) {
            // For an output-only value the application sees zeros, while the record keeps what the
            // client had there.
            if (type != TEEC_VALUE_OUTPUT) params[i].value = p.value;
            record.params[i].value = p.value;
            continue;
        }
        if (!isMemref(type) && !isTemp(type)) return TEEC_ERROR_BAD_PARAMETERS;
        TEEC_Result r = regionOf(w, s.context, type, p, &regions[i]);
        if (r != TEEC_SUCCESS) return r;
        // The application works on copies, so client memory changes only in the copy back below.
        if (regions[i].input) params[i].in.assign(regions[i].data, regions[i].data + regions[i].size);
        if (regions[i].output) params[i].out.assign(regions[i].size, 0);
        record.params[i].in.assign(
            params[i].in.begin(),
            params[i].in.begin() + std::min(params[i].in.size(), kRecordedInputBytes));
        record.params[i].offered = regions[i].size;
        record.params[i].offset = regions[i].offset;
    }

    TEEC_Result result;
    setOrigin(returnOrigin, TEEC_ORIGIN_TEE);
    if (s.dead) {
        result = TEEC_ERROR_TARGET_DEAD;
    } else if (w.deadAnswers > 0) {
        // Each count is used up by a session that isn't dead yet. With a count of 2, one session's
        // first command takes one, its later commands fail without taking any, and the second
        // waits for another session.
        --w.deadAnswers;
        s.dead = true;
        result = TEEC_ERROR_TARGET_DEAD;
    } else if (w.forced.count(commandID) != 0) {
        // The application doesn't run and no output is written, even when the forced result is
        // success.
        result = w.forced[commandID];
        setOrigin(returnOrigin, TEEC_ORIGIN_TRUSTED_APP);
    } else {
        // Runs with the lock held, so an application must not call the client library or the
        // controls: the mutex can't be taken twice by one thread.
        result = s.app->invoke(commandID, types, params);
        setOrigin(returnOrigin, TEEC_ORIGIN_TRUSTED_APP);
        bool claimSuccess = false;
        auto size = w.sizes.find(commandID);
        auto value = w.values.find(commandID);
        // Runs after the application, so the controls override its answers. A size control applies
        // to every output memory parameter of the command.
        for (int i = 0; i < 4; ++i) {
            if (size != w.sizes.end() && regions[i].output) {
                params[i].answered = size->second.size;
                claimSuccess = size->second.claimSuccess;
            }
            if (value != w.values.end() && (params[i].type == TEEC_VALUE_OUTPUT ||
                                            params[i].type == TEEC_VALUE_INOUT)) {
                params[i].value.a = value->second;
            }
        }
        // An answer larger than the room offered: the size needed comes back, no bytes do.
        for (int i = 0; i < 4 && result == TEEC_SUCCESS; ++i) {
            // An answer of 20 bytes for 16 offered becomes a short-buffer error, unless the
            // control claims success.
            if (regions[i].output && params[i].answered > regions[i].size && !claimSuccess) {
                result = TEEC_ERROR_SHORT_BUFFER;
            }
        }
        // After any other result the client's operation and memory are left as they were.
        if (result == TEEC_SUCCESS || result == TEEC_ERROR_SHORT_BUFFER) {
            for (int i = 0; i < 4; ++i) {
                uint32_t type = params[i].type;
                if (type == TEEC_VALUE_OUTPUT || type == TEEC_VALUE_INOUT) {
                    operation->params[i].value = params[i].value;
                }
                if (!regions[i].output) continue;
                if (result == TEEC_SUCCESS) {
                    // With a claimed success the reported size may exceed the room, so the copy is
                    // bounded by the region: 16 bytes go out while 20 are reported.
                    size_t n = std::min(params[i].answered, regions[i].size);
                    if (n > 0) memcpy(regions[i].data, params[i].out.data(), n);
                }
                if (isTemp(type)) {
                    // This overwrites the size the client offered, so a client reusing the
                    // operation has to set it again before the next command.
                    operation->params[i].tmpref.size = params[i].answered;
                } else {
                    operation->params[i].memref.size = params[i].answered;
                }
            }
        }
    }
    record.result = result;
    standin::keepLatest(w.invocations, std::move(record), kRecordedInvocations);
    return result;
}

void TEEC_RequestCancellation(TEEC_Operation* operation) {}

}  // extern "C"

namespace gptee::sim {

void registerApp(const TEEC_UUID& uuid, std::shared_ptr<App> app, std::vector<uint32_t> logins) {
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    for (Hosted& h : w.apps) {
        if (sameUuid(h.uuid, uuid)) {
            // Sessions already open keep the application they were opened with; only new ones get
            // this one.
            h.app = std::move(app);
            h.logins = std::move(logins);
            return;
        }
    }
    w.apps.push_back(Hosted{uuid, std::move(app), std::move(logins)});
}

void reset() {
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    w.clearControls();
    w.invocations.clear();
    w.misuses.clear();
}

void answerDead(int times) {
    std::lock_guard<std::mutex> l(world().lock);
    world().deadAnswers = times;
}

void setAbsent(bool absent) {
    std::lock_guard<std::mutex> l(world().lock);
    // Affects opening only: sessions already open to the application go on working.
    world().eidAbsent = absent;
}

void forceResult(uint32_t command, TEEC_Result result) {
    std::lock_guard<std::mutex> l(world().lock);
    // Holds for every later run of the command, until it is set again or the controls are cleared.
    world().forced[command] = result;
}

void reportSize(uint32_t command, size_t size, bool claimSuccess) {
    std::lock_guard<std::mutex> l(world().lock);
    world().sizes[command] = {size, claimSuccess};
}

void setValue(uint32_t command, uint32_t a) {
    std::lock_guard<std::mutex> l(world().lock);
    world().values[command] = a;
}

void failAllocationsAfter(int after) {
    std::lock_guard<std::mutex> l(world().lock);
    world().allocationsLeft = after;
}

void failInitializeContext(TEEC_Result result) {
    std::lock_guard<std::mutex> l(world().lock);
    world().contextResult = result;
}

void failOpenSession(TEEC_Result result) {
    std::lock_guard<std::mutex> l(world().lock);
    world().openResult = result;
}

std::vector<Invocation> invocations() {
    std::lock_guard<std::mutex> l(world().lock);
    // Returns a copy made under the lock, so the caller can go through it while commands continue.
    return {world().invocations.begin(), world().invocations.end()};
}

std::vector<std::string> misuses() {
    std::lock_guard<std::mutex> l(world().lock);
    return {world().misuses.begin(), world().misuses.end()};
}

Live live() {
    World& w = world();
    std::lock_guard<std::mutex> l(w.lock);
    // Includes sessions and shared memories whose context is already finalised, so a test can see
    // what a client left behind.
    return Live{w.contexts.size(), w.sessions.size(), w.shared.size()};
}

bool applyControls(const std::string& text) {
    std::lock_guard<std::mutex> l(world().lock);
    return world().apply(text);
}

}  // namespace gptee::sim
