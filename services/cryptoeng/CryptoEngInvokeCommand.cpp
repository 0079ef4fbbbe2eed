// Sends commands to the "cryptoeng" application through the QSEECom library and copies its
// responses back. A command goes behind a length word in the shared buffer and is answered in the
// same buffer; the application is loaded when a command needs it and may stay loaded for the next.
// The handle and its flags are shared state under one mutex, which the command and time test
// functions take and the start and shutdown helpers expect to be held. A self-test repeats load,
// send and unload and reports average times.
#define LOG_TAG "CryptoEngInvokeCommand"

#include <QSEEComAPI.h>
#include <errno.h>
#include <log/log.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "cryptoeng_internal.h"

namespace {

constexpr const char* kAppName = "cryptoeng";
constexpr uint32_t kSharedSize = 8192;
constexpr uint32_t kRegionSize = 4160;
// The length word takes the first 4 bytes of the shared buffer, which leaves 8192 - 4 = 8188 for
// the payload.
constexpr uint32_t kMaxCommand = kSharedSize - 4;
constexpr const char* kLoadDirs[] = {"/vendor/firmware", "/firmware/image",
                                     "/my_product/vendor/firmware", "/odm/vendor/firmware"};

// Everything below is touched only with cryptoeng_lock held.
std::mutex cryptoeng_lock;
QSEECom_handle* qsc_handle = nullptr;
// Says whether the next command can use qsc_handle as it is or must start the application first.
bool qsc_app_loaded = false;
bool qsc_key_write = false;
int32_t qsc_retry_count = 0;
// Set by the first ordinary load that succeeds; later ordinary loads try this directory alone.
const char* qsc_app_path = nullptr;

// Copies the response (length word, bytes) from the shared buffer into the caller's reply. A
// length word beyond the buffers is a protocol error: nothing is copied and the length is 0.
bool copy_response(uint8_t* reply, uint32_t* reply_length) {
    uint32_t length;
    memcpy(&length, qsc_handle->shared_buf, 4);
    // The length comes from the application, so it is checked against both source and destination
    // before the copy.
    if (length > kMaxCommand || length > kReplyBufferSize) {
        ALOGE("response length %u exceeds the reply buffer", length);
        *reply_length = 0;
        return false;
    }
    memcpy(reply, qsc_handle->shared_buf + 4, length);
    *reply_length = length;
    return true;
}

// Leaves no clear key bytes in the shared buffer once they are copied.
void clear_shared() { wipe(qsc_handle->shared_buf, kSharedSize); }

// clock() counts the processor time of the process, so time spent blocked is not included.
uint32_t elapsed_us(clock_t from, clock_t to) {
    return static_cast<uint32_t>(static_cast<double>(to - from) * 1000000 / CLOCKS_PER_SEC);
}

}  // namespace

// Tries each directory up to three times with a 10 ms pause after each failure, so four failing
// directories cost 12 attempts and 120 ms. Returns 0 with the handle ready, -1 when nothing loads,
// or the error of the bandwidth call. Setting qsc_app_loaded is left to the caller.
int qsc_start_app() {
    ALOGD("Loading app -%s size %d", kAppName, kSharedSize);
    const char* const* dirs = kLoadDirs;
    size_t count = sizeof(kLoadDirs) / sizeof(kLoadDirs[0]);
    const char* only[1];
    // A key write loads from allkey_dir alone, even when another directory is remembered.
    if (qsc_key_write || qsc_app_path != nullptr) {
        only[0] = qsc_key_write ? allkey_dir : qsc_app_path;
        dirs = only;
        count = 1;
    }
    bool loaded = false;
    for (size_t d = 0; d < count && !loaded; ++d) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            int ret = QSEECom_start_app(&qsc_handle, dirs[d], kAppName, kSharedSize);
            if (ret == 0) {
                ALOGD("Loading app -%s succeded", kAppName);
                // A load from allkey_dir is not remembered, so ordinary loads do not end up there.
                if (dirs == kLoadDirs) qsc_app_path = dirs[d];
                loaded = true;
                break;
            }
            ALOGE("Loading app -%s from %s failed:%d", kAppName, dirs[d], ret);
            usleep(10 * 1000);
        }
    }
    if (!loaded) return -1;
    int ret = QSEECom_set_bandwidth(qsc_handle, true);
    if (ret != 0) {
        ALOGE("Error: QSEECom_set_bandwidth(true) returned=%d", ret);
        // The caller forgets the handle on failure: release the application with it.
        if (QSEECom_shutdown_app(&qsc_handle) != 0) qsc_handle = nullptr;
    }
    return ret;
}

// A null handle counts as already shut down and gives 0. qsc_app_loaded is not changed here: the
// caller has to clear it.
int qsc_shutdown_app() {
    ALOGD("qsc_shutdown_app: start");
    if (qsc_handle == nullptr) {
        ALOGE("cannot shutdown as the handle is NULL");
        return 0;
    }
    int ret = QSEECom_set_bandwidth(qsc_handle, false);
    if (ret != 0) {
        ALOGE("Error: QSEECom_set_bandwidth(false) returned=%d", ret);
        return ret;
    }
    ret = QSEECom_shutdown_app(&qsc_handle);
    if (ret != 0) {
        ALOGE("Shutdown app failed with ret = %d", ret);
        return ret;
    }
    ALOGD("shutdown app: pass");
    return 0;
}

// On entry *reply_length may be at most kReplyBufferSize. The reply needs room for that many bytes
// whatever *reply_length says, since the copy is bounded by the constant.
int crypto_eng_invoke_command(const uint8_t* command, uint32_t length, uint8_t* reply,
                              uint32_t* reply_length) {
    std::lock_guard<std::mutex> guard(cryptoeng_lock);
    ALOGD("%s enter", "crypto_eng_invoke_command");
    if (command == nullptr || length > kMaxCommand || reply == nullptr ||
        reply_length == nullptr || *reply_length > kReplyBufferSize) {
        ALOGE("invoke_command params invaild.");
        return -1;
    }
    const bool clear_key = is_clear_key_command(command, length);
    // Command 2 needs the application from allkey_dir, so one loaded earlier is shut down to make
    // the loop below load anew.
    if (cmd_id_is(command, length, 2)) {
        qsc_key_write = true;
        if (qsc_app_loaded) {
            int ret = qsc_shutdown_app();
            if (ret == 0) {
                qsc_app_loaded = false;
                ALOGE("shutdown normal cryptoeng app for wirte crypto key");
            } else {
                ALOGE("Failed to shutdown app for wirte crypto key: %d", ret);
            }
        }
        ALOGE("%s set key write flag", "crypto_eng_invoke_command");
    } else {
        qsc_key_write = false;
    }

    int result = 0;
    qsc_retry_count = 0;
    for (;;) {
        if (!qsc_app_loaded) {
            int ret = qsc_start_app();
            if (ret != 0) {
                ALOGE("Failed to start app: %d", ret);
                qsc_handle = nullptr;
                return ret;
            }
            ALOGD("%s cryptoeng TA now been loaded just at this first time",
                  "crypto_eng_invoke_command");
            qsc_app_loaded = true;
        }
        // A 16-byte command fills bytes 4 to 19 behind its length word; the response has the same
        // layout.
        memcpy(qsc_handle->shared_buf, &length, 4);
        memcpy(qsc_handle->shared_buf + 4, command, length);
        int ret = QSEECom_send_cmd(qsc_handle, qsc_handle->shared_buf, kRegionSize,
                                   qsc_handle->shared_buf, kRegionSize);
        if (ret == 0) {
            bool sane = copy_response(reply, reply_length);
            if (clear_key) clear_shared();
            qsc_retry_count = 0;
            // A command that was sent can still fail: a response length out of bounds gives
            // -EPROTO and a reply length of 0.
            result = sane ? 0 : -EPROTO;
            // The key-write application is not kept, so that the next ordinary command loads from
            // its usual directory. A failed shutdown replaces the result, though the reply is
            // already filled.
            if (qsc_key_write && qsc_app_loaded) {
                int down = qsc_shutdown_app();
                if (down == 0) {
                    qsc_app_loaded = false;
                    ALOGE("shutdown wirte crypto key app");
                } else {
                    ALOGE("Failed to shutdown write crypto key app: %d", down);
                    result = down;
                }
            }
            break;
        }
        ALOGE("%s: Send command failed with ret = %d", "send_cmd_req", ret);
        copy_response(reply, reply_length);
        // Has to precede the shutdown, after which the shared buffer can no longer be reached
        // through the handle.
        if (clear_key) clear_shared();
        result = ret;
        if (qsc_shutdown_app() != 0) {
            // Still loaded: a reload would orphan it, so the command fails here.
            break;
        }
        ALOGE("%s send_cmd_req error, shutdown and try to start cryptoeng again at %d times!!!",
              "crypto_eng_invoke_command", qsc_retry_count);
        qsc_app_loaded = false;
        // The count is compared before it grows: the first three failures lead to a retry and the
        // fourth, with the count at 3, ends the loop.
        if (qsc_retry_count++ >= 3) break;
    }

    // A reply below 4 bytes has no complete first word to test.
    if ((cmd_id_is(command, length, 1) || cmd_id_is(command, length, 2)) && *reply_length >= 4) {
        uint32_t first;
        memcpy(&first, reply, 4);
        if (first == 0) {
            ALOGE("%s verify or write ok", "crypto_eng_invoke_command");
            if (qsc_app_loaded) {
                qsc_shutdown_app();
                qsc_app_loaded = false;
            }
        }
    }
    return result;
}

// The request must hold at least 24 bytes, which the caller checks. times is filled only when
// every round succeeds; the first error ends the test.
int cryptoeng_time_test(const uint8_t* request, uint32_t times[4]) {
    std::lock_guard<std::mutex> guard(cryptoeng_lock);
    int32_t iterations;
    memcpy(&iterations, request + 20, 4);
    uint32_t id = cmd_id_host(request);
    ALOGE("%s iter_num = %d, cmd = %d", "cryptoeng_time_test", iterations, static_cast<int>(id));
    if (iterations < 1) {
        ALOGE("iter_num should bigger than 0");
        return -1;
    }
    // The first start below would orphan an application that is still loaded.
    if (qsc_app_loaded) {
        int ret = qsc_shutdown_app();
        if (ret != 0) {
            ALOGE("Failed to shutdown app: %d", ret);
            return ret;
        }
        qsc_app_loaded = false;
    }
    uint32_t load_sum = 0, send_sum = 0, unload_sum = 0;
    for (int32_t i = 0; i < iterations; ++i) {
        clock_t start = clock();
        int ret = qsc_start_app();
        clock_t end = clock();
        if (ret != 0) {
            ALOGE("Failed to start app: %d", ret);
            qsc_handle = nullptr;
            return ret;
        }
        // Set at once, so that a return after a failed send or shutdown leaves the flag in step
        // with the application.
        qsc_app_loaded = true;
        load_sum += elapsed_us(start, end);

        uint32_t whole = kSharedSize;
        memcpy(qsc_handle->shared_buf, &whole, 4);
        memcpy(qsc_handle->shared_buf + 4, &id, 4);
        memset(qsc_handle->shared_buf + 8, 0, kSharedSize - 8);
        start = clock();
        ret = QSEECom_send_cmd(qsc_handle, qsc_handle->shared_buf, kRegionSize,
                               qsc_handle->shared_buf, kRegionSize);
        end = clock();
        if (ret != 0) {
            ALOGE("%s: Send command failed with ret = %d", "send_cmd_req", ret);
            ALOGE("%s send_cmd_req error!!!", "cryptoeng_time_test");
            return ret;
        }
        send_sum += elapsed_us(start, end);

        start = clock();
        ret = qsc_shutdown_app();
        end = clock();
        if (ret != 0) {
            ALOGE("Failed to shutdown app: %d", ret);
            return ret;
        }
        qsc_app_loaded = false;
        unload_sum += elapsed_us(start, end);
    }
    uint32_t n = static_cast<uint32_t>(iterations);
    times[0] = load_sum / n;
    times[1] = send_sum / n;
    times[2] = unload_sum / n;
    // Averaged from the sums because the single averages are rounded down: sums of 5, 5 and 5 over
    // 2 rounds give 2, 2 and 2 but a total of 7.
    times[3] = (load_sum + unload_sum + send_sum) / n;
    for (int i = 0; i < 4; ++i) {
        ALOGE("%s time[%d] = %d us", "cryptoeng_time_test", i, static_cast<int>(times[i]));
    }
    return 0;
}

// Returns 0 in every case and reports failure inside the reply: word 0 is the reply's size in
// bytes and word 1 is 0 for success or 1 for failure, so a failure is the two words 8 and 1. The
// reply needs room for 24 bytes. Call it without holding cryptoeng_lock, which the time test
// takes.
int qsee_auto_test_handle(const uint8_t* request, uint32_t length, uint8_t* reply,
                          uint32_t* reply_length) {
    *reply_length = 8;
    uint32_t times[4] = {};
    // The iteration count lies in bytes 20 to 23: a shorter request has none.
    int ret = length >= 24 ? cryptoeng_time_test(request, times) : -1;
    uint32_t words[6] = {24, 0, times[0], times[1], times[2], times[3]};
    if (ret == 0) {
        *reply_length = 24;
    } else {
        __android_log_print(ANDROID_LOG_ERROR, "cryptoeng_hidl", "cryptoeng_time cmd_ret:%d\n",
                            ret);
        words[0] = 8;
        words[1] = 1;
    }
    memcpy(reply, words, *reply_length);
    return 0;
}
