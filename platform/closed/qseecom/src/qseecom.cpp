// A simulated secure world: applications are "loaded" from files of the device root and answer
// in-process. Everything is guarded by one mutex, as the real client serializes on its driver.

#include <QSEEComAPI.h>
#include <device/path.h>
#include <qseecom_sim/control.h>
#include <standin/record.h>

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>

namespace {

// One loaded application. The handle's shared_buf points into buffer, so buffer must keep its size
// from load to unload; a reallocation would leave the client with a dangling pointer.
struct App {
    std::vector<unsigned char> buffer;
    bool keyWriter = false;
    bool dead = false;
};

// A run of scripted failures. take uses one up and hands out its code: with count 2 the first two
// calls return true, and the third returns false and leaves out untouched.
struct Script {
    int count = 0;
    int code = -1;
    bool take(int* out) {
        if (count <= 0) return false;
        --count;
        *out = code;
        return true;
    }
};

// State shared by the client calls and the test controls, guarded by lock. Written keys and the
// product name belong to the world and not to an application, so command 1 of another application
// still sees the keys after their writer was unloaded.
struct World {
    std::mutex lock;
    std::map<QSEECom_handle*, App> apps;
    std::deque<std::string> events;
    Script loads, sends, bandwidthUp, bandwidthDown, unloads;
    bool lie = false;
    uint32_t lieWord = 0;
    std::map<uint32_t, std::vector<uint8_t>> responses;
    std::vector<uint8_t> keys;
    bool keysWritten = false;
    std::string product;

    // A device runs for weeks: only the latest events are kept.
    void event(std::string what) {
        // Takes no lock: the caller already holds it, and a std::mutex must not be locked twice by
        // one thread.
        standin::keepLatest(events, std::move(what), qseecom_sim::kRecordedEvents);
    }
};

// Allocated on first use and never freed, so a call during process exit still finds the mutex and
// the maps.
World& world() {
    static World* w = new World();
    return *w;
}

constexpr uint32_t kHdcpSeed = 0x4d1c7a35u;
constexpr uint32_t kKeyboxSeed = 0x9e3779b9u;
constexpr size_t kHdcpClear = 588;
constexpr size_t kKeyboxClear = 128;
constexpr size_t kKeyboxEncoded = 292;

// Xorshift generator that gives the top byte of each state. The same seed repeats the same bytes,
// so one XOR seals and a second one opens. The seed must not be zero: the state would stay zero
// and the XOR would change nothing.
std::vector<uint8_t> keystream(uint32_t seed, size_t n) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// FNV-1a, wrapping at 32 bits. It is taken over the clear bytes, so after decryption a mismatch
// shows that the material was altered or not sealed here.
uint32_t checksum(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Host byte order; memcpy because p may be unaligned inside a buffer.
uint32_t word(const uint8_t* p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

void putWord(std::vector<uint8_t>* v, uint32_t w) {
    uint8_t b[4];
    memcpy(b, &w, 4);
    v->insert(v->end(), b, b + 4);
}

std::vector<uint8_t> status(uint32_t s, uint32_t second) {
    std::vector<uint8_t> v;
    putWord(&v, s);
    putWord(&v, second);
    return v;
}

// Reads chars / 2 pairs of hex digits. The isxdigit checks are needed because sscanf skips blanks
// and takes signs, so " 5" would pass as 5. On false, out may be partly written.
bool unhex(const char* text, size_t chars, uint8_t* out) {
    for (size_t i = 0; i < chars / 2; ++i) {
        unsigned v;
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        if (!isxdigit(static_cast<unsigned char>(pair[0])) ||
            !isxdigit(static_cast<unsigned char>(pair[1])) || sscanf(pair, "%2x", &v) != 1) {
            return false;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Takes 588 sealed bytes and their checksum word, 592 in all; another length or a wrong checksum
// gives {1, 0}. The answer is also 592 bytes, a zero word and the clear key, so the caller's
// response region needs 596 with the length word in front, or the key is cut.
std::vector<uint8_t> decryptHdcp(const uint8_t* sealed, size_t n) {
    if (n != kHdcpClear + 4) return status(1, 0);
    std::vector<uint8_t> clear(sealed, sealed + kHdcpClear);
    auto ks = keystream(kHdcpSeed, kHdcpClear);
    for (size_t i = 0; i < kHdcpClear; ++i) clear[i] ^= ks[i];
    if (checksum(clear.data(), clear.size()) != word(sealed + kHdcpClear)) return status(1, 0);
    std::vector<uint8_t> out;
    putWord(&out, 0);
    out.insert(out.end(), clear.begin(), clear.end());
    return out;
}

// Works back from the end of the text, which is the first NUL or n, so a device id of any length
// may stand in front: in 300 characters the encoded part starts at 8. It holds 256 hex digits of
// key, 8 of checksum and 28 characters that are not checked.
std::vector<uint8_t> decryptKeybox(const uint8_t* text, size_t n) {
    size_t len = strnlen(reinterpret_cast<const char*>(text), n);
    if (len < kKeyboxEncoded) return status(1, 0);
    const char* encoded = reinterpret_cast<const char*>(text) + len - kKeyboxEncoded;
    uint8_t clear[kKeyboxClear];
    uint8_t sum[4];
    if (!unhex(encoded, 2 * kKeyboxClear, clear) || !unhex(encoded + 2 * kKeyboxClear, 8, sum)) {
        return status(1, 0);
    }
    auto ks = keystream(kKeyboxSeed, kKeyboxClear);
    for (size_t i = 0; i < kKeyboxClear; ++i) clear[i] ^= ks[i];
    // sealKeybox prints the sum with its highest digits first, so the bytes are joined from the
    // top; word() would follow the host's byte order instead.
    uint32_t expected = (uint32_t{sum[0]} << 24) | (uint32_t{sum[1]} << 16) |
                        (uint32_t{sum[2]} << 8) | sum[3];
    if (checksum(clear, kKeyboxClear) != expected) return status(1, 0);
    std::vector<uint8_t> out;
    putWord(&out, 0);
    out.insert(out.end(), clear, clear + kKeyboxClear);
    return out;
}

// Runs one command without its length word, with the world's lock held by the caller. A command
// too short for an id is echoed like an unknown one.
std::vector<uint8_t> answer(World& w, App& app, const std::vector<uint8_t>& cmd) {
    if (cmd.size() < 4) return cmd;
    uint32_t host = word(cmd.data());
    // Known ids are small, so a word above 0xffff is taken as sent in the other byte order:
    // 0x11000000 becomes 0x11, command 17.
    uint32_t id = host <= 0xffff ? host : __builtin_bswap32(host);
    // Scripted answers are looked up by the word as read, before any swap, and replace the
    // built-in command altogether: a scripted command 2 keeps no keys.
    auto scripted = w.responses.find(host);
    if (scripted != w.responses.end()) return scripted->second;
    const uint8_t* rest = cmd.data() + 4;
    size_t restLen = cmd.size() - 4;
    switch (id) {
        case 1:
            return status(w.keysWritten ? 0 : 1, 0);
        case 2:
            if (!app.keyWriter) return status(1, 0);
            w.keys.assign(rest, rest + restLen);
            w.keysWritten = true;
            return status(0, 0);
        case 5:
            return decryptKeybox(rest, restLen);
        case 11:
            return status(0, w.keysWritten ? 1 : 0);
        case 16:
            // The name ends at its first NUL or after 16 bytes, whichever comes first.
            w.product.assign(reinterpret_cast<const char*>(rest), strnlen(reinterpret_cast<const char*>(rest), std::min<size_t>(restLen, 16)));
            return status(0, 0);
        case 17:
            return decryptHdcp(rest, restLen);
        default:
            return cmd;
    }
}

// Subtracts instead of adding, so a huge len cannot wrap around: in a 100-byte buffer, offset 90
// with length 20 fails because only 10 bytes remain.
bool inside(const App& app, const void* p, uint32_t len) {
    auto base = reinterpret_cast<uintptr_t>(app.buffer.data());
    auto at = reinterpret_cast<uintptr_t>(p);
    return at >= base && at - base <= app.buffer.size() && len <= app.buffer.size() - (at - base);
}

}  // namespace

extern "C" int QSEECom_start_app(QSEECom_handle** handle, const char* directory, const char* name,
                                 uint32_t shared_size) {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    if (handle == nullptr || directory == nullptr || name == nullptr || shared_size == 0) {
        return -22;
    }
    std::string where = std::string(directory) + " " + name;
    int code;
    // Comes before the image is opened, so a refusal is used up even when the file does not exist.
    if (w.loads.take(&code)) {
        w.event("load " + where + " refused");
        return code;
    }
    // The image's first line tells what the application is.
    device::Fd image(device::openFile(std::string(directory) + "/" + name + ".mbn", O_RDONLY));
    char head[64];
    ssize_t got = image.ok() ? read(image.get(), head, sizeof(head)) : -1;
    // An empty image counts as missing, like one that cannot be opened or read.
    if (got <= 0) {
        w.event("load " + where + " missing");
        return -2;
    }
    auto* h = new QSEECom_handle();
    App& app = w.apps[h];
    app.buffer.assign(shared_size, 0);
    app.keyWriter = std::string_view(head, static_cast<size_t>(got)).rfind("keywriter", 0) == 0;
    // The map keeps its nodes in place, so this pointer stays valid while other applications come
    // and go.
    h->shared_buf = app.buffer.data();
    *handle = h;
    w.event("load " + where + " ok");
    return 0;
}

// A refused unload keeps both the application and *handle, so the caller can try again. Success
// frees the shared buffer, and pointers into it must not be used afterwards.
extern "C" int QSEECom_shutdown_app(QSEECom_handle** handle) {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    if (handle == nullptr || *handle == nullptr || w.apps.count(*handle) == 0) return -22;
    int code;
    if (w.unloads.take(&code)) {
        w.event("unload refused");
        return code;
    }
    w.apps.erase(*handle);
    delete *handle;
    *handle = nullptr;
    w.event("unload ok");
    return 0;
}

extern "C" int QSEECom_send_cmd(QSEECom_handle* handle, void* send_buf, uint32_t send_len,
                                void* resp_buf, uint32_t resp_len) {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    auto found = w.apps.find(handle);
    if (found == w.apps.end()) return -22;
    App& app = found->second;
    // Each region starts with a four-byte length word followed by the payload, hence the minimum
    // of 4.
    if (send_len < 4 || resp_len < 4 || !inside(app, send_buf, send_len) ||
        !inside(app, resp_buf, resp_len)) {
        return -22;
    }
    // Checked before the script, so a dead application uses up no scripted failure.
    if (app.dead) {
        w.event("send dead");
        return -19;
    }
    int code;
    if (w.sends.take(&code)) {
        w.event("send failed");
        return code;
    }
    auto* in = static_cast<uint8_t*>(send_buf);
    // The caller's length word is capped by its region: a word of 100 with send_len 64 gives a
    // 60-byte command.
    uint32_t len = std::min(word(in), send_len - 4);
    // The command is copied out before the response is written, so the two regions may overlap.
    std::vector<uint8_t> cmd(in + 4, in + 4 + len);
    std::vector<uint8_t> rsp = answer(w, app, cmd);
    if (rsp.size() > resp_len - 4) rsp.resize(resp_len - 4);
    uint32_t rspLen = static_cast<uint32_t>(rsp.size());
    // Changes only the length word, and only once. The bytes copied below still follow rsp.size(),
    // which was cut to fit the region.
    if (w.lie) {
        rspLen = w.lieWord;
        w.lie = false;
    }
    auto* out = static_cast<uint8_t*>(resp_buf);
    memcpy(out, &rspLen, 4);
    memcpy(out + 4, rsp.data(), rsp.size());
    std::fill(rsp.begin(), rsp.end(), 0);
    std::fill(cmd.begin(), cmd.end(), 0);
    w.event("send ok");
    return 0;
}

extern "C" int QSEECom_set_bandwidth(QSEECom_handle* handle, bool high) {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.apps.count(handle) == 0) return -22;
    std::string what = high ? "bandwidth up" : "bandwidth down";
    int code;
    // Each direction has its own script, so refusing "up" leaves "down" working.
    if ((high ? w.bandwidthUp : w.bandwidthDown).take(&code)) {
        w.event(what + " refused");
        return code;
    }
    w.event(what + " ok");
    return 0;
}

namespace qseecom_sim {

// Leaves the dead flag of loaded applications as it is: one that was killed keeps failing until
// its client unloads it.
void reset() {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    w.events.clear();
    w.loads = w.sends = w.bandwidthUp = w.bandwidthDown = w.unloads = Script();
    w.lie = false;
    w.responses.clear();
    w.keys.clear();
    w.keysWritten = false;
    w.product.clear();
}

std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(world().lock);
    return {world().events.begin(), world().events.end()};
}

void clearEvents() {
    std::lock_guard<std::mutex> guard(world().lock);
    world().events.clear();
}

int loadedCount() {
    std::lock_guard<std::mutex> guard(world().lock);
    return static_cast<int>(world().apps.size());
}

// Replaces what is left of an earlier run, as do the three controls below; n of 0 cancels it.
void refuseLoads(int n, int code) {
    std::lock_guard<std::mutex> guard(world().lock);
    world().loads = {n, code};
}

void failSends(int n, int code) {
    std::lock_guard<std::mutex> guard(world().lock);
    world().sends = {n, code};
}

void refuseBandwidth(bool high, int n, int code) {
    std::lock_guard<std::mutex> guard(world().lock);
    (high ? world().bandwidthUp : world().bandwidthDown) = {n, code};
}

void refuseUnloads(int n, int code) {
    std::lock_guard<std::mutex> guard(world().lock);
    world().unloads = {n, code};
}

void lieLength(uint32_t w) {
    std::lock_guard<std::mutex> guard(world().lock);
    world().lie = true;
    world().lieWord = w;
}

void killApps() {
    std::lock_guard<std::mutex> guard(world().lock);
    for (auto& app : world().apps) app.second.dead = true;
}

void setResponse(uint32_t id, const std::vector<uint8_t>& response) {
    std::lock_guard<std::mutex> guard(world().lock);
    world().responses[id] = response;
}

// Input is zero-padded or cut to 588 bytes. The checksum must be taken before the XOR, because
// decryptHdcp compares it with the clear bytes.
std::vector<uint8_t> sealHdcpKey(const std::vector<uint8_t>& clear) {
    std::vector<uint8_t> sealed(clear);
    sealed.resize(kHdcpClear);
    uint32_t sum = checksum(sealed.data(), sealed.size());
    auto ks = keystream(kHdcpSeed, kHdcpClear);
    for (size_t i = 0; i < kHdcpClear; ++i) sealed[i] ^= ks[i];
    putWord(&sealed, sum);
    return sealed;
}

// Builds what decryptKeybox reads from the end: 256 hex digits, 8 checksum digits and 28 dots, 292
// characters after the device id. Input is zero-padded or cut to 128 bytes.
std::string sealKeybox(const std::string& deviceId, const std::vector<uint8_t>& clear) {
    std::vector<uint8_t> bytes(clear);
    bytes.resize(kKeyboxClear);
    uint32_t sum = checksum(bytes.data(), bytes.size());
    auto ks = keystream(kKeyboxSeed, kKeyboxClear);
    std::string text = deviceId;
    char hex[9];
    for (size_t i = 0; i < kKeyboxClear; ++i) {
        snprintf(hex, sizeof(hex), "%02x", bytes[i] ^ ks[i]);
        text += hex;
    }
    snprintf(hex, sizeof(hex), "%08x", sum);
    text += hex;
    text.append(kKeyboxEncoded - 2 * kKeyboxClear - 8, '.');
    return text;
}

std::vector<uint8_t> writtenKeys() {
    std::lock_guard<std::mutex> guard(world().lock);
    return world().keys;
}

std::string productName() {
    std::lock_guard<std::mutex> guard(world().lock);
    return world().product;
}

}  // namespace qseecom_sim
