// Exposes the effect through Android's C effect library interface and turns its raw command
// buffers into typed calls on an EffectContext. The framework finds the AELI table, calls create
// for a handle, and then works through the function table that the handle points to. effectCommand
// wraps the command and reply bytes in two cursors and picks a handler, which claims its bytes
// before it touches the context. Most handlers that reply put the context's result in the reply
// and return 0 themselves, so a non-zero return mainly means a malformed command.
#define LOG_TAG "MrlMrlEffect"

#include "MrlEffect.h"

#include <effect_common/command_checks.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "MrlLog.h"

namespace murel {

namespace {

constexpr effect_uuid_t kTypeUuid = {0x46d279d9, 0x9be7, 0x453d, 0x9d7c,
                                     {0xef, 0x93, 0x7f, 0x67, 0x55, 0x87}};
constexpr effect_uuid_t kEffectUuid = {0xa0c30891, 0x8246, 0x4aef, 0xb8ad,
                                       {0xd5, 0x3e, 0x26, 0xda, 0x02, 0x53}};

// The record the framework holds: the interface pointer first, then the instance.
struct EffectHandle {
    // Has to stay the first member: an effect_handle_t points to a pointer to the function table,
    // and callers read that pointer through the handle.
    const effect_interface_s* itfe;
    EffectContext context;
};

// Reverses the cast made in create, so it is valid only for a handle from there that has not been
// released. Callers check for null first.
EffectContext* contextOf(effect_handle_t handle) {
    return &reinterpret_cast<EffectHandle*>(handle)->context;
}

// Compares the implementation UUID, not the type UUID. The struct is 16 bytes without padding (4 +
// 2 + 2 + 2 + 6), so memcmp sees only real fields.
bool isEffectUuid(const effect_uuid_t* uuid) {
    return uuid != nullptr && memcmp(uuid, &kEffectUuid, sizeof(kEffectUuid)) == 0;
}

// Claims n bytes of a buffer; null when fewer remain. Claims are counted in 64 bits, so no
// stated size can wrap into a small one.
uint8_t* claim(ParserBuffer& b, uint64_t n) {
    // skip takes an int. Without this test a claim of 4294967300 bytes would be cast to 4 and
    // succeed.
    if (n > static_cast<uint64_t>(INT32_MAX)) return nullptr;
    // Taken before skip moves the position, so the result is the start of the claimed bytes.
    uint8_t* at = b.data + b.position;
    return b.skip(static_cast<int>(n)) ? at : nullptr;
}

// The caller passes its own __func__, since the name used here would be that of this helper. -22
// is -EINVAL.
int32_t invalid(const char* handler) {
    MRL_LOGE("%s() Invalid command data", handler);
    return -22;
}

}  // namespace

// The indication flags ask the framework to send volume, device and audio mode changes, so they
// belong with the matching handlers below. The tunnel flag marks the effect as hardware
// accelerated for offloaded playback. The two zeros are the CPU load and memory figures.
const effect_descriptor_t MrlEffect::kDescriptor = {
    kTypeUuid,
    kEffectUuid,
    EFFECT_CONTROL_API_VERSION,
    EFFECT_FLAG_TYPE_INSERT | EFFECT_FLAG_INSERT_ANY | EFFECT_FLAG_VOLUME_IND |
        EFFECT_FLAG_DEVICE_IND | EFFECT_FLAG_HW_ACC_TUNNEL | EFFECT_FLAG_AUDIO_MODE_IND,
    0,
    0,
    "ZORP_offload",
    "Murel Laboratories",
};

// The last entry is the optional reverse-stream function, which this effect does not provide.
const effect_interface_s MrlEffect::kInterface = {
    MrlEffect::effectProcess,
    MrlEffect::effectCommand,
    MrlEffect::effectGetDescriptor,
    nullptr,
};

#define UUID_FORMAT "%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X"
// Dereferences u ten times, so it needs a pointer already checked for null and an argument without
// side effects. Its ten values must match the ten conversions in UUID_FORMAT.
#define UUID_ARGS(u)                                                                      \
    (u)->timeLow, (u)->timeMid, (u)->timeHiAndVersion, (u)->clockSeq, (u)->node[0], (u)->node[1], \
        (u)->node[2], (u)->node[3], (u)->node[4], (u)->node[5]

// Builds the handle record with its context and writes *pHandle only on success. The session and
// I/O ids are logged but not kept. Engine setup is left to the later EFFECT_CMD_INIT.
int32_t MrlEffect::create(const effect_uuid_t* uuid, int32_t sessionId, int32_t ioId,
                          effect_handle_t* pHandle) {
    if (pHandle == nullptr) {
        MRL_LOGE("%s() Called with NULL pointer", __func__);
        return -22;
    }
    if (!isEffectUuid(uuid)) {
        MRL_LOGE("%s() invalid UUID specified", __func__);
        return -2;
    }
    MRL_LOGI("%s(uuid=" UUID_FORMAT ", sessionId=%i, ioId=%i, pHandle=%p)", __func__,
             UUID_ARGS(uuid), sessionId, ioId, pHandle);
    // The context is constructed in place from the empty braces, as it cannot be copied. The
    // record belongs to the framework until it calls release.
    auto* record = new (std::nothrow) EffectHandle{&kInterface, {}};
    if (record == nullptr) return -12;
    *pHandle = reinterpret_cast<effect_handle_t>(record);
    MRL_LOGI("%s() Created effect %s", __func__, kDescriptor.name);
    return 0;
}

// Destroys the context along with the record, so the handle is dead afterwards. A null handle is
// harmless to delete and also gives 0.
int32_t MrlEffect::release(effect_handle_t handle) {
    MRL_LOGI("%s(handle=%p)", __func__, handle);
    delete reinterpret_cast<EffectHandle*>(handle);
    return 0;
}

int32_t MrlEffect::getDescriptor(const effect_uuid_t* uuid, effect_descriptor_t* pDescriptor) {
    if (uuid == nullptr || pDescriptor == nullptr) {
        MRL_LOGE("%s() called with NULL pointers", __func__);
        return -22;
    }
    // The null test has to come before this log line, because UUID_ARGS reads through the pointer.
    MRL_LOGI("%s(uuid=" UUID_FORMAT ", pDescriptor=%p)", __func__, UUID_ARGS(uuid), pDescriptor);
    if (!isEffectUuid(uuid)) {
        MRL_LOGE("%s() UUID not found", __func__);
        return -2;
    }
    *pDescriptor = kDescriptor;
    MRL_LOGI("%s() Returning descriptor for %s", __func__, kDescriptor.name);
    return 0;
}

int32_t MrlEffect::effectProcess(effect_handle_t handle, audio_buffer_t* inBuffer,
                                 audio_buffer_t* outBuffer) {
    MRL_LOGT("%s(handle=%p, inBuffer=%p, outBuffer=%p)", __func__, handle, inBuffer, outBuffer);
    if (handle == nullptr || inBuffer == nullptr || outBuffer == nullptr) {
        MRL_LOGE("%s() called with NULL parameters", __func__);
        return -22;
    }
    return contextOf(handle)->process(inBuffer, outBuffer);
}

int32_t MrlEffect::effectGetDescriptor(effect_handle_t handle, effect_descriptor_t* pDescriptor) {
    MRL_LOGD("%s(handle=%p)", __func__, handle);
    if (handle == nullptr || pDescriptor == nullptr) {
        MRL_LOGE("%s() called with invalid parameters", __func__);
        return -22;
    }
    *pDescriptor = kDescriptor;
    return 0;
}

// Runs one command. On success *pReplySize changes from the room offered to the bytes actually
// written; on failure it keeps the caller's value.
int32_t MrlEffect::effectCommand(effect_handle_t handle, uint32_t cmdCode, uint32_t cmdSize,
                                 void* pCmdData, uint32_t* pReplySize, void* pReplyData) {
    const uint32_t capacity = pReplySize != nullptr ? *pReplySize : 0;
    MRL_LOGT("%s(handle=%p, cmdCode=%u, cmdSize=%u, pCmdData=%p, replySize=%u, pReplyData=%p)",
             __func__, handle, cmdCode, cmdSize, pCmdData, capacity, pReplyData);
    if (handle == nullptr) {
        MRL_LOGE("%s() called with NULL handle", __func__);
        return -22;
    }
    // A missing buffer offers no bytes, whatever size comes with it. The cursors count in signed
    // 32 bits: a size of 2^31 or more is negative there and offers nothing either.
    ParserBuffer cmd(pCmdData, static_cast<int32_t>(effect_checks::offered(pCmdData, cmdSize)));
    ParserBuffer reply(pReplyData,
                       static_cast<int32_t>(effect_checks::replyOffered(pReplyData, pReplySize)));
    // Left unset here: each case assigns it and the default branch returns, so a new case must
    // assign it too.
    Handler handler;
    switch (cmdCode) {
        case EFFECT_CMD_INIT: handler = handle_EFFECT_CMD_INIT; break;
        case EFFECT_CMD_SET_CONFIG: handler = handle_EFFECT_CMD_SET_CONFIG; break;
        case EFFECT_CMD_RESET: handler = handle_EFFECT_CMD_RESET; break;
        case EFFECT_CMD_ENABLE: handler = handle_EFFECT_CMD_ENABLE; break;
        case EFFECT_CMD_DISABLE: handler = handle_EFFECT_CMD_DISABLE; break;
        case EFFECT_CMD_SET_PARAM: handler = handle_EFFECT_CMD_SET_PARAM; break;
        case EFFECT_CMD_GET_PARAM: handler = handle_EFFECT_CMD_GET_PARAM; break;
        case EFFECT_CMD_SET_DEVICE: handler = handle_EFFECT_CMD_SET_DEVICE; break;
        case EFFECT_CMD_SET_VOLUME: handler = handle_EFFECT_CMD_SET_VOLUME; break;
        case EFFECT_CMD_SET_AUDIO_MODE: handler = handle_EFFECT_CMD_SET_AUDIO_MODE; break;
        case EFFECT_CMD_GET_CONFIG: handler = handle_EFFECT_CMD_GET_CONFIG; break;
        case EFFECT_CMD_OFFLOAD: handler = handle_EFFECT_CMD_OFFLOAD; break;
        default:
            MRL_LOGE("%s() Unknown command code: %d", __func__, cmdCode);
            return -22;
    }
    const int32_t r = handler(contextOf(handle), cmd, reply);
    // The reply cursor has moved past exactly what the handler claimed: 4 for a status reply, 0
    // for commands such as reset that claim nothing.
    if (r == 0 && pReplySize != nullptr) *pReplySize = static_cast<uint32_t>(reply.position);
    return r;
}

int32_t MrlEffect::handle_EFFECT_CMD_INIT(EffectContext* c, ParserBuffer&, ParserBuffer& reply) {
    MRL_LOGD("%s()", __func__);
    // The room for the answer is claimed before init runs. Otherwise the context could change
    // state while the host gets an error.
    uint8_t* at = claim(reply, sizeof(int32_t));
    if (at == nullptr) return invalid(__func__);
    const int32_t r = c->init();
    memcpy(at, &r, sizeof(r));
    return 0;
}

int32_t MrlEffect::handle_EFFECT_CMD_SET_CONFIG(EffectContext* c, ParserBuffer& cmd,
                                                ParserBuffer& reply) {
    MRL_LOGD("%s()", __func__);
    uint8_t* at = claim(reply, sizeof(int32_t));
    // Command bytes are claimed only if the reply had room, so one null test covers both failures.
    const uint8_t* data = at != nullptr ? claim(cmd, sizeof(effect_config_t)) : nullptr;
    if (data == nullptr) return invalid(__func__);
    effect_config_t config;
    // Copied rather than cast, because the host's bytes need not be aligned for the struct.
    memcpy(&config, data, sizeof(config));
    const int32_t r = c->setConfig(config);
    memcpy(at, &r, sizeof(r));
    return 0;
}

int32_t MrlEffect::handle_EFFECT_CMD_RESET(EffectContext* c, ParserBuffer&, ParserBuffer&) {
    MRL_LOGD("%s()", __func__);
    c->reset();
    return 0;
}

int32_t MrlEffect::handle_EFFECT_CMD_ENABLE(EffectContext* c, ParserBuffer&, ParserBuffer& reply) {
    MRL_LOGD("%s()", __func__);
    uint8_t* at = claim(reply, sizeof(int32_t));
    if (at == nullptr) return invalid(__func__);
    const int32_t r = c->enable();
    memcpy(at, &r, sizeof(r));
    return 0;
}

int32_t MrlEffect::handle_EFFECT_CMD_DISABLE(EffectContext* c, ParserBuffer&,
                                             ParserBuffer& reply) {
    MRL_LOGD("%s()", __func__);
    uint8_t* at = claim(reply, sizeof(int32_t));
    if (at == nullptr) return invalid(__func__);
    const int32_t r = c->disable();
    memcpy(at, &r, sizeof(r));
    return 0;
}

// The command is an effect_param_t header, a 4-byte identifier and then vsize bytes of value. The
// status inside the incoming header is not used.
int32_t MrlEffect::handle_EFFECT_CMD_SET_PARAM(EffectContext* c, ParserBuffer& cmd,
                                               ParserBuffer& reply) {
    MRL_LOGD("%s()", __func__);
    uint8_t* at = claim(reply, sizeof(int32_t));
    const uint8_t* head = at != nullptr ? claim(cmd, sizeof(effect_param_t)) : nullptr;
    if (head == nullptr) return invalid(__func__);
    effect_param_t header;
    memcpy(&header, head, sizeof(header));
    // Only 4-byte identifiers are supported. As 4 is already a multiple of the int size, the value
    // follows with no padding, which is why it is found at body + 4 below.
    if (header.psize != sizeof(int32_t)) return invalid(__func__);
    // The header was claimed already, so its size is taken off the full record size. The claim
    // proves that the value lies inside the command before the context gets a pointer to it.
    uint8_t* body = claim(cmd, effect_checks::paramRecordSize(header, true) - sizeof(header));
    if (body == nullptr) return invalid(__func__);
    int32_t identifier;
    memcpy(&identifier, body, sizeof(identifier));
    const int32_t r = c->setParam(identifier, header.vsize, body + sizeof(identifier));
    memcpy(at, &r, sizeof(r));
    return 0;
}

// The reply repeats the request's shape: a 12-byte header, the 4-byte identifier, then the value.
// A failing lookup still returns 0 here, as its error travels in the header's status field.
int32_t MrlEffect::handle_EFFECT_CMD_GET_PARAM(EffectContext* c, ParserBuffer& cmd,
                                               ParserBuffer& reply) {
    MRL_LOGT("%s()", __func__);
    const uint8_t* head = claim(cmd, sizeof(effect_param_t));
    effect_param_t header{};
    if (head != nullptr) memcpy(&header, head, sizeof(header));
    // Each step yields null if the one before it failed, so the single test on out covers a short
    // command, a wrong identifier size and a short reply.
    const uint8_t* param =
        head != nullptr && header.psize == sizeof(int32_t) ? claim(cmd, sizeof(int32_t)) : nullptr;
    uint8_t* out = param != nullptr ? claim(reply, sizeof(effect_param_t) + sizeof(int32_t))
                                    : nullptr;
    if (out == nullptr) return invalid(__func__);
    int32_t identifier;
    memcpy(&identifier, param, sizeof(identifier));
    // vsize starts as the room left after the 16 bytes just claimed, not as the size stated in the
    // request. A 48-byte reply offers 32 bytes for the value.
    effect_param_t answer{0, sizeof(int32_t),
                          static_cast<uint32_t>(reply.size - reply.position)};
    uint8_t* value = out + sizeof(effect_param_t) + sizeof(int32_t);
    // The value is written straight into the reply, while the header is copied in afterwards
    // because its status and vsize are known only now.
    answer.status = c->getParam(identifier, &answer.vsize, value);
    memcpy(out, &answer, sizeof(answer));
    memcpy(out + sizeof(answer), &identifier, sizeof(identifier));
    // The value is already in place; this claim moves the cursor so that the reported size
    // includes it. A 4-byte value gives a reply of 20 bytes.
    if (claim(reply, answer.vsize) == nullptr) {
        MRL_LOGE("%s() Invalid num of byte: %d to skip", __func__, answer.vsize);
    }
    return 0;
}

int32_t MrlEffect::handle_EFFECT_CMD_SET_DEVICE(EffectContext* c, ParserBuffer& cmd,
                                                ParserBuffer&) {
    const uint8_t* data = claim(cmd, sizeof(uint32_t));
    if (data == nullptr) return invalid(__func__);
    uint32_t device;
    memcpy(&device, data, sizeof(device));
    MRL_LOGD("%s(device=0x%08x)", __func__, device);
    c->setDevice(device);
    return 0;
}

int32_t MrlEffect::handle_EFFECT_CMD_SET_VOLUME(EffectContext* c, ParserBuffer& cmd,
                                                ParserBuffer&) {
    // Counts whole 4-byte volumes: 10 bytes give 2, and the last 2 bytes are ignored. The cursor
    // size can be negative, so it is raised to 0 before the unsigned cast. A count of 0 is
    // refused.
    const uint32_t count = static_cast<uint32_t>(std::max(cmd.size - cmd.position, 0)) / 4;
    const uint8_t* data = count > 0 ? claim(cmd, uint64_t{count} * 4) : nullptr;
    if (data == nullptr) return invalid(__func__);
    // The copy gives the context an aligned array, which the raw command bytes do not guarantee.
    std::vector<int32_t> volumes(count);
    memcpy(volumes.data(), data, count * 4);
    if (count >= 2) MRL_LOGV("%s(vl=%d, vr=%d)", __func__, volumes[0], volumes[1]);
    c->setVolume(count, volumes.data());
    return 0;
}

int32_t MrlEffect::handle_EFFECT_CMD_SET_AUDIO_MODE(EffectContext* c, ParserBuffer& cmd,
                                                    ParserBuffer&) {
    const uint8_t* data = claim(cmd, sizeof(int32_t));
    if (data == nullptr) return invalid(__func__);
    int32_t mode;
    memcpy(&mode, data, sizeof(mode));
    MRL_LOGV("%s(mode=0x%08x)", __func__, mode);
    c->setAudioMode(mode);
    return 0;
}

// Unlike the set handlers, this one has no status word in its reply, so a getConfig error is
// passed on as the command's own result.
int32_t MrlEffect::handle_EFFECT_CMD_GET_CONFIG(EffectContext* c, ParserBuffer&,
                                                ParserBuffer& reply) {
    MRL_LOGV("%s()", __func__);
    // The room is checked first; a failing getConfig leaves the reply untouched.
    const int remaining = reply.size - reply.position;
    if (remaining < static_cast<int>(sizeof(effect_config_t))) return invalid(__func__);
    effect_config_t config;
    const int32_t r = c->getConfig(&config);
    if (r != 0) return r;
    // This claim cannot return null, as the room was checked above and nothing has moved the
    // cursor since.
    memcpy(claim(reply, sizeof(config)), &config, sizeof(config));
    return 0;
}

int32_t MrlEffect::handle_EFFECT_CMD_OFFLOAD(EffectContext* c, ParserBuffer& cmd,
                                             ParserBuffer& reply) {
    uint8_t* at = claim(reply, sizeof(int32_t));
    const uint8_t* data = at != nullptr ? claim(cmd, sizeof(effect_offload_param_t)) : nullptr;
    if (data == nullptr) return invalid(__func__);
    // The flag is one byte; any non-zero byte means offloaded.
    effect_offload_param_t param;
    // Read as a byte and compared, because loading a bool that holds something other than 0 or 1
    // is undefined.
    param.isOffload = data[0] != 0;
    // The int after the one-byte flag is aligned to 4, so the handle sits at offset 4 and bytes 1
    // to 3 are padding.
    memcpy(&param.ioHandle, data + 4, sizeof(param.ioHandle));
    MRL_LOGD("%s(offload=%d, ioHandle=%d)", __func__, param.isOffload, param.ioHandle);
    const int32_t r = c->offload(param.isOffload, param.ioHandle);
    memcpy(at, &r, sizeof(r));
    return 0;
}

}  // namespace murel

extern "C" {
// The framework looks this table up by the symbol name AELI. C linkage keeps the name unmangled,
// and default visibility exports it even when the library is built with hidden symbols.
__attribute__((visibility("default"))) audio_effect_library_t AELI = {
    AUDIO_EFFECT_LIBRARY_TAG,
    EFFECT_LIBRARY_API_VERSION,
    "Effect QDSP ZORP Library",
    "Murel Laboratories",
    murel::MrlEffect::create,
    murel::MrlEffect::release,
    murel::MrlEffect::getDescriptor,
};
}
