// Connects one audio effect instance to its processing engine and to the tuning service. Commands
// from the host set configuration, device, bypass and parameters on the engine; the service is
// reached on demand, and its update callback makes the context fetch the stored parameters and
// pass them on. mLock guards most engine changes and the service pointer, sParamStatusLock the
// pregain and iea state that process() picks up. Where both are needed, mLock is taken first.
// process() needs a stored configuration, runs the engine in place on the input and then copies or
// adds the result to the output.
#define LOG_TAG "MrlEffectContext"

#include "EffectContext.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "BufferPath.h"
#include "MrlLog.h"

namespace murel {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::vendor::murel::hardware::tqm::V2_0::KeyValue_AudioDevice_ZorpParamCache;

// Static, so all contexts of the process share it. It covers the current and old pregain, the
// stored iea and the flag that tells process() to apply iea again.
std::mutex EffectContext::sParamStatusLock;

namespace {

constexpr int32_t kTqmClientType = 6;
constexpr int32_t kProfileRequest = 0x0A000000;
constexpr int32_t kTqmMonoSpeaker = 0x53504B4D;
constexpr int32_t kTqmFormatVersion = 0x44544656;
constexpr int32_t kTqmContentProcessing = 0x44434350;
constexpr int32_t kTqmProcessingOn = 0x4B56554F;

// Parameters that sound like off, set for the off set at init.
const ZorpParameterId kOffSet[] = {
    zorpParam("deon"), zorpParam("dvle"), zorpParam("ieon"), zorpParam("dvme"), zorpParam("dom"),
    zorpParam("msce"), zorpParam("miee"), zorpParam("mdle"), zorpParam("mave"), zorpParam("mvbe"),
    zorpParam("ngon"), zorpParam("geon"), zorpParam("beon"), zorpParam("bexe"), zorpParam("vbon"),
    zorpParam("aoon"), zorpParam("ceon"), zorpParam("arde"), zorpParam("rsse"), zorpParam("hpon"),
    zorpParam("bmde"),
};

// The gain is in sixteenths of a dB, so band 0 is anything above -2 dB, band 1 anything above -5
// dB and band 2 the rest: -31 is in band 0, -32 in band 1, -80 in band 2.
int pregainBand(int32_t gain) { return gain >= -31 ? 0 : gain >= -79 ? 1 : 2; }

// Compares whole values, not bits, so a mask that combines two devices matches none of them.
bool isIeaDevice(uint32_t device) {
    return device == 4 || device == 8 || device == 0x4000 || device == 0x4000000;
}

bool isSystemGainDevice(uint32_t device) {
    return device == 2 || device == 8 || device == 0x80 || device == 0x4000;
}

// The first int32 of a value that holds one.
bool firstInt(const void* value, uint32_t size, int32_t* out) {
    // The size is capped before the cast to int, so a huge one cannot turn negative. A value
    // shorter than 4 bytes fails and leaves *out as it was.
    ParserBuffer buffer(const_cast<void*>(value), static_cast<int>(std::min<uint32_t>(size, 4)));
    if (!buffer.skip(4)) return false;
    memcpy(out, buffer.data, 4);
    return true;
}

bool configChanged(const buffer_config_t& now, const buffer_config_t& before) {
    // The first three fields count only when the new mask names them, the frame count regardless
    // of the mask. Other fields, such as the access mode, do not make a change here.
    return ((now.mask & EFFECT_CONFIG_SMP_RATE) && now.samplingRate != before.samplingRate) ||
           ((now.mask & EFFECT_CONFIG_CHANNELS) && now.channels != before.channels) ||
           ((now.mask & EFFECT_CONFIG_FORMAT) && now.format != before.format) ||
           now.buffer.frameCount != before.buffer.frameCount;
}

}  // namespace

int32_t transformExternalGain(uint32_t value) {
    // The value is fixed point with 24 fraction bits, so 16777216 is 1.0.
    const float g = static_cast<float>(value) * (1.0f / 16777216.0f);
    int32_t result;
    // About -130 dB, which is the floor of -2080 sixteenths. Testing it first also keeps zero away
    // from log10f.
    if (g <= 3.1623e-7f) {
        result = -2080;
    } else if (g >= 1.0f) {
        result = 0;
    } else {
        const float db = 20.0f * log10f(g);
        // Sixteenths of a dB, cut towards zero: 8388608 is 0.5, or -6.02 dB, which gives -96.33
        // and then -96.
        result = static_cast<int32_t>(db * 16.0f);
    }
    MRL_LOGD("%s() fVol:%f extVal:%i", "transformExternalGain", g, result);
    return result;
}

EffectContext::EffectContext() : mEngine(IEffectZorp::EffectZorpFactory()) {
    MRL_LOGI("%s()", "EffectContext");
    mDeathRecipient = new TqmDeathRecipient(this);
}

EffectContext::~EffectContext() {
    MRL_LOGI("%s()", "~EffectContext");
    // In-flight announcements end before the context goes; later ones find no context.
    if (mCallbacks != nullptr) mCallbacks->detach();
    // Both detach calls come before mLock is taken. An update in progress holds the callback's
    // lock and then takes mLock, so waiting for it with mLock held would deadlock.
    mDeathRecipient->detach();
    sp<ITqm> tqm = service();
    if (tqm != nullptr) {
        // The client is identified by the address of its callback object, the same value that was
        // given at registration, so mCallbacks may be cleared only after this.
        tqm->unregisterEffectClient(mCallbacks, kTqmClientType,
                                    reinterpret_cast<uint64_t>(mCallbacks.get()));
        tqm->unlinkToDeath(mDeathRecipient);
        std::lock_guard<std::mutex> hold(mLock);
        mTqm.clear();
    }
    mCallbacks.clear();
    // Deleted only after detach() has returned, since a running update still calls the engine.
    delete mEngine;
    mDeathRecipient.clear();
}

// Returns its own strong reference, so a caller can talk to the service without holding mLock and
// the proxy stays alive meanwhile. mLock is not recursive: code that already holds it must read
// mTqm directly.
sp<ITqm> EffectContext::service() {
    std::lock_guard<std::mutex> hold(mLock);
    return mTqm;
}

bool EffectContext::isConfigured() const {
    return mConfig.inputCfg.mask != 0 && mConfig.outputCfg.mask != 0;
}

// The context answers queries only while the host's offload state agrees with the kind of engine
// that was built; otherwise getConfig() and getParam() return -38.
bool EffectContext::isActive() { return mOffloaded == mEngine->isOffload(); }

int32_t EffectContext::init() {
    MRL_LOGT("%s()", __func__);
    int32_t r = mEngine->init();
    if (r == 0 && mEngine->isOffload()) {
        // Each code gets the single value 0 under kDeviceOffSet. This is done only for an offload
        // engine, and only once its own init has succeeded.
        const int32_t off = 0;
        for (ZorpParameterId code : kOffSet) mEngine->setParam(kDeviceOffSet, code, &off, 1);
    }
    return r;
}

int32_t EffectContext::setConfig(const effect_config_t& config) {
    MRL_LOGT("%s()", __func__);
    if (configChanged(config.inputCfg, mConfig.inputCfg) ||
        configChanged(config.outputCfg, mConfig.outputCfg)) {
        MRL_LOGV("%s() calling IEffectZorp:setConfig() with changed configuration.", __func__);
        int32_t r;
        {
            // Held for the engine call alone: service() below takes mLock itself and would
            // deadlock inside this block.
            std::lock_guard<std::mutex> hold(mLock);
            r = mEngine->setConfig(config.inputCfg, config.outputCfg);
        }
        if (r != 0) {
            MRL_LOGE("%s() Setting configuration failed with error %d", __func__, r);
            // mConfig keeps the old values, so the same request sent again still counts as a
            // change and is tried again.
            return r;
        }
        sp<ITqm> tqm = service();
        if (tqm != nullptr) tqm->notifyChannelCount(channelCount(config.outputCfg.channels));
    }
    // Stored even when nothing above counted as a change, because process() reads the access mode
    // from here.
    mConfig = config;
    return 0;
}

void EffectContext::reset() {
    MRL_LOGT("%s()", __func__);
    if (!isConfigured()) return;
    MRL_LOGT("%s() resetting configuration", __func__);
    std::lock_guard<std::mutex> hold(mLock);
    // Sends the stored configuration again without comparing it, since setConfig() would skip the
    // engine for equal values.
    mEngine->setConfig(mConfig.inputCfg, mConfig.outputCfg);
}

int32_t EffectContext::getConfig(effect_config_t* config) {
    MRL_LOGV("%s()", __func__);
    if (!isActive() || !isConfigured()) return -38;
    *config = mConfig;
    return 0;
}

int32_t EffectContext::enable() {
    MRL_LOGT("%s()", __func__);
    std::lock_guard<std::mutex> hold(mLock);
    return mEngine->setEnabled(true);
}

int32_t EffectContext::disable() {
    MRL_LOGT("%s()", __func__);
    std::lock_guard<std::mutex> hold(mLock);
    return mEngine->setEnabled(false);
}

void EffectContext::setDevice(uint32_t device) {
    MRL_LOGV("%s(%08x)", __func__, device);
    uint32_t folded = foldDevice(device);
    // A device that folds to nothing is treated as 0x400, which also turns on the bypass below.
    if (folded == 0) folded = 0x400;
    {
        std::lock_guard<std::mutex> hold(mLock);
        mDeviceBypass = folded == 0x400 || folded == 0x8000;
        // Two independent reasons for bypass are joined here and in setBypass(). Keeping them
        // apart means that leaving a bypassed device does not cancel a bypass the host asked for,
        // and the other way round.
        mEngine->setBypass(mBypassRequested || mDeviceBypass);
        mEngine->setDevice(folded);
    }
    // The engine has its device and bypass by now, so they hold even if no service can be reached.
    // mCurrentDevice follows only when there is a service to notify.
    if (!ensureConnected()) return;
    sp<ITqm> tqm = service();
    if (tqm != nullptr) {
        tqm->notifyDevice(folded);
        mCurrentDevice = folded;
    }
}

void EffectContext::setVolume(uint32_t, const int32_t*) { MRL_LOGT("%s()", __func__); }

void EffectContext::setAudioMode(int32_t mode) {
    MRL_LOGT("%s()", __func__);
    mEngine->setAudioMode(mode);
}

int32_t EffectContext::offload(bool isOffload, int32_t) {
    MRL_LOGT("%s()", __func__);
    // Only recorded here; isActive() and reverseAudioChannel() act on it.
    mOffloaded = isOffload;
    return 0;
}

int32_t EffectContext::setParam(int32_t identifier, uint32_t valueSize, void* value) {
    MRL_LOGT("%s()", __func__);
    int32_t r;
    int32_t first = 0;
    switch (identifier) {
        case EFFECT_PARAM_SET_VALUES:
            MRL_LOGT("%s() received parameter EFFECT_PARAM_SET_VALUES", __func__);
            r = setParamValues(value, valueSize);
            break;
        case EFFECT_PARAM_SELECTED_TUNING:
            MRL_LOGT("%s() requested parameter EFFECT_PARAM_SELECTED_TUNING", __func__);
            r = setSelectedTuningDevice(value, valueSize);
            break;
        case EFFECT_PARAM_CPDP_VALUES:
            // Read for the log line only. A short value leaves first at 0 and is still passed on.
            firstInt(value, valueSize, &first);
            MRL_LOGV("%s() received parameter EFFECT_PARAM_CPDP_VALUES : Length=[%d], Value=[%d]",
                     __func__, valueSize, first);
            r = setZorpParameter(value, valueSize);
            break;
        case EFFECT_PARAM_SET_PREGAIN:
            MRL_LOGT("%s() received parameter EFFECT_PARAM_SET_PREGAIN", __func__);
            r = setPregain(value, valueSize);
            break;
        case EFFECT_PARAM_SET_BYPASS:
            MRL_LOGT("%s() received parameter EFFECT_PARAM_SET_BYPASS", __func__);
            r = setBypass(value, valueSize);
            break;
        case EFFECT_PARAM_SKIP_HARD_BYPASS:
            MRL_LOGV("%s() received parameter EFFECT_PARAM_SKIP_HARD_BYPASS", __func__);
            if (!firstInt(value, valueSize, &first)) {
                r = -22;
                break;
            }
            r = 0;
            if (mEngine->isOffload()) {
                MRL_LOGD("%s() received parameter EFFECT_PARAM_SKIP_HARD_BYPASS  "
                         "disableHardBypass: %d",
                         __func__, first);
                // Only the value 15 has an effect; others are accepted with result 0 and change
                // nothing.
                if (first == 15) r = mEngine->setPreferredOffType(OFF_TYPE_SKIP_TRANSIENT);
            }
            break;
        case EFFECT_PARAM_DUAL_SPEAKER_MODE:
            if (!firstInt(value, valueSize, &first)) {
                r = -22;
                break;
            }
            // Used by reverseAudioChannel(), which swaps the channels only for the value 2.
            mDualSpeakerMode = first;
            MRL_LOGD("mDualSpeakerMode: %d", first);
            r = 0;
            break;
        default:
            MRL_LOGE("%s() received unknown parameter %d", __func__, identifier);
            r = -2;
            break;
    }
    MRL_LOGT("%s() returned %i", __func__, r);
    return r;
}

int32_t EffectContext::setParamValues(void* value, uint32_t size) {
    MRL_LOGI("%s()", "setParamValues");
    EffectParamParser parser(value, static_cast<int>(std::min<uint32_t>(size, INT32_MAX)));
    // The whole block is checked before the first record is applied, so a malformed one leaves the
    // engine as it was.
    if (!parser.validate()) {
        MRL_LOGE("%s() Invalid data for setting parameter values.", "setParam");
        return -22;
    }
    parser.begin();
    std::lock_guard<std::mutex> hold(mLock);
    EffectParamParser::Record record;
    while (parser.next(&record)) {
        // While content processing is off, records for the parameters it governs are dropped
        // without an error; the others in the same block still go through.
        if (!mIsContentProcEnabled && ZorpParamStore::isContentProcDisableParam(record.id)) {
            continue;
        }
        mEngine->setParam(record.device, record.id, record.values, record.count);
    }
    // Without a commit device the records are set but not committed by this call, and the result
    // is 0.
    return parser.commitDevice != 0 ? mEngine->commitChangedParams(parser.commitDevice) : 0;
}

int32_t EffectContext::setPregain(void* value, uint32_t size) {
    uint32_t volume;
    // The four bytes are read as unsigned, so a value with the top bit set is a large gain, not a
    // negative one, and transformExternalGain() limits it to 0.
    if (!firstInt(value, size, reinterpret_cast<int32_t*>(&volume))) {
        MRL_LOGE("%s() Invalid data for parameter EFFECT_PARAM_SET_PREGAIN", __func__);
        return -22;
    }
    MRL_LOGD("%s(volume=%d)", __func__, volume);
    int32_t gain = transformExternalGain(volume);
    std::lock_guard<std::mutex> hold(mLock);
    // Without a service the profile is the service's own "none" answer; no connection is made
    // for it here.
    int32_t profile = getZorpProfile();
    if (mEngine->isOffload()) mEngine->setPregainAndProfile(gain, profile, mCurrentDevice);
    mEngine->setParam(kDeviceGlobal, zorpParam("preg"), &gain, 1);
    {
        // Taken inside mLock, the same order as in applyStoredParams() when an update runs. Taking
        // them the other way round elsewhere could deadlock.
        std::lock_guard<std::mutex> status(sParamStatusLock);
        mOldPregain = mCurrentPregain;
        mCurrentPregain = gain;
        // iea is worked out again only when the band changes: -20 to -40 goes from band 0 to 1 and
        // sets the flag, -40 to -70 stays in band 1. The next process() call with a service does
        // the work.
        if (pregainBand(mOldPregain) != pregainBand(mCurrentPregain)) mIeaUpdatePending = true;
    }
    return mEngine->commitChangedParams(kDeviceGlobal);
}

int32_t EffectContext::setBypass(void* value, uint32_t size) {
    int32_t bypass;
    if (!firstInt(value, size, &bypass)) {
        MRL_LOGE("%s() Invalid data for parameter EFFECT_PARAM_SET_BYPASS", __func__);
        return -22;
    }
    MRL_LOGT("%s(bypass=%d)", __func__, bypass);
    std::lock_guard<std::mutex> hold(mLock);
    mBypassRequested = bypass != 0;
    mEngine->setBypass(mBypassRequested || mDeviceBypass);
    return 0;
}

int32_t EffectContext::getParam(int32_t identifier, uint32_t* valueSize, void* value) {
    MRL_LOGT("%s()", __func__);
    if (!isActive()) {
        MRL_LOGV("%s() ignoring call since effect is not active.", __func__);
        return -38;
    }
    // Kept aside because the getters below write their own sizes through valueSize.
    const uint32_t room = *valueSize;
    int32_t r;
    // Only the low byte selects the parameter. The bits above it carry arguments, which the
    // getters take out by shifting.
    switch (identifier & 0xFF) {
        case EFFECT_PARAM_TUNING:
            MRL_LOGT("%s() requested parameter EFFECT_PARAM_TUNING", __func__);
            r = getTuningList(identifier, value, valueSize);
            break;
        case EFFECT_PARAM_TUNING_LEN:
            MRL_LOGT("%s() requested parameter EFFECT_PARAM_TUNING_LEN", __func__);
            r = getTuningListLen(identifier, value, room);
            break;
        case EFFECT_PARAM_VERSION: {
            MRL_LOGT("%s() requested parameter EFFECT_PARAM_VERSION", __func__);
            MRL_LOGD("%s()", "getVersion");
            // The engine counts in words, so 10 bytes of room are offered as 2.
            int32_t words = static_cast<int32_t>(std::min<uint32_t>(room / 4, INT32_MAX));
            r = mEngine->getParam(kDeviceGlobal, zorpParam("ver"), static_cast<int32_t*>(value),
                                  &words);
            break;
        }
        case EFFECT_PARAM_SELECTED_TUNING:
            MRL_LOGT("%s() requested parameter EFFECT_PARAM_SELECTED_TUNING", __func__);
            r = getSelectedTuningDevice(identifier, value, valueSize);
            break;
        case EFFECT_PARAM_CPDP_VALUES:
            MRL_LOGT("%s() requested parameter EFFECT_PARAM_CPDP_VALUES", __func__);
            r = getZorpParameter(identifier, value, valueSize);
            break;
        case EFFECT_PARAM_PROFILE_NAME:
            MRL_LOGT("%s() requested parameter EFFECT_PARAM_PROFILE_NAME", __func__);
            r = getProfileName(identifier, value, valueSize);
            break;
        case EFFECT_PARAM_TUNING_VERSION:
            MRL_LOGT("%s() requested parameter EFFECT_PARAM_TUNING_VERSION", __func__);
            r = getTuningVersion(value, room);
            break;
        default:
            MRL_LOGE("%s() called with invalid parameter id %d", __func__, identifier);
            r = -2;
            break;
    }
    // On success this replaces the size a getter has stored with the caller's own room in whole
    // words: 10 becomes 8.
    if (r == 0) *valueSize = room / 4 * 4;
    MRL_LOGT("%s() returned %i", __func__, r);
    return r;
}

// ---- Tuning-service client ----

bool EffectContext::connectMurelService() {
    std::lock_guard<std::mutex> hold(mLock);
    // Later calls end here, so the client is registered and linked to the service once.
    if (mServiceConnected) return true;
    if (mTqm == nullptr) {
        // tryGetService returns null when the service is not there instead of waiting for it, so a
        // command is not held up. The next command that needs the service tries again.
        mTqm = ITqm::tryGetService("default", false);
        if (mTqm == nullptr) {
            MRL_LOGE("%s : Connect to Murel Native Service failed", __func__);
            return false;
        }
    }
    mCallbacks = new MrlEffCallbacks(this);
    mTqm->linkToDeath(mDeathRecipient, 0);
    mTqm->registerEffectClient(mCallbacks, kTqmClientType,
                               reinterpret_cast<uint64_t>(mCallbacks.get()));
    int32_t mono = mTqm->fetchIntParameter(kTqmMonoSpeaker);
    mEngine->setMonoSpeaker(mono != 0);
    // Set last, once the callback is registered and the engine has its mono speaker setting.
    mServiceConnected = true;
    return true;
}

bool EffectContext::ensureConnected() {
    if (connectMurelService()) return true;
    MRL_LOGE("Failed to connect murel service");
    return false;
}

void EffectContext::serviceDeathHandle() {
    // The assert ends the process, so no context goes on with a dead service.
    __android_log_assert(nullptr, LOG_TAG, "tqm service died, restart current process!");
    abort();
}

int32_t EffectContext::getZorpProfile() {
    // The request code doubles as the "no answer" value. It is returned without a service or when
    // the answer is shorter than 4 bytes, and as it is not 2, process() then applies the stored
    // iea.
    int32_t profile = kProfileRequest;
    // Reads mTqm without locking, because setPregain() and updateZorpParams() already hold mLock
    // when they get here.
    if (mTqm == nullptr) return profile;
    hidl_vec<uint8_t> request(sizeof(kProfileRequest));
    memcpy(request.data(), &kProfileRequest, sizeof(kProfileRequest));
    // HIDL runs this callback before fetchParameter returns, so capturing profile by reference
    // works.
    mTqm->fetchParameter(request, [&](int32_t, const hidl_vec<uint8_t>& answer) {
        if (answer.size() >= sizeof(profile)) memcpy(&profile, answer.data(), sizeof(profile));
    });
    return profile;
}

void EffectContext::getStoredParams(bool flag, int32_t* generation, CacheMap* map,
                                    const sp<ITqm>& tqm) {
    tqm->fetchStoredParams(
        flag, *generation,
        [&](bool, const hidl_vec<int32_t>& generations,
            const hidl_vec<KeyValue_AudioDevice_ZorpParamCache>& devices) {
            // An empty list leaves the generation as it was.
            if (generations.size() > 0) *generation = generations[0];
            for (const auto& device : devices) {
                // The caches are held in the map as plain pointers. Whoever walks the map
                // afterwards deletes them, as applyStoredParams() and the disabling branch of
                // setContentProcEnabled() do.
                ZorpParamCache* cache = ZorpParamStore::getDeviceParamCache(*map, device.key);
                for (const auto& entry : device.value) {
                    cache->set(static_cast<ZorpParameterId>(entry.key), entry.value.data(),
                               static_cast<int32_t>(entry.value.size()));
                }
            }
        });
}

void EffectContext::applyStoredParams(CacheMap* map, bool contentProcEnabled) {
    // Uses the map up: each cache is deleted after its entries are applied and the map is emptied
    // at the end. Nothing is committed here, so the caller has to do that.
    for (auto& [device, cache] : *map) {
        for (const ZorpParamCache::Entry& e : cache->entries) {
            if (!contentProcEnabled && ZorpParamStore::isContentProcDisableParam(e.code)) {
                if (e.code == zorpParam("dom") && e.count > 0) {
                    // With content processing off, dom is still sent, but with its first value set
                    // to 0 and the rest kept. The change is made on a copy, so the cache entry
                    // stays as fetched.
                    std::vector<int32_t> dom = e.values;
                    dom[0] = 0;
                    mEngine->setParam(device, e.code, dom.data(), e.count);
                }
                continue;
            }
            if (e.code == zorpParam("iea")) {
                // The stored iea is noted as well as sent, because process() may replace it with
                // one derived from the pregain. An entry without values counts as 0.
                std::lock_guard<std::mutex> status(sParamStatusLock);
                MRL_LOGI("%s() store iea value for device(0x%x)", __func__, device);
                mStoredIEA = e.count > 0 ? e.values[0] : 0;
                mIeaUpdatePending = true;
                int32_t profile = getZorpProfile();
                mEngine->setPregainAndProfile(mCurrentPregain, profile, mCurrentDevice);
            }
            mEngine->setParam(device, e.code, e.values.data(), e.count);
        }
        delete cache;
    }
    map->clear();
}

int32_t EffectContext::setContentProcEnabled(bool enable) {
    MRL_LOGT("%s()", __func__);
    if (mTqm == nullptr) return -19;
    // A generation of 0 in a local variable: this extra fetch leaves mStoredParamsGeneration
    // alone, so the regular fetch in updateZorpParams() is not affected.
    int32_t scratch = 0;
    CacheMap map;
    getStoredParams(false, &scratch, &map, mTqm);
    if (enable) {
        MRL_LOGI("%s() Enabling content processing in global effect", __func__);
        applyStoredParams(&map, true);
    } else {
        MRL_LOGI("%s() Disabling content processing in effect", __func__);
        const int32_t zero = 0;
        for (auto& [device, cache] : map) {
            for (const ZorpParamCache::Entry& e : cache->entries) {
                // Only the governed parameters are switched off. dom loses just its first value,
                // and each of the others is set to a single 0.
                if (!ZorpParamStore::isContentProcDisableParam(e.code)) continue;
                if (e.code == zorpParam("dom") && e.count > 0) {
                    std::vector<int32_t> dom = e.values;
                    dom[0] = 0;
                    mEngine->setParam(device, e.code, dom.data(), e.count);
                } else {
                    mEngine->setParam(device, e.code, &zero, 1);
                }
            }
            // This branch does not go through applyStoredParams(), so it frees the caches itself.
            delete cache;
        }
    }
    return mEngine->commitChangedParams(kDeviceGlobal);
}

int32_t EffectContext::updateZorpParams() {
    sp<ITqm> tqm = service();
    if (tqm == nullptr) {
        MRL_LOGE("%s(): No service connection yet", __func__);
        return -19;
    }
    // Both switches are fetched before mLock is taken, so commands are not kept waiting for these
    // two calls.
    const int32_t on = tqm->fetchIntParameter(kTqmProcessingOn);
    const int32_t cp = tqm->fetchIntParameter(kTqmContentProcessing);
    // The switches are compared and changed under mLock: commands read them there too.
    std::lock_guard<std::mutex> hold(mLock);
    MRL_LOGT("%s mIsContentProcEnabled=%d, zorp=%d", __func__, mIsContentProcEnabled, on != 0);
    // The sense is inverted: an answer of 0 means content processing is on.
    const bool wantContentProc = cp == 0;
    if (wantContentProc != mIsContentProcEnabled) {
        mIsContentProcEnabled = wantContentProc;
        setContentProcEnabled(wantContentProc);
    }
    const bool wantGain = cp != 0 && on != 0 && isSystemGainDevice(mCurrentDevice);
    // The gain is sent only when the wanted state flips, so repeated updates do not set and commit
    // the same value again.
    if (wantGain != mSystemGainOn) {
        mSystemGainOn = wantGain;
        const int32_t gain = wantGain ? 32 : 0;
        MRL_LOGD("set system gain: %d", gain);
        mEngine->setParam(kDeviceGlobal, zorpParam("vol"), &gain, 1);
        mEngine->commitChangedParams(kDeviceGlobal);
    }
    CacheMap map;
    // The generation goes in as the last one seen and comes back updated, ready for the next
    // update.
    getStoredParams(true, &mStoredParamsGeneration, &map, tqm);
    if (map.empty()) return 0;
    applyStoredParams(&map, mIsContentProcEnabled);
    return mEngine->commitChangedParams(kDeviceGlobal);
}

int32_t EffectContext::getTuningList(int32_t identifier, void* value, uint32_t* room) {
    MRL_LOGV("%s()", __func__);
    if (!ensureConnected()) return -19;
    sp<ITqm> tqm = service();
    // The upper 16 bits of the identifier go to the service as the argument. The list is cut to
    // the caller's room.
    tqm->fetchTuningList(identifier >> 16, [&](const hidl_vec<uint8_t>& list) {
        const uint32_t n = std::min<uint32_t>(*room, static_cast<uint32_t>(list.size()));
        if (n > 0) memcpy(value, list.data(), n);
        *room = n;
    });
    return 0;
}

int32_t EffectContext::getTuningListLen(int32_t identifier, void* value, uint32_t room) {
    MRL_LOGT("%s()", __func__);
    // A malformed request is refused before any connection is made.
    if (room != 4) {
        MRL_LOGE("%s : invalid length buffer", __func__);
        return -22;
    }
    if (!ensureConnected()) return -19;
    int32_t length = service()->fetchTuningListLength(identifier >> 16);
    memcpy(value, &length, sizeof(length));
    return 0;
}

int32_t EffectContext::getSelectedTuningDevice(int32_t identifier, void* value, uint32_t* room) {
    MRL_LOGV("%s()", __func__);
    if (!ensureConnected()) return -19;
    service()->fetchSelectedTuning(identifier >> 16, [&](const hidl_vec<uint8_t>& tuning) {
        const uint32_t n = std::min<uint32_t>(*room, static_cast<uint32_t>(tuning.size()));
        if (n > 0) memcpy(value, tuning.data(), n);
        *room = n;
    });
    return 0;
}

int32_t EffectContext::getZorpParameter(int32_t identifier, void* value, uint32_t* room) {
    // The request's three words need 12 bytes of room.
    if (*room < 12) {
        MRL_LOGE("%s : invalid length buffer", __func__);
        return -22;
    }
    if (!ensureConnected()) return -19;
    const uint32_t id = static_cast<uint32_t>(identifier);
    // An identifier of 0x01020305 gives 0x01000000, 2 and 3; its low byte, 5, has already served
    // getParam() as the selector.
    const int32_t words[3] = {static_cast<int32_t>(id & 0xFF000000u),
                              static_cast<int32_t>((id >> 16) & 0xFF),
                              static_cast<int32_t>((id >> 8) & 0xFF)};
    memcpy(value, words, sizeof(words));
    // The request is the whole buffer: the three words just written and whatever the caller put
    // after them. It is a copy, so the answer can overwrite value.
    hidl_vec<uint8_t> request(static_cast<const uint8_t*>(value),
                              static_cast<const uint8_t*>(value) + *room);
    int32_t status = 0;
    service()->fetchParameter(request, [&](int32_t s, const hidl_vec<uint8_t>& answer) {
        const uint32_t n = std::min<uint32_t>(*room, static_cast<uint32_t>(answer.size()));
        if (n > 0) memcpy(value, answer.data(), n);
        *room = n;
        status = s;
    });
    return status;
}

int32_t EffectContext::getProfileName(int32_t identifier, void* value, uint32_t* room) {
    MRL_LOGV("%s()", __func__);
    if (!ensureConnected()) return -19;
    service()->fetchProfileName(identifier >> 16, [&](const hidl_string& name) {
        uint32_t n = static_cast<uint32_t>(name.size());
        // A longer name is cut to the room and logged, not refused. The size does not count the
        // terminating null, so only the characters are copied.
        if (n > *room) {
            MRL_LOGE("Profile name '%s' exceeds buffer length!", name.c_str());
            n = *room;
        }
        if (n > 0) memcpy(value, name.c_str(), n);
        *room = n;
    });
    return 0;
}

int32_t EffectContext::getTuningVersion(void* value, uint32_t room) {
    MRL_LOGT("%s()", __func__);
    if (room != 4) {
        MRL_LOGE("%s : invalid length buffer", __func__);
        return -22;
    }
    if (!ensureConnected()) return -19;
    int32_t version = service()->fetchIntParameter(kTqmFormatVersion);
    memcpy(value, &version, sizeof(version));
    MRL_LOGD("Tuning XML formation version is %d", version);
    return 0;
}

int32_t EffectContext::setSelectedTuningDevice(void* value, uint32_t size) {
    MRL_LOGV("%s()", __func__);
    int32_t device;
    if (!firstInt(value, size, &device)) {
        MRL_LOGE("%s : invalid length buffer", __func__);
        return -22;
    }
    if (!ensureConnected()) return -19;
    // The first 4 bytes are the device and the rest is the tuning. firstInt() has made sure of
    // those 4 bytes, so size - 4 cannot wrap; a size of exactly 4 sends an empty tuning.
    const uint8_t* rest = static_cast<const uint8_t*>(value) + 4;
    service()->selectTuning(static_cast<uint32_t>(device), hidl_vec<uint8_t>(rest, rest + size - 4));
    return 0;
}

int32_t EffectContext::setZorpParameter(void*, uint32_t) {
    if (!ensureConnected()) return -19;
    // An offload engine takes these values from the service itself.
    return 0;
}

::android::hardware::Return<void> EffectContext::MrlEffCallbacks::onZorpParamUpdate(
    const hidl_vec<uint8_t>&) {
    // Held for the whole update, which is what makes detach() wait until a running one has
    // finished.
    std::lock_guard<std::mutex> hold(mLock);
    if (mContext == nullptr) {
        MRL_LOGE("%s(): No effect context yet!", __func__);
        return {};
    }
    MRL_LOGD("%s()", __func__);
    mContext->updateZorpParams();
    return {};
}

void EffectContext::MrlEffCallbacks::detach() {
    std::lock_guard<std::mutex> hold(mLock);
    mContext = nullptr;
}

void EffectContext::TqmDeathRecipient::serviceDied(
    uint64_t, const ::android::wp<::android::hidl::base::V1_0::IBase>&) {
    // Read once, so the test and the call use the same pointer even if detach() runs in between.
    EffectContext* context = mContext;
    if (context != nullptr) context->serviceDeathHandle();
}

// ---- Buffer path ----

void EffectContext::reverseAudioChannel(audio_buffer_t* buffer) {
    MRL_LOGT("%s()", __func__);
    // All conditions must hold: not offloaded, stereo input, device 2 and dual speaker mode 2. The
    // samples are swapped in the host's input buffer itself.
    if (mOffloaded || mConfig.inputCfg.channels != AUDIO_CHANNEL_OUT_STEREO ||
        mCurrentDevice != 2 || mDualSpeakerMode != 2 || buffer->raw == nullptr) {
        return;
    }
    swapStereo(buffer->raw, buffer->frameCount, mConfig.inputCfg.format);
}

int32_t EffectContext::process(audio_buffer_t* in, audio_buffer_t* out) {
    MRL_LOGT("%s()", __func__);
    if (!isConfigured()) {
        MRL_LOGE("%s() called when effect is not configured.", __func__);
        return -38;
    }
    reverseAudioChannel(in);
    // Without a service the flag stays set, so the update is made once a connection exists.
    if (mTqm != nullptr) {
        std::lock_guard<std::mutex> status(sParamStatusLock);
        if (mIeaUpdatePending) {
            mIeaUpdatePending = false;
            const int32_t profile = getZorpProfile();
            int32_t iea = mStoredIEA;
            // The value derived from the pregain is used only for profile 2 on one of the listed
            // devices; otherwise the stored one is applied again.
            if (profile == 2 && isIeaDevice(mCurrentDevice)) {
                MRL_LOGD("%s need update iea according to current pregain value", __func__);
                iea = ieaForPregain(mCurrentPregain);
            }
            MRL_LOGV("%s profile=%d, mCurrentPregain=%d, mOldPregain=%d, mCurrentDevice=0x%x, "
                     "mStoredIEA=%d, applied iea=%d",
                     __func__, profile, mCurrentPregain, mOldPregain, mCurrentDevice.load(),
                     mStoredIEA, iea);
            mEngine->setParam(kDeviceGlobal, zorpParam("iea"), &iea, 1);
            mEngine->commitChangedParams(kDeviceGlobal);
        }
    }
    // The input buffer is passed as both source and target, so the result is in it afterwards and
    // the copy below reads it from there.
    const int32_t r = mEngine->process(in, in);
    // Equal pointers mean that the host wants the result in place, which it already is. Adding a
    // buffer to itself in accumulate mode would double it.
    if (in->raw != out->raw && in->raw != nullptr && out->raw != nullptr) {
        // The output frames times the input layout's factor, never more than either buffer
        // holds.
        const size_t samples =
            std::min({out->frameCount * copyFactor(mConfig.inputCfg.channels),
                      in->frameCount * channelCount(mConfig.inputCfg.channels),
                      out->frameCount * channelCount(mConfig.outputCfg.channels)});
        copyOrAccumulate(in->raw, mConfig.inputCfg.format, out->raw, mConfig.outputCfg.format,
                         samples, mConfig.outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE);
    }
    // This is the engine's own result; the copy above has been made whether or not it reports an
    // error.
    return r;
}

}  // namespace murel
