// Provisions the HDCP key from a key file and can later tell whether that was done. The write
// command loads the file, HdcpKeyboxCmds opens libDxHdcp.so and checks its entry points, and
// ProvisionHdcpKey has the file decrypted by a nested call to the service before it hands key and
// blob to the engine. What outlasts a call is a small marker file, written after the last engine
// step has succeeded. Both the verify command and the test for a repeated write rest on that
// marker, so it must not be written earlier.
#define LOG_TAG "hdcpkey"

#include <device/path.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cryptoeng_hidl.h"
#include "cryptoeng_internal.h"

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::cryptoeng::V1_0::ICryptoeng;

namespace {

// Lies directly in the folder that allkey_dir names, so wiping that folder takes this file too.
// The marker below is elsewhere and stays.
constexpr const char* hdcp_attestation_path = "/data/vendor_de/rpmb_status/.lii/hdcpkey";
constexpr const char* kMarker = "/mnt/vendor/persist/data/hdcp_status";
constexpr const char* kEngineConfig = "/odm/etc/DxHDCP.cfg";
constexpr uint32_t kKeyFileMax = 4096;
constexpr size_t kKeyLen = 16;
// With the status word in front, a usable decryption reply has at least 4 + 16 + 572 = 592 bytes.
constexpr size_t kBlobLen = 572;

typedef int (*EngineInit)(const char*);
typedef int (*EngineFinalize)();
// Shared by the provisioning and the validating entry point: blob, blob length, then the 16-byte
// key.
typedef int (*Provision)(const uint8_t*, uint32_t, const uint8_t*);

int SaveProvisionResult() {
    // The digits "10" followed by zero bytes. VerifyHdcpKeybox reads these 8 bytes back and
    // compares the parsed number with 10, so the two must change together.
    static const char marker[8] = {'1', '0', 0, 0, 0, 0, 0, 0};
    int fd = device::openFile(kMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) {
        ALOGE("%s Open hdcp_status failed: %d", "SaveProvisionResult", fd);
        return 2;
    }
    ssize_t n = write(fd, marker, sizeof(marker));
    close(fd);
    if (n != static_cast<ssize_t>(sizeof(marker))) {
        ALOGE(" %s Write hdcp_status failed, ret = %d", "SaveProvisionResult", static_cast<int>(n));
        return 4;
    }
    return 0;
}

// Has the trusted application decrypt the key file (command 17 on the own service); on success
// clear holds the 16-byte key and the 572-byte blob.
int DecryptHdcpKey(const uint8_t* key, uint32_t length, std::vector<uint8_t>* clear) {
    // The request is the command id in host byte order followed by the file's bytes. It must
    // outlive the call below, because setToExternal only points the hidl_vec at it.
    std::vector<uint8_t> request;
    request.reserve(length + 4);
    uint32_t id = 17;
    request.insert(request.end(), reinterpret_cast<uint8_t*>(&id),
                   reinterpret_cast<uint8_t*>(&id) + 4);
    request.insert(request.end(), key, key + length);
    hidl_vec<uint8_t> command;
    command.setToExternal(request.data(), request.size());
    bool ok = false;
    sp<ICryptoeng> self = ICryptoeng::getService("default", false);
    if (self != nullptr) {
        (void)self->cryptoeng_invoke_command(command, [&](const hidl_vec<uint8_t>& reply) {
            // Starts as a failure, so a reply too short to hold a status word is refused.
            uint32_t status = 1;
            if (reply.size() >= 4) memcpy(&status, reply.data(), 4);
            // Status word, then at least the key and the blob; anything after them is unused.
            if (status == 0 && reply.size() >= 4 + kKeyLen + kBlobLen) {
                // Copied out because the reply's memory is only good for the duration of the
                // callback.
                clear->assign(reply.data() + 4, reply.data() + 4 + kKeyLen + kBlobLen);
                ok = true;
            }
        }).isOk();
    }
    // No service, a failed call, a nonzero status and a short reply all end as 13.
    return ok ? 0 : 13;
}

// The library must already have passed the symbol check in HdcpKeyboxCmds, since the pointers are
// called here without a null test. Returns 13 for decryption, 9 to 12 for the four engine steps,
// or the code of SaveProvisionResult (2 or 4).
int ProvisionHdcpKey(void* library, const uint8_t* key, uint32_t length) {
    auto init = reinterpret_cast<EngineInit>(dlsym(library, "ARM_HDCP_Engine_Init"));
    auto finalize = reinterpret_cast<EngineFinalize>(dlsym(library, "ARM_HDCP_Engine_Finalize"));
    auto provision =
        reinterpret_cast<Provision>(dlsym(library, "ARM_HDCP_Provisioning_ProvisionWithCEK"));
    auto validate = reinterpret_cast<Provision>(dlsym(library, "ARM_HDCP_Provisioning_Validate"));
    std::vector<uint8_t> clear;
    int ret = DecryptHdcpKey(key, length, &clear);
    if (ret != 0) {
        ALOGE("%s invoke command fail, return %d \n", "HdcpKeyboxCmds", ret);
        return ret;
    }
    // clear holds exactly 588 bytes at this point: 0 to 15 are the key, 16 to 587 the blob. The
    // joint copy is wiped as soon as both parts have their own buffers.
    std::vector<uint8_t> cek(clear.begin(), clear.begin() + kKeyLen);
    std::vector<uint8_t> blob(clear.begin() + kKeyLen, clear.end());
    wipe(clear.data(), clear.size());
    // Each step runs only when the one before it returned 0. The engine's own code goes to the log
    // and is then replaced by a fixed one, so callers can tell the failed step but not the
    // engine's reason.
    if ((ret = init(kEngineConfig)) != 0) {
        ALOGE("OEM_ARM_HDCP_Engine_Init failed, return error: 0x%x \n", ret);
        ret = 9;
    } else if ((ret = provision(blob.data(), kBlobLen, cek.data())) != 0) {
        ALOGE("OEM_ARM_HDCP_Provisioning_ProvisionWithCEK Provisioning failed, return error: 0x%x \n",
              ret);
        ret = 10;
    } else if ((ret = validate(blob.data(), kBlobLen, cek.data())) != 0) {
        ALOGE("OEM_ARM_HDCP_Provisioning_Validate Provisioning validation failed, return error: "
              "0x%x \n",
              ret);
        ret = 11;
    } else if ((ret = finalize()) != 0) {
        ALOGE("OEM_ARM_HDCP_Engine_Finalize Engine Finalize failed, return error: 0x%x \n", ret);
        ret = 12;
    } else if ((ret = SaveProvisionResult()) != 0) {
        ALOGE("%s save provision result fail \n", "HdcpKeyboxCmds");
    }
    // Every branch of the chain ends here, so key and blob are wiped on failure as well. An early
    // return added above would skip this.
    wipe(cek.data(), cek.size());
    wipe(blob.data(), blob.size());
    return ret;
}

}  // namespace

// Fills buffer and length only on success. Returns 1 when the path cannot be examined, 2 when it
// cannot be opened, 3 when the file is too large or the read fails or comes up short, and 5 when
// memory runs out.
int HdcpGetKeyFile(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    struct stat st;
    if (device::statDevice(path, &st) != 0) {
        ALOGE("Failed to stat keyfile %s, errno: %d", path, errno);
        return 1;
    }
    int fd = device::openFile(path, O_RDONLY | O_CLOEXEC);
    // The size is the opened file's: the name may have changed hands since.
    if (fd < 0 || fstat(fd, &st) != 0) {
        ALOGE("Failed to open keyfile %s, errno: %d", path, errno);
        if (fd >= 0) close(fd);
        return 2;
    }
    size_t size = static_cast<size_t>(st.st_size);
    // A file of exactly capacity bytes is accepted: with the 4096-byte buffer of the write
    // command, 4096 passes and 4097 gives 3.
    if (size > capacity) {
        ALOGE("Keyfile %s holds %zu bytes, more than %u", path, size, capacity);
        close(fd);
        return 3;
    }
    // malloc(0) may return null, which would look like lack of memory. Asking for one byte lets an
    // empty file succeed with length 0.
    uint8_t* data = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    if (data == nullptr) {
        ALOGE("Failed to allocate memory for fulldata, size: %zu", size);
        close(fd);
        return 5;
    }
    ssize_t n = read(fd, data, size);
    close(fd);
    if (n < 0 || static_cast<size_t>(n) != size) {
        ALOGE("Failed to read provisioning data from %s. File size: %zu. Read size: %zu", path, size,
              n < 0 ? size_t{0} : static_cast<size_t>(n));
        free(data);
        return 3;
    }
    memcpy(buffer, data, size);
    *length = static_cast<uint32_t>(size);
    free(data);
    return 0;
}

// Judges by the marker alone, without asking the engine. An empty marker or any number other than
// 10 gives 6, an absent one 2.
int VerifyHdcpKeybox() {
    int fd = device::openFile(kMarker, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ALOGE("%s Open hdcp_status failed: %d", "VerifyHdcpKeybox", fd);
        return 2;
    }
    char text[8] = {};
    ssize_t n = read(fd, text, sizeof(text));
    close(fd);
    if (n < 0) {
        ALOGD("%s read hdcp_status failed, ret = %d \n", "VerifyHdcpKeybox", static_cast<int>(n));
        return 3;
    }
    int value = 0;
    if (parse_decimal(text, static_cast<size_t>(n), &value) && value == 10) {
        ALOGD("Verify hdcp_status pass");
        return 0;
    }
    ALOGD("Verify hdcp_status failed");
    return 6;
}

// Mode 1 provisions, mode 2 verifies, anything else gives -1. The library and its four symbols are
// checked first in each mode, so even a verify fails with 7 or 8 when they cannot be loaded.
int HdcpKeyboxCmds(int mode, const uint8_t* key, uint32_t length) {
    ALOGI("HdcpKeyboxCmds Entry");
    void* library = dlopen("libDxHdcp.so", RTLD_NOW);
    if (library == nullptr) {
        ALOGE("%s Fail to load libDxHdcp.so [%s]", "HdcpKeyboxCmds", dlerror());
        return 7;
    }
    for (const char* entry : {"ARM_HDCP_Engine_Init", "ARM_HDCP_Engine_Finalize",
                              "ARM_HDCP_Provisioning_ProvisionWithCEK",
                              "ARM_HDCP_Provisioning_Validate"}) {
        if (dlsym(library, entry) == nullptr) {
            ALOGE("%s Fail to load symbol [%s]", "HdcpKeyboxCmds", entry);
            dlclose(library);
            return 8;
        }
    }
    int ret;
    if (mode == 2) {
        ret = VerifyHdcpKeybox();
        if (ret != 0) ALOGE("%s verify hdcp keybox fail \n", "HdcpKeyboxCmds");
    } else if (mode == 1) {
        // Any verify failure, a missing marker included, leads to provisioning. A marker that
        // passes makes a repeated write succeed without touching the engine.
        if (VerifyHdcpKeybox() == 0) {
            ALOGE("Already provision HDCP key");
            ret = 0;
        } else {
            ret = ProvisionHdcpKey(library, key, length);
        }
    } else {
        ret = -1;
    }
    dlclose(library);
    return ret;
}

// Sets only the reply length: the dispatcher's buffer starts zeroed, so success is answered with
// four zero bytes. On failure the length stays 0 and the answer is empty, which is how the caller
// learns of it.
int qsee_hdcp_key_write(const uint8_t*, uint32_t, uint8_t*, uint32_t* reply_length) {
    ALOGI("writing hdcp key --------------------------------!\n");
    uint8_t key[kKeyFileMax] = {};
    uint32_t length = 0;
    int ret = HdcpGetKeyFile(hdcp_attestation_path, key, sizeof(key), &length);
    if (ret != 0) {
        ALOGE("%s: get hdcp key file failed! ret = %d\n", "qsee_hdcp_key_write", ret);
        return ret;
    }
    ret = HdcpKeyboxCmds(1, key, length);
    if (ret != 0) {
        ALOGE("%s: hdcp key provision failed! ret = %d\n", "qsee_hdcp_key_write", ret);
        return ret;
    }
    *reply_length = 4;
    return 0;
}

int qsee_hdcp_key_verify(const uint8_t*, uint32_t, uint8_t*, uint32_t* reply_length) {
    ALOGI("verify hdcp key --------------------------------!\n");
    // Mode 2 does not look at the key, so null and 0 are fine.
    int ret = HdcpKeyboxCmds(2, nullptr, 0);
    if (ret != 0) {
        ALOGE("%s: hdcp key verify failed! ret = %d\n", "qsee_hdcp_key_verify", ret);
        return ret;
    }
    *reply_length = 4;
    return 0;
}
