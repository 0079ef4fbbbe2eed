// Reports a forwarded command to the data-collection service as a single pair made of its id and
// result. The caller learns nothing of the outcome: a missing service is only logged, and a failed
// call is ignored.
#define LOG_TAG "cryptoeng_hidl"

#include <cutils/properties.h>
#include <log/log.h>
#include <string.h>
#include <vendor/nuvex/hardware/commondcs/1.0/ICommonDcsHalService.h>

#include <string>

#include "cryptoeng_internal.h"

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::nuvex::hardware::commondcs::V1_0::ICommonDcsHalService;
using ::vendor::nuvex::hardware::commondcs::V1_0::StringPair;

void upload_msg(const uint8_t* request, uint32_t request_length, const uint8_t* reply,
                uint32_t reply_length) {
    char mode[PROPERTY_VALUE_MAX] = {};
    property_get("ro.boot.mode", mode, "");
    // The lengths are checked before any byte is read: the id takes request bytes 0 to 3, the
    // result reply bytes 4 to 7.
    if (request_length < 4 || reply_length < 8 || strcmp(mode, "normal") != 0) return;
    sp<ICommonDcsHalService> service = ICommonDcsHalService::getService("commondcsservice", false);
    if (service == nullptr) {
        ALOGE("commondcs service NULL");
        return;
    }
    hidl_vec<StringPair> pairs;
    pairs.resize(1);
    pairs[0].key = "cryptoeng_id_ret";
    // Both numbers are read as big-endian words, so id bytes 0, 0, 0, 7 and result bytes 0, 0, 0,
    // 2 give "7:2".
    pairs[0].value = std::to_string(cmd_id_be(request)) + ":" + std::to_string(cmd_id_be(reply + 4));
    // Neither the answer nor a transport failure changes anything for the command.
    (void)service->notifyMsgToCommonDcs(pairs, "20120", "cryptoeng_event").isOk();
}
