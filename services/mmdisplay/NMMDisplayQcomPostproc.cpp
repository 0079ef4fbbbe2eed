// Keeps the last level applied for LTM and SVI and sends a text command when a request differs
// from it. init() has to succeed first, since without a service sendDppsCommand() refuses every
// command. A level is stored after the service reports success, so a failed request is tried again
// when it is repeated. FOSS and AD requests are logged and reported as done without a command.
#define LOG_TAG "NMMDisplayQcomPostproc"

#include "NMMDisplayQcomPostproc.h"

#include <cutils/properties.h>
#include <log/log.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace android {

using ::android::hardware::hidl_string;
using ::vendor::display::postproc::V1_0::IDisplayPostproc;
using ::vendor::display::postproc::V1_0::Result;

namespace {
bool sviEnabled() {
    char value[PROPERTY_VALUE_MAX];
    // An unset property reads as "0"; atoi() takes leading digits, so "12abc" counts as on and
    // "abc" as off.
    property_get("ro.vendor.display.svi", value, "0");
    return atoi(value) != 0;
}
}  // namespace

NMMDisplayQcomPostproc::NMMDisplayQcomPostproc()
    : mADValue(0),
      mLTMValue(0),
      mFossValue(0),
      mSVIValue(0),
      mbADOn(false),
      mbLTMOn(true),
      mbFossOn(false),
      mbSVIOn(sviEnabled()) {
    ALOGD("mbFossOn=%d, mbADOn=%d, mbSVIOn=%d, mbLTMOn=%d", mbFossOn, mbADOn, mbSVIOn, mbLTMOn);
}

bool NMMDisplayQcomPostproc::init() {
    ALOGD("Query mClientPostproc service");
    for (;;) {
        mClientPostproc = IDisplayPostproc::getService("default", false);
        if (mClientPostproc != nullptr) return true;
        ALOGD("Query mClientPostproc service returned null");
        sleep(3);
    }
}

bool NMMDisplayQcomPostproc::sendDppsCommand(const char* command) {
    ALOGD("sendDppsCommand: cmd=%s", command != nullptr ? command : "(null)");
    if (command == nullptr || mClientPostproc == nullptr) {
        ALOGD("Invalid intf or command is null");
        return false;
    }
    // Stays -1 if the service never calls back, which makes an unanswered command a failure.
    int32_t result = -1;
    std::string response;
    // The callback runs before this call returns, while the locals it captures by reference still
    // exist.
    auto ret = mClientPostproc->sendPostprocCommand(
        hidl_string(command), [&](Result r, const hidl_string& text) {
            result = static_cast<int32_t>(r);
            if (r == Result::OK) response = text;
        });
    // A transport failure (the service gone) counts as a failed command.
    if (!ret.isOk()) {
        ALOGD("sendPostprocCommand failed: %s", ret.description().c_str());
        result = -1;
    }
    ALOGD("Response from sendDPPSCommand: ret=%s", response.c_str());
    return result == 0;
}

bool NMMDisplayQcomPostproc::handleFOSSAction(uint32_t level) {
    ALOGD("mbFossOn=%d, setFOSS fossvalue=%d", mbFossOn, level);
    return true;
}

bool NMMDisplayQcomPostproc::handleADAAction(uint32_t level) {
    ALOGD("mbADOn=%d, setAD advalue=%d", mbADOn, level);
    return true;
}

bool NMMDisplayQcomPostproc::handleLTMAction(uint32_t level) {
    ALOGD("LTM on=%d, set %d to %d", mbLTMOn, mLTMValue, level);
    // Levels are compared, not commands: going from 7 to 3 sends the On command again. A disabled
    // feature also returns true, so true does not prove that something was sent.
    if (!mbLTMOn || level == mLTMValue) return true;
    if (!sendDppsCommand(level == 0 ? "Ltm:Off:Primary" : "Ltm:On:Primary:Auto")) return false;
    mLTMValue = level;
    return true;
}

bool NMMDisplayQcomPostproc::handleSVIAction(uint32_t level) {
    ALOGD("mbSVIOn=%d, setSVI value=%d", mbSVIOn, level);
    if (!mbSVIOn || level == mSVIValue) return true;
    if (!sendDppsCommand(level != 0 ? "svi:on" : "svi:off")) return false;
    mSVIValue = level;
    return true;
}

}  // namespace android
