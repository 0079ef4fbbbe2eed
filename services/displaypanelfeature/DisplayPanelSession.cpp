// Opens the panel driver and turns numbered features into driver requests, for direct callers and
// for test commands arriving over binder. Both paths meet in the feature set and get functions,
// which pick the request by number and share the one descriptor opened by the constructor. A test
// command enters at notifyCallBack(), is sorted by direction, checked against a bit mask and
// answered in the reply parcel. init() is needed only for the test commands, since driver requests
// work as soon as the constructor has opened the device. A new feature number needs an entry in
// the switches and in the masks alike.
#define LOG_TAG "DisplayPanel_Session"

#include "DisplayPanelSession.h"

#include <binder/IServiceManager.h>
#include <device/path.h>
#include <dpservice/DPService.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <service_common/log_items.h>
#include <unistd.h>

#include "DisplayPanelInterface.h"

namespace vendor {
namespace nuvex {
namespace hardware {
namespace displaypanelfeature {
namespace V1_0 {
namespace implementation {

using ::android::Parcel;
using ::android::sp;
using ::android::String16;

namespace {

constexpr const char* kDevice = "/dev/nuvex_display";
// Bit n stands for command n. This mask holds 1 to 8, 10 to 14, 16 to 18, 20 to 23 and 25 to 27,
// the same numbers getDisplayPanelFeatureValue() handles. Number 9 is left out because it answers
// with strings.
constexpr uint32_t kGetMask = 0x0ef77dfe;
// Holds the numbers that setDisplayPanelFeatureValue() accepts and also 10, which passes the mask
// and is then answered with -1 by that function.
constexpr uint32_t kSetMask = 0x0bfcf5de;
// The highest bit used in either mask. It has to rise with a new number, or inMask() turns the
// number away.
constexpr uint32_t kLastCommand = 27;

// Command 28 fails the range check, and command 9 passes it but finds its bit clear in both masks.
bool inMask(uint32_t mask, uint32_t command) {
    // The range first: no shift past the mask's width.
    return command <= kLastCommand && (mask & (1u << command)) != 0;
}

// How many values a set request takes at least.
uint32_t valuesNeeded(uint32_t id) { return id == 21 ? 3 : 1; }

}  // namespace

// A failed open does not stop construction. The session stays usable with a descriptor of -1, and
// its requests then fail with -1 from the ioctl.
DisplayPanelSession::DisplayPanelSession() {
    ALOGE("%s ", "DisplayPanelSession");
    displayFd = device::openFile(kDevice, O_RDWR | O_CLOEXEC, 0, device::Kind::kDriver);
    if (displayFd < 0) {
        ALOGE("%s opening device %s fail", "open_device_by_path", kDevice);
        displayFd = -1;
    }
}

DisplayPanelSession::~DisplayPanelSession() {
    // The session owns the descriptor although the field is public. If other code closed it, this
    // line could close an unrelated file that had since been given the same number.
    if (displayFd >= 0) close(displayFd);
}

// Gives the service a pointer to this object, so call it after construction, when an sp already
// holds the session. If the service is not found, nothing is registered and -EINVAL comes back,
// while the driver requests keep working.
int DisplayPanelSession::init() {
    dpservice::DPService::init();
    sp<::android::IServiceManager> sm = ::android::defaultServiceManager();
    sp<dpservice::IDPService> service =
        dpservice::IDPService::asInterface(sm->getService(String16("dp.service")));
    if (service == nullptr) {
        ALOGE("get dpservice error");
        return -EINVAL;
    }
    service->registerClient(this);
    return 0;
}

// The number is judged before the count, so an unknown number gives -1 even with no values, and a
// known one with too few gives -EINVAL (-22). Neither reaches the driver.
int DisplayPanelSession::setDisplayPanelFeatureValue(uint32_t id, const uint32_t values[],
                                                     uint32_t count) {
    switch (id) {
        case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 12: case 13: case 14:
        case 15: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25:
        case 27:
            break;
        default:
            ALOGE("%s default, no choice!", "setDisplayPanelFeatureValue");
            return -1;
    }
    // A request never reads past the values the caller gave.
    if (count < valuesNeeded(id)) {
        ALOGE("%s id = %u, count = %u: too few values", "setDisplayPanelFeatureValue", id, count);
        return -EINVAL;
    }
    // Only numbers that passed the first switch get here, which is why default can stand for 27
    // alone. A number added above but not here would be sent as 27.
    switch (id) {
        // The feature number doubles as the rail.
        case 1: case 2: case 3: return SetDisplayPanelPower(displayFd, id, values, count);
        case 4: return SetDisplayPanelSeed(displayFd, values, count);
        case 6: return SetDisplayPanelFfl(displayFd, values, count);
        case 7: return SetDisplayPanelAod(displayFd, values, count);
        case 8: return SetDisplayPanelMaxBrightness(displayFd, values, count);
        case 12: return SetDisplayPanelHBM(displayFd, values, count);
        case 13: return SetDisplayPanelDimAlpha(displayFd, values, count);
        case 14: return SetDisplayPanelDimDCAlpha(displayFd, values, count);
        // Functions called without a count read values[0] unchecked and rely on the count check
        // above.
        case 15: return SetDisplayPanelAudioReady(displayFd, values);
        case 18: return SetDisplayPanelPowerStatus(displayFd, values);
        case 19: return SetDisplayPanelRC(displayFd, values);
        case 20: return SetDisplayPanelCloseBLFlag(displayFd, values);
        // The check above covers only the lower limit of 3. The upper limit of 67 is enforced by
        // the callee, so 68 values give -22 from there.
        case 21: return SetDisplayPanelReg(displayFd, values, count);
        case 22: return SetDisplayPanelDimlayHBM(displayFd, values);
        case 23: return SetDisplayPanelDimlayerBLEN(displayFd, values);
        case 24: return SetDisplayPanelBlank(displayFd, values);
        case 25: return SetDisplayPanelSpr(displayFd, values);
        default: return SetDisplayPanelDOC(displayFd, values);  // 27
    }
}

// Results are appended, so a caller who wants only this answer passes an empty vector. Numbers
// with no numeric get, such as 9, 15, 19 and 24, return -1 and leave the vector alone.
int DisplayPanelSession::getDisplayPanelFeatureValue(uint32_t id, std::vector<uint32_t>& values) {
    switch (id) {
        case 1: case 2: case 3: return GetDisplayPanelPower(displayFd, id, values);
        case 4: return GetDisplayPanelSeed(displayFd, values);
        case 5: return GetDisplayPanelId(displayFd, values);
        case 6: return GetDisplayPanelFfl(displayFd, values);
        case 7: return GetDisplayPanelAod(displayFd, values);
        case 8: return GetDisplayPanelMaxBrightness(displayFd, values);
        case 10: return GetDisplayPanelCCDCheck(displayFd, values);
        case 11: return GetDisplayPanelSerialNumber(displayFd, values);
        case 12: return GetDisplayPanelHBM(displayFd, values);
        case 13: return GetDisplayPanelDimAlpha(displayFd, values);
        case 14: return GetDisplayPanelDimDCAlpha(displayFd, values);
        case 16: return GetDisplayPanelDumpInfo(displayFd, values);
        case 17: return GetDisplayPanelDSC(displayFd, values);
        case 18: return GetDisplayPanelPowerStatus(displayFd, values);
        case 20: return GetDisplayPanelCloseBLFlag(displayFd, values);
        case 21: return GetDisplayPanelReg(displayFd, values);
        case 22: return GetDisplayPanelDimlayHBM(displayFd, values);
        case 23: return GetDisplayPanelDimlayerBLEN(displayFd, values);
        case 25: return GetDisplayPanelSpr(displayFd, values);
        case 26: return GetDisplayPanelRoundCorner(displayFd, values);
        case 27: return GetDisplayPanelDOC(displayFd, values);
        default:
            ALOGE("%s default, no choice!", "getDisplayPanelFeatureValue");
            return -1;
    }
}

int DisplayPanelSession::getDisplayPanelInfo(uint32_t id, std::vector<std::string>& info) {
    if (id == 9) return GetDisplayPanelInfo_Str(displayFd, info);
    ALOGE("%s default, no choice!", "getDisplayPanelInfo");
    return -1;
}

// Command 0 carries a string, and the others carry a direction word, 0 to get or 1 to set,
// followed by the values of a set. The parcel is read strictly in that order, so the direction
// must be consumed before setFeatureValueForTest() measures what is left.
int32_t DisplayPanelSession::notifyCallBack(uint32_t command, const Parcel* data, Parcel* reply) {
    ALOGE("%s commond = %d", "notifyCallBack", command);
    if (command == 0) {
        String16 option;
        int32_t status = data->readString16(&option);
        if (status == 0 && (option == String16("--help") || option == String16("-h"))) getHelp();
        // The read status is the whole answer. An option other than the two help forms still
        // replies 0 and prints nothing.
        reply->writeInt32(status);
        return status;
    }
    int32_t direction = data->readInt32();
    if (direction == 0) return getFeatureValueForTest(command, reply);
    if (direction == 1) return setFeatureValueForTest(command, data, reply);
    // Any other direction succeeds with an empty reply.
    return 0;
}

// The reply has no count in front: command 5 gives three bare words and command 11 gives two.
// Nothing is written until the get has returned, so a failure leaves the error code as the only
// word.
int DisplayPanelSession::getFeatureValueForTest(uint32_t command, Parcel* reply) {
    if (inMask(kGetMask, command)) {
        std::vector<uint32_t> values;
        int ret = getDisplayPanelFeatureValue(command, values);
        if (ret < 0) {
            ALOGE("%s failed get value, commond = %d", "getFeatureValueForTest", command);
            reply->writeInt32(ret);
            return ret;
        }
        ALOGE("%s size2 = %d", "getFeatureValueForTest", static_cast<int>(values.size()));
        for (uint32_t v : values) reply->writeInt32(static_cast<int32_t>(v));
        return ret;
    }
    // The strings go out as C strings, each padded to a multiple of 4 bytes. "NVX643A01" with its
    // terminator is 10 bytes and takes 12.
    if (command == 9) {
        std::vector<std::string> info;
        int ret = GetDisplayPanelInfo_Str(displayFd, info);
        if (ret < 0) {
            ALOGE("%s failed get value, commond = %d", "getFeatureValueForTest", 9);
            reply->writeInt32(ret);
            return ret;
        }
        ALOGE("%s size2 = %d", "getFeatureValueForTest", static_cast<int>(info.size()));
        for (const auto& s : info) reply->writeCString(s.c_str());
        return ret;
    }
    ALOGE("%s switch default", "getFeatureValueForTest");
    // Commands without a get, such as 15 or 28, are answered with a single 0.
    reply->writeInt32(0);
    return 0;
}

int DisplayPanelSession::setFeatureValueForTest(uint32_t command, const Parcel* data,
                                                Parcel* reply) {
    if (!inMask(kSetMask, command)) {
        ALOGE("%s switch default", "setFeatureValueForTest");
        reply->writeInt32(0);
        return 0;
    }
    // The direction word is already consumed, so what remains is values. After "6 i32 1 i32 4 i32
    // 9" that is 8 bytes, hence two values, of which the driver gets the 4.
    size_t pSize = data->dataAvail();
    uint32_t lens = static_cast<uint32_t>(pSize / 4);
    std::vector<uint32_t> values(lens);
    ALOGE("%s pSize = %zu lens = %u", "setFeatureValueForTest", pSize, lens);
    for (uint32_t i = 0; i < lens; ++i) values[i] = static_cast<uint32_t>(data->readInt32());
    // Limits the log for long commands: of a million values the first 16 are logged one by one and
    // the rest become one summary line.
    service_common::logItems(ANDROID_LOG_ERROR, LOG_TAG, "setFeatureValueForTest", "dp_values",
                             lens, [&](size_t i) {
                                 ALOGE("%s dp_values[%d] = %u ", "setFeatureValueForTest",
                                       static_cast<int>(i), values[i]);
                             });
    // With no values lens is 0 and data() may be null. The count check in the callee answers -22
    // before anything is read.
    int ret = setDisplayPanelFeatureValue(command, values.data(), lens);
    reply->writeInt32(ret);
    return ret;
}

// Prints to the log and not to the reply, so whoever sent the command has to look for the text
// there.
void DisplayPanelSession::getHelp() {
    static const char* const kUsage[] = {
        "Usage: vndservice [-h|--help]\n",
        "       vndservice call SERVICE COMMOND [i32 N | i64 N | s16 STR | null",
        "Options:\n",
        "        i32: Write the 32-bit integer N into the send parcel.\n",
        "        i64: Write the 64-bit integer N into the send parcel.\n",
        "        s16: Write the UTF-16 string STR into the send parcel.\n",
        "vndservice call dp.service 6 i32 <OUTPUT/INPUT> i32 <Values> .... .\n",
        "COMMOND:\n",
        "        0-> help",
        "        1-> NMMDPPOWER_VDDI",
        "        2-> NMMDPPOWER_VDDR",
        "        3-> NMMDPPOWER_VGATE",
        "        4-> NMMDPSEED",
        "        5-> NMMDPPANEL_ID",
        "        6-> NMMDPFFL",
        "        7-> NMMDPAOD",
        "        8-> NMMDPMAX_BRIGHTNESS",
        "        9-> NMMDPPANEL_INFO",
        "        a-> NMMDP_CCD_CHECK",
        "        b-> NMMDP_SERIAL_NUMBER",
        "        c-> NMMDP_HBM",
        "        d-> NMMDP_DIM_ALPHA",
        "        e-> NMMDP_DIM_DC_ALPHA",
        "        f-> help",
        " example: set NMMDPFFL to 1\n",
        "          vndservice call dp.service 6 i32 1 i32 1.\n",
        "          6 i32 1 i32 1.\n",
        " example: get NMMDPFFL\n",
        "          vndservice call dp.service 6 i32 0.\n",
    };
    for (const char* line : kUsage) ALOGE("%s", line);
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace displaypanelfeature
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
