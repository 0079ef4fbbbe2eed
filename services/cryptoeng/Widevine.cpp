// The Widevine keybox commands log without a tag.
#include <cutils/properties.h>
#include <dlfcn.h>
#include <log/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "cryptoeng_hidl.h"
#include "cryptoeng_internal.h"

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::cryptoeng::V1_0::ICryptoeng;

namespace {

constexpr const char* kTag = nullptr;
constexpr const char* kWidevineProperty = "sys.vosk.bsp.drm.widevine.info";
// A keybox text is a device id followed by this many encoded characters, so the id's length is the
// total less 292.
constexpr size_t kEncodedPart = 292;
// Limits what decryptKeybox sends: its request buffer has 4 + 396 = 400 bytes.
constexpr uint32_t kMaxKeyboxText = 396;
constexpr size_t kClearKeybox = 128;
constexpr size_t kDeviceIdLen = 32;
constexpr size_t kKeyboxBuffer = 4096;

typedef int (*OecStatus)();
typedef int (*OecInstall)(const uint8_t*, size_t);
typedef int (*OecDeviceId)(uint8_t*, size_t*);
// Input and its length, output and its length, then a last pair that is passed as null and 0 here.
typedef int (*OecWrap)(const uint8_t*, size_t, uint8_t*, size_t*, const uint8_t*, size_t);
typedef uint32_t (*OecApiVersion)();
typedef const char* (*OecLevel)();

// The priority is pasted onto ANDROID_LOG_, so it must be written as a bare word such as ERROR.
#define WV_LOG(prio, ...) __android_log_print(ANDROID_LOG_##prio, kTag, __VA_ARGS__)

// Plain pointers into the loaded library. They are valid only while the handle given to lookup
// stays open, and this struct does not own that handle.
struct Oec {
    OecStatus init, terminate, valid;
    OecInstall installOemCert, install;
    OecDeviceId deviceId;
    OecWrap wrap;
    OecApiVersion apiVersion;
    OecLevel level;
};

// Fills every slot or returns false at the first missing symbol. After false the remaining slots
// are unset, so no member may be called.
bool lookup(void* library, Oec* oec) {
    struct {
        const char* name;
        void** slot;
    } entries[] = {
        {"_oecc01", reinterpret_cast<void**>(&oec->init)},
        {"_oecc02", reinterpret_cast<void**>(&oec->terminate)},
        {"_oecc03", reinterpret_cast<void**>(&oec->installOemCert)},
        {"_oecc05", reinterpret_cast<void**>(&oec->valid)},
        {"_oecc07", reinterpret_cast<void**>(&oec->deviceId)},
        {"_oecc22", reinterpret_cast<void**>(&oec->apiVersion)},
        {"_oecc23", reinterpret_cast<void**>(&oec->level)},
        {"_oecc08", reinterpret_cast<void**>(&oec->wrap)},
        {"_oecc03", reinterpret_cast<void**>(&oec->install)},
    };
    for (auto& e : entries) {
        *e.slot = dlsym(library, e.name);
        // dlerror is read straight after the failed dlsym, while it still describes this symbol.
        if (*e.slot == nullptr) {
            WV_LOG(ERROR, "%s, Fail to load symbol --[%s]", "widevineKeyboxCmds", dlerror());
            return false;
        }
    }
    return true;
}

// The device id as a terminated text of at most 32 characters; false on failure.
bool read_device_id(const Oec& oec, char (&id)[kDeviceIdLen + 1], size_t* length, int* ret) {
    memset(id, 0, sizeof(id));
    // Passed in as the room available and handed back as the length the library reports.
    size_t n = kDeviceIdLen;
    *ret = oec.deviceId(reinterpret_cast<uint8_t*>(id), &n);
    *length = strnlen(id, std::min(n, kDeviceIdLen));
    // The buffer has 33 bytes, so index 32 is valid when the id fills all 32. The length ends at
    // the first zero byte, and a reported length above 32 is cut to 32.
    id[*length] = '\0';
    return *ret == 0;
}

// Steps of a keybox write after the checks; returns the failure text or null.
const char* install_keybox(const Oec& oec, const char* keybox, size_t length) {
    // Receives the clear keybox. Once it has been filled, every path below runs through the wipe
    // near the end, so add no return in between.
    uint8_t clear[kClearKeybox] = {};
    // Runs command 5 as a nested call to the service. A text longer than 396 characters is refused
    // there and ends as a decrypt failure.
    if (decryptKeybox(5, clear, keybox, static_cast<uint32_t>(length)) != 0) {
        WV_LOG(ERROR, "%s, decryptKeybox fail", "widevineKeyboxCmds");
        return "err: keybox decrypt fail\n";
    }
    const char* failure = nullptr;
    size_t size = 0;
    // The first wrap has no output buffer and serves to learn the size. A result of 7 is accepted
    // like 0, here and in the second wrap.
    int ret = oec.wrap(clear, kClearKeybox, nullptr, &size, nullptr, 0);
    uint8_t* wrapped = nullptr;
    if (ret != 0 && ret != 7) {
        WV_LOG(ERROR, "%s, oem_L1_WrapKeyboxOrOEMCert error %d", "widevineKeyboxCmds", ret);
        failure = "err: wrap keybox fail\n";
    } else if ((wrapped = static_cast<uint8_t*>(calloc(std::max(size, kClearKeybox), 1))) ==
               nullptr) {
        // At least 128 bytes: the install reads 128 whatever size the wrap reported.
        WV_LOG(ERROR, "%s, calloc wrapped keybox buffer error %d", "widevineKeyboxCmds",
               static_cast<int>(size));
        failure = "err: alloc wrap keybox buffer fail\n";
    } else if ((ret = oec.wrap(clear, kClearKeybox, wrapped, &size, nullptr, 0)) != 0 &&
               ret != 7) {
        WV_LOG(ERROR, "%s, oem_L1_WrapKeyboxOrOEMCert error %d", "widevineKeyboxCmds", ret);
        failure = "err: wrap keybox fail\n";
    } else if ((ret = oec.installOemCert(wrapped, kClearKeybox)) != 0) {
        WV_LOG(ERROR, "%s, oem_L1_InstallKeyboxOrOEMCert error %d", "widevineKeyboxCmds",
               ret);
        failure = "err: keybox oemcert install fail\n";
    } else if ((ret = oec.install(wrapped, kClearKeybox)) != 0) {
        WV_LOG(ERROR, "%s, oem_L1_InstallKeybox error %d", "widevineKeyboxCmds", ret);
        failure = "err: keybox install fail\n";
    }
    // Reached after success and failure alike; wrapped is still null when the first wrap or the
    // allocation failed.
    wipe(clear, sizeof(clear));
    if (wrapped != nullptr) {
        wipe(wrapped, std::max(size, kClearKeybox));
        free(wrapped);
    }
    return failure;
}

// Checks that the installed keybox is valid and logs its device id; the failure text or null.
const char* check_installed(const Oec& oec) {
    // Serves the verify command and also the end of a write. Zero means valid. A keybox that is
    // valid but whose id cannot be read still counts as a failure.
    int ret = oec.valid();
    if (ret != 0) {
        WV_LOG(ERROR, "%s, oem_L1_IsKeyboxValid error %d", "widevineKeyboxCmds", ret);
        return "err: keybox verify fail\n";
    }
    char id[kDeviceIdLen + 1];
    size_t id_len;
    if (!read_device_id(oec, id, &id_len, &ret)) {
        WV_LOG(ERROR, "%s, oem_L1_GetDeviceID error %d", "widevineKeyboxCmds", ret);
        return "err: OEMCryptoAPI common err\n";
    }
    WV_LOG(DEBUG, "%s, oem_L1_GetDeviceID = %s", "widevineKeyboxCmds", id);
    return nullptr;
}

// Checks the text, refuses to replace a valid keybox with one for another device id, then installs
// and checks the result. Returns null on success, otherwise a string literal that the caller must
// not free.
const char* write_keybox(const Oec& oec, const char* keybox) {
    if (keybox == nullptr) {
        WV_LOG(ERROR, "%s, install keybox_str is NULL !", "widevineKeyboxCmds");
        return "err: keybox null\n";
    }
    size_t length = strlen(keybox);
    // A text of exactly 292 characters would have no device id, so it is refused too. This also
    // keeps the subtraction below from wrapping around.
    if (length <= kEncodedPart) {
        WV_LOG(ERROR, "%s, keybox_len=%d is invalid not long than encode part",
               "widevineKeyboxCmds", static_cast<int>(length));
        return "err: keybox len invalid\n";
    }
    // A text of 324 characters has an id of 324 - 292 = 32.
    size_t id_part = length - kEncodedPart;
    // The id is compared only when a valid keybox is present. Without one, any id may be
    // installed.
    if (oec.valid() == 0) {
        char id[kDeviceIdLen + 1];
        size_t id_len;
        int ret;
        if (!read_device_id(oec, id, &id_len, &ret)) {
            WV_LOG(ERROR, "%s, KeyboxValid but oem_L1_GetDeviceID error %d",
                   "widevineKeyboxCmds", ret);
            return "err: OEMCryptoAPI common err\n";
        }
        WV_LOG(DEBUG,
               "%s, KeyboxValid and oem_L1_GetDeviceID = %s, dev_id_exist_len=%d, device_id_len=%d",
               "widevineKeyboxCmds", id, static_cast<int>(id_len), static_cast<int>(id_part));
        // The length test comes first and keeps memcmp inside the id just read. As that id has at
        // most 32 characters, a new id of 40 is always refused here. A longer existing id passes
        // when it begins with the new one.
        if (id_len < id_part || memcmp(id, keybox, id_part) != 0) {
            WV_LOG(ERROR,
                   "%s, new device id of input-keybox not equal the exist one, stop this provision",
                   "widevineKeyboxCmds");
            return "err: valid keybox exist but re-intall new one\n";
        }
    }
    const char* failure = install_keybox(oec, keybox, length);
    return failure != nullptr ? failure : check_installed(oec);
}

// Commands 9 and 10: flag, message, terminating zero.
int answer_widevine(int mode, const uint8_t* request, uint32_t length, uint8_t* reply,
                    uint32_t* reply_length) {
    // Zero-filled, so the copied text is terminated even when the request is not. At most 4095 - 4
    // = 4091 bytes are copied.
    char keybox[kKeyboxBuffer] = {};
    // Needs a length of at least 4, which the dispatcher checks before it calls a handler. A
    // request of 4096 bytes or more is not copied, and the empty text is then answered as an
    // invalid length.
    if (mode == 1 && length < kKeyboxBuffer) memcpy(keybox, request + 4, length - 4);
    // Made for this one call: its constructor loads liboemcrypto.so and its destructor unloads it
    // when the last reference goes. Nothing that points into the library may be kept past the
    // return; the messages are literals of this program.
    sp<cryptoeng_hidl> library = new cryptoeng_hidl();
    uint32_t flag = 1;
    const char* message = "";
    // Without the library the flag stays 1 and the message empty, which makes a reply of 5 bytes.
    if (library->oemcrypto() != nullptr) {
        int ret = widevineKeyboxCmds(mode, library->oemcrypto(), mode == 1 ? keybox : nullptr,
                                     &message);
        flag = ret != 0 ? 1 : 0;
    }
    size_t text = strlen(message);
    // The text is copied with its zero: "err: keybox null\n" has 17 characters, so that reply is 4
    // + 17 + 1 = 22 bytes long.
    memcpy(reply, &flag, 4);
    memcpy(reply + 4, message, text + 1);
    *reply_length = static_cast<uint32_t>(text + 5);
    // Zero even when the keybox command failed, as the verdict travels in the flag.
    return 0;
}

}  // namespace

// Sends the text to the service's decryption command and copies 128 bytes into output. Returns 0
// on success and -1 otherwise, with output left untouched.
int decryptKeybox(uint8_t command, uint8_t output[128], const char* keybox, uint32_t length) {
    // Must precede the copy, which would otherwise run past the request buffer.
    if (length > kMaxKeyboxText) return -1;
    // The id byte comes first and three zeros follow, which is the little-endian form that
    // cmd_id_host reads as the plain number.
    uint8_t request[4 + kMaxKeyboxText] = {command, 0, 0, 0};
    memcpy(request + 4, keybox, length);
    hidl_vec<uint8_t> vec;
    vec.setToExternal(request, length + 4);
    int ret = -1;
    sp<ICryptoeng> self = ICryptoeng::getService("default", false);
    if (self == nullptr) return -1;
    (void)self->cryptoeng_invoke_command(vec, [&](const hidl_vec<uint8_t>& reply) {
        uint32_t status = 1;
        if (reply.size() >= 4) memcpy(&status, reply.data(), 4);
        if (status == 0 && reply.size() >= 4 + kClearKeybox) {
            memcpy(output, reply.data() + 4, kClearKeybox);
            ret = 0;
        }
    }).isOk();
    return ret;
}

// Mode 1 writes a keybox and mode 2 checks the installed one; keybox may be null in mode 2. The
// outcome is also published in a system property, unless the library or one of its symbols is
// missing: those two cases return early with the general message.
int widevineKeyboxCmds(int mode, void* library, const char* keybox, const char** message) {
    *message = "err: unknown err\n";
    if (library == nullptr) {
        WV_LOG(ERROR, "%s, mhandle is null", "widevineKeyboxCmds");
        return -1;
    }
    Oec oec;
    if (!lookup(library, &oec)) return -1;
    const char* failure = nullptr;
    // A failed init does not return. It skips the keybox work but still publishes FAIL and calls
    // terminate.
    int ret = oec.init();
    if (ret != 0) {
        WV_LOG(ERROR, "%s, oem_L1_init error %d", "widevineKeyboxCmds", ret);
        failure = "err: OEMCryptoAPI common err\n";
    } else if (mode == 2) {
        failure = check_installed(oec);
    } else if (mode == 1) {
        failure = write_keybox(oec, keybox);
    }
    const char* level = nullptr;
    // The level is asked for only after success, and a null level turns that success into a
    // failure. The text built below can therefore use level whenever failure is null.
    if (failure == nullptr) {
        level = oec.level();
        if (level == nullptr) {
            WV_LOG(ERROR, "%s, oem_L1_SecurityLevel nullptr error", "widevineKeyboxCmds");
            failure = "err: OEMCryptoAPI common err\n";
        } else {
            WV_LOG(DEBUG, "%s, oem_L1_APIVerison = %d, oem_L1_SecurityLevel = %s",
                   "widevineKeyboxCmds", static_cast<int>(oec.apiVersion()), level);
        }
    }
    // At most 99 characters: a long level text is cut, the verdict kept.
    char value[100];
    // 94 characters of level, a comma and four letters make 99, which leaves one byte for the
    // terminator. A failure reads "UNKNOWN LEVEL,FAIL".
    snprintf(value, sizeof(value), "%.94s,%s", failure == nullptr ? level : "UNKNOWN LEVEL",
             failure == nullptr ? "PASS" : "FAIL");
    property_set(kWidevineProperty, value);
    // Comes after the level text has been copied into value, because that text belongs to the
    // library.
    oec.terminate();
    if (failure != nullptr) *message = failure;
    return failure == nullptr ? 0 : -1;
}

int qsee_widevine_key_write(const uint8_t* request, uint32_t length, uint8_t* reply,
                            uint32_t* reply_length) {
    return answer_widevine(1, request, length, reply, reply_length);
}

int qsee_widevine_key_verify(const uint8_t* request, uint32_t length, uint8_t* reply,
                             uint32_t* reply_length) {
    // The request is not read in mode 2; only its command id mattered, and that has already been
    // matched.
    return answer_widevine(2, request, length, reply, reply_length);
}
