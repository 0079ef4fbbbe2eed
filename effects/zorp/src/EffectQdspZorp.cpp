// Implements the offloaded engine: no audio is processed here, and control calls go to the
// QdspDriver member. Enable and bypass requests are kept as two flags and reach the driver as a
// single on/off state. Parameter codes are translated to QDSP ids first, and a code without an id
// is refused with -2. The version parameter is the exception, answered from constants without
// asking the driver.
#define LOG_TAG "MrlEffectQdspZorp"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "IEffectZorp.h"
#include "MrlLog.h"

namespace murel {

// The engine is allocated with new and handed out as a raw pointer, so whoever receives it has to
// delete it.
IEffectZorp* IEffectZorp::EffectZorpFactory() {
    MRL_LOGI("%s()", "EffectZorpFactory");
    return new EffectQdspZorp();
}

EffectQdspZorp::EffectQdspZorp() { MRL_LOGD("%s()", "EffectQdspZorp"); }

int32_t EffectQdspZorp::init() {
    MRL_LOGD("%s()", __func__);
    return mDriver.init();
}

// Leaves both buffers untouched and returns -61, which is -ENODATA on Linux, since the sound is
// processed on the DSP.
int32_t EffectQdspZorp::process(audio_buffer_t*, audio_buffer_t*) { return -61; }

int32_t EffectQdspZorp::setAudioMode(int32_t) { return 0; }

// Accepts any format without storing it.
int32_t EffectQdspZorp::setConfig(const buffer_config_t&, const buffer_config_t&) { return 0; }

int32_t EffectQdspZorp::setEnabled(bool enabled) {
    MRL_LOGV("%s()", __func__);
    // A repeated request ends here with 0 and does not reach the driver.
    if (enabled == mEnabled) return 0;
    mEnabled = enabled;
    return updateEnabled();
}

void EffectQdspZorp::setBypass(bool bypass) {
    MRL_LOGV("%s(bypass = %d)", __func__, bypass);
    if (bypass == mBypassed) return;
    mBypassed = bypass;
    updateEnabled();
}

int32_t EffectQdspZorp::updateEnabled() {
    MRL_LOGV("%s(enabled=%d, bypassed=%d)", __func__, mEnabled, mBypassed);
    // Bypass wins over enable: with enabled and bypassed both true the driver is told false, and
    // clearing bypass later tells it true without a new enable request.
    return mDriver.setEnabled(mEnabled && !mBypassed);
}

int32_t EffectQdspZorp::setDevice(uint32_t device) {
    MRL_LOGV("%s()", __func__);
    return mDriver.setDevice(device);
}

int32_t EffectQdspZorp::commitChangedParams(uint32_t device) {
    MRL_LOGV("%s()", __func__);
    return mDriver.commitChangedParams(device);
}

int32_t EffectQdspZorp::commitAllParams(uint32_t device) {
    MRL_LOGV("%s()", __func__);
    return mDriver.commitAllParams(device);
}

int32_t EffectQdspZorp::setPreferredOffType(VyxOffType type) {
    MRL_LOGV("%s()", __func__);
    return mDriver.setPreferredOffType(type);
}

int32_t EffectQdspZorp::setPregainAndProfile(int32_t pregain, int32_t profile, int32_t device) {
    MRL_LOGV("%s()", __func__);
    return mDriver.setPregainAndProfile(pregain, profile, device);
}

int32_t EffectQdspZorp::setMonoSpeaker(bool mono) {
    MRL_LOGV("%s()", __func__);
    mDriver.setMonoSpeaker(mono);
    return 0;
}

int32_t EffectQdspZorp::setParam(uint32_t device, ZorpParameterId code, const int32_t* values,
                                 int32_t count) {
    MRL_LOGT("%s()", __func__);
    QdspParameterId id = qdspParamIdForParam(code);
    if (id == QDSP_PARAM_NONE) return -2;
    return mDriver.setParam(device, id, values, count);
}

int32_t EffectQdspZorp::getParam(uint32_t device, ZorpParameterId code, int32_t* values,
                                 int32_t* length) {
    MRL_LOGT("%s()", __func__);
    // A null values pointer is accepted only with a length of 0. The length is read but not
    // updated.
    if (length == nullptr || *length < 0 || (values == nullptr && *length > 0)) return -22;
    if (code == zorpParam("ver")) {
        if (*length < 4) {
            // The words and the text need 16 bytes; nothing is written into less.
            MRL_LOGE("%s() Called with insufficient length [%d] to return version string",
                     __func__, *length);
            return -22;
        }
        const int32_t words[4] = {2, 7, 0, 2};
        memcpy(values, words, sizeof(words));
        char text[32];
        // From the words held here: the caller's area need not be aligned for int32 reads.
        int n = snprintf(text, sizeof(text), "ZORP2v%d.%d.%d.%d", words[0], words[1], words[2],
                         words[3]);
        // The length counts words, hence the factor 4: the minimum of 4 words gives 16 bytes,
        // enough for the 14 copied here.
        size_t bytes = std::min(static_cast<size_t>(n) + 1, static_cast<size_t>(*length) * 4);
        memcpy(values, text, bytes);
        MRL_LOGV("%s() ZORP Version [%s] retrieved while getting parameter %s", __func__, text,
                 "ver");
        return 0;
    }
    QdspParameterId id = qdspParamIdForParam(code);
    if (id == QDSP_PARAM_NONE) return -2;
    return mDriver.getParam(device, id, values, *length);
}

int32_t EffectQdspZorp::getVisualizer(int32_t*, int32_t*) {
    MRL_LOGT("%s()", __func__);
    return 0;
}

}  // namespace murel
