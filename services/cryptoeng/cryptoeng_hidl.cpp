// Takes in the service's commands and sends each one either to a handler of this program or on to
// crypto_eng_invoke_command. A request starts with a 4-byte id, accepted in host or big-endian
// order, and the table below decides which ids are handled locally. Handlers may call the service
// again for a decryption, so a call keeps its request and reply state in local variables. The
// helpers for reading ids, wiping memory and parsing numbers are shared with the key code.
// cryptoeng_init uses the same entry point to pass on the product name.
#define LOG_TAG "cryptoeng_hidl"

#include "cryptoeng_hidl.h"

#include <cutils/properties.h>
#include <dlfcn.h>
#include <log/log.h>
#include <qsee_keybox_ca.h>
#include <string.h>

#include <vector>

#include "cryptoeng_internal.h"

using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;

namespace {
constexpr size_t kModelNameLen = 16;
}

// Searched from the top, so the first match wins. The size 8 also stands in
// get_match_array_number; a new entry needs both changed.
const special_invoke_entry cryptoeng_special_invoke_handle[8] = {
    {3, qsee_keybox_key_write},      {51, qsee_hdcp_key_write},
    {52, qsee_hdcp_key_verify},      {9, qsee_widevine_key_write},
    {10, qsee_widevine_key_verify},  {222, qsee_auto_test_handle},
    {53, cryptoeng_clean_up},        {54, cryptoeng_get_secureType},
};

uint32_t cmd_id_host(const uint8_t* request) {
    uint32_t id;
    // Copied bytewise because the request may not be aligned for a 32-bit read.
    memcpy(&id, request, 4);
    return id;
}

// The bytes 00 00 00 05 give 5 here, while cmd_id_host on a little-endian device reads them as
// 0x05000000. That is why callers compare both forms.
uint32_t cmd_id_be(const uint8_t* request) {
    return (uint32_t{request[0]} << 24) | (uint32_t{request[1]} << 16) |
           (uint32_t{request[2]} << 8) | request[3];
}

bool cmd_id_is(const uint8_t* request, uint32_t length, uint32_t id) {
    return request != nullptr && length >= 4 &&
           (cmd_id_host(request) == id || cmd_id_be(request) == id);
}

// Commands 5 and 17 return a decrypted keybox and a decrypted HDCP key. A new command that returns
// clear key bytes must be added here, or its reply would be logged and uploaded.
bool is_clear_key_command(const uint8_t* request, uint32_t length) {
    return cmd_id_is(request, length, 5) || cmd_id_is(request, length, 17);
}

void wipe(void* buffer, size_t size) {
    // explicit_bzero is not optimised away, as a memset on a buffer about to be freed could be.
    if (buffer != nullptr) explicit_bzero(buffer, size);
}

// Skips leading white space, takes an optional sign and stops at the first character that is not a
// digit, so "10" followed by zeros gives 10. Without any digit it returns false and leaves value
// alone. The text needs no terminator, as length bounds each access.
bool parse_decimal(const char* text, size_t length, int* value) {
    size_t i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= length || text[i] < '0' || text[i] > '9') return false;
    long long v = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once v is above 2147483648 further digits are skipped, so v cannot overflow.
        // "99999999999" stops at 9999999999 and is then cut to 2147483647.
        if (v <= 2147483648LL) v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    *value = static_cast<int>(v > 2147483647LL ? 2147483647LL : v < -2147483648LL ? -2147483648LL : v);
    return true;
}

// The request must hold at least 4 bytes. Returns -1 when no handler is registered for the id.
int get_match_array_number(const uint8_t* request) {
    uint32_t host = cmd_id_host(request);
    uint32_t be = cmd_id_be(request);
    for (int i = 0; i < 8; ++i) {
        uint32_t id = static_cast<uint32_t>(cryptoeng_special_invoke_handle[i].id);
        if (host == id || be == id) return i;
    }
    return -1;
}

cryptoeng_hidl::cryptoeng_hidl() {
    // A failed load leaves the handle null and the object usable; the Widevine commands test for
    // null before they use it.
    mOemcrypto = dlopen("liboemcrypto.so", RTLD_NOW);
    if (mOemcrypto != nullptr) {
        ALOGE("%s, successful to load liboemcrypto.so file \n", "cryptoeng_hidl");
    } else {
        ALOGE("%s, Fail to load liboemcrypto.so file --[%s]", "cryptoeng_hidl", dlerror());
    }
}

cryptoeng_hidl::~cryptoeng_hidl() {
    if (mOemcrypto != nullptr) {
        dlclose(mOemcrypto);
        ALOGE("%s, successful to close liboemcrypto.so file \n", "~cryptoeng_hidl");
    }
}

Return<void> cryptoeng_hidl::cryptoeng_invoke_command(const hidl_vec<uint8_t>& request,
                                                      cryptoeng_invoke_command_cb _hidl_cb) {
    // Each call has its own reply buffer: provisioning nests a command inside a command.
    std::vector<uint8_t> reply(kReplyBufferSize, 0);
    uint32_t reply_length = 0;
    uint8_t default_reply[4] = {0xff, 0xff, 0xff, 0xff};
    const uint8_t* req = request.data();
    uint32_t length = static_cast<uint32_t>(request.size());
    ALOGI("cryptoeng_invoke_command in_len:%d", static_cast<int>(length));

    hidl_vec<uint8_t> answer;
    int index = length >= 4 ? get_match_array_number(req) : -1;
    if (index >= 0) {
        special_invoke_handler handler = cryptoeng_special_invoke_handle[index].handler;
        // The handler's return value is not looked at. What counts is the reply length, and a
        // handler that failed before setting it gives an empty answer.
        if (handler != nullptr) handler(req, length, reply.data(), &reply_length);
        if (reply_length > kReplyBufferSize) {
            ALOGE("cryptoeng_invoke_command reply length %u exceeds %u", reply_length,
                  kReplyBufferSize);
            reply_length = 0;
        }
        // The answer only points into reply, so reply must stay unchanged until the callback has
        // returned.
        answer.setToExternal(reply.data(), reply_length);
        _hidl_cb(answer);
        return Void();
    }

    // Command 11 is preceded by emptying the key folder if anything is left in it.
    if (cmd_id_is(req, length, 11)) cryptoeng_check_allkey_file();
    int ret = crypto_eng_invoke_command(req, length, reply.data(), &reply_length);
    // A success without any reply bytes is answered like a failure, with four 0xff bytes.
    if (ret == 0 && reply_length != 0) {
        answer.setToExternal(reply.data(), reply_length);
        ALOGI("cryptoeng_invoke_command out_len:%d", static_cast<int>(reply_length));
    } else {
        answer.setToExternal(default_reply, sizeof(default_reply));
    }
    // The decryption replies hold clear key bytes: they go to the caller only, never to the
    // log or to the data-collection service.
    const bool clear_key = is_clear_key_command(req, length);
    if (!clear_key) {
        upload_msg(req, length, reply.data(), reply_length);
        if (length >= 4 && reply_length >= 8) {
            uint32_t id = cmd_id_be(req);
            uint32_t result = cmd_id_be(reply.data() + 4);
            // Ids 1 to 99 are logged whatever the result, higher ones only when bytes 4 to 7 of
            // the reply are not zero. The id is read as big-endian, so a host-order 7 on a
            // little-endian device appears as 117440512.
            if ((id >= 1 && id <= 99) || (id >= 100 && result != 0)) {
                ALOGI("cryptoeng_invoke_command out:%d %d %d", static_cast<int>(id),
                      static_cast<int>(id), static_cast<int>(result));
            }
        }
    }
    _hidl_cb(answer);
    // Has to follow the callback, because the answer still points into this buffer.
    if (clear_key) wipe(reply.data(), reply.size());
    return Void();
}

void cryptoeng_hidl::cryptoeng_init() {
    ALOGE("%s enter.", "cryptoeng_init");
    char name[PROPERTY_VALUE_MAX] = {};
    property_get("ro.product.name", name, "");
    ALOGE("model_name %s\n", name);
    size_t len = strlen(name);
    // A name of exactly 16 characters is accepted, since the request carries no terminator; 17 is
    // too long.
    if (len > kModelNameLen) {
        ALOGE("strlen(paramstr) = %d is too bigger than MODEL_NAME_LEN(%d)", static_cast<int>(len),
              static_cast<int>(kModelNameLen));
        ALOGE("%s fail.", "cryptoeng_init");
        return;
    }
    // Sent at its full 20 bytes, so a shorter name is padded with zeros.
    uint8_t request[4 + kModelNameLen] = {};
    uint32_t id = 16;
    memcpy(request, &id, 4);
    memcpy(request + 4, name, len);
    int ret = 0;
    size_t reply_size = 0;
    hidl_vec<uint8_t> command;
    command.setToExternal(request, sizeof(request));
    // A direct call on this object. The callback has run by the time it returns, so ret and
    // reply_size can be read right below.
    cryptoeng_invoke_command(command, [&](const hidl_vec<uint8_t>& reply) {
        reply_size = reply.size();
        if (reply_size > kReplyBufferSize) {
            ALOGE("cryptoeng invoke comand buffer size error");
            ret = -1;
        }
    });
    if (ret != 0) {
        ALOGE("%s invoke command failed. ret = %d\n", "cryptoeng_init", ret);
    } else if (reply_size > 3) {
        ALOGE("%s success, model_name init to rpmb.", "cryptoeng_init");
        return;
    } else {
        ALOGE("%s rbuf_len error\n", "cryptoeng_init");
    }
    ALOGE("%s fail.", "cryptoeng_init");
}
