// Keeps effect parameters in one cache per device and sends them to the DSP through a Generic
// Effect Framework library loaded at run time. init has to succeed before anything can be sent.
// setParam only updates a cache; the commit calls turn cached entries into parameter lists that go
// out through send, global values first and the active device's own values after them. Device
// events enter at eventCallback, reach the newest driver through sInstance, and cause a full
// commit when the device or its calibration changed. mLock guards the driver's caches and state,
// sInstanceLock the instance pointer.
#define LOG_TAG "MrlQdspGefDriver"

#include "QdspDriver.h"

#include <dlfcn.h>
#include <string.h>

#include <string>
#include <type_traits>

#include "MrlLog.h"

namespace murel {

namespace {

constexpr effect_uuid_t kEffectUuid = {0xa0c30891, 0x8246, 0x4aef, 0xb8ad,
                                       {0xd5, 0x3e, 0x26, 0xda, 0x02, 0x53}};
constexpr uint32_t kModuleId = 0x100108DB;
constexpr uint32_t kInstanceId = 0x10010348;
constexpr uint32_t kSwitchParamId = 0x10904;
// send repeats a write for both app types. eventCallback tests for the same two values as
// literals, so a change here needs one there too.
constexpr uint32_t kAppTypes[] = {0x11130, 0x11134};
// Size of the stack buffers in doCommit and getParam. One buffer holds a header of 16 bytes and up
// to (3856 - 16) / 4 = 960 values.
constexpr uint32_t kCommitBufferSize = 3856;
constexpr uint32_t kEntryHeaderSize = 16;
// Values one read or one list entry can carry in the commit buffer.
constexpr int32_t kMaxValues = (kCommitBufferSize - kEntryHeaderSize) / 4;
// Together 0x8401. For a device with one of these bits setParam stores nothing and setDevice keeps
// the old device, yet both return 0.
constexpr uint32_t kNeverActive = 0x1 | 0x400 | 0x8000;

// A parameter list entry's header.
struct EntryHeader {
    // The struct is copied into the buffer byte for byte, so the order and width of the fields are
    // the layout sent: 4 + 4 + 4 + 2 + 2 = 16 bytes without padding.
    uint32_t moduleId;
    uint32_t reserved;
    uint32_t paramId;
    // Counts the bytes after the header, not the values: 18 values give 72. The limit of 960
    // values gives 3840, which fits 16 bits.
    uint16_t size;
    uint16_t reserved2;
};
static_assert(sizeof(EntryHeader) == kEntryHeaderSize, "entry header layout");

// Text "code = #count[v0, v1, ...]" for the log, cut to the buffer.
std::string describe(ZorpParameterId code, const int32_t* values, int32_t count) {
    std::string s = codeText(code).text;
    if (count > 0 && values != nullptr) {
        s += " = #" + std::to_string(count) + "[" + std::to_string(values[0]);
        for (int32_t i = 1; i < count; ++i) s += ", " + std::to_string(values[i]);
        s += "]";
    }
    return s;
}

// Compares the whole value instead of testing bits, so a combined mask such as 0xC (4 and 8) does
// not match.
bool isIeaDevice(int32_t device) {
    return device == 4 || device == 8 || device == 0x4000 || device == 0x4000000;
}

}  // namespace

// The callback is registered with a null cookie, so this pointer is its way back to a driver. It
// is read and changed under sInstanceLock.
QdspDriver* QdspDriver::sInstance = nullptr;
std::mutex QdspDriver::sInstanceLock;

// Reduces a device mask to the one value used as key for caches and calibration. The first
// matching row wins, so the row order matters: 0x82 hits the third row and gives 0x80, although
// the last row would match too. A mask that hits no row gives 0.
uint32_t foldDevice(uint32_t mask) {
    static constexpr struct {
        uint32_t mask;
        uint32_t folded;
    } kRows[] = {{0x01BF0400, 0x400}, {0x02008000, 0x8000}, {0x000003F0, 0x80},
                 {0x04006000, 0x4000}, {0x1800180C, 0x8},   {0x00400003, 0x2}};
    for (const auto& row : kRows) {
        if (mask & row.mask) return row.folded;
    }
    return 0;
}

// The bounds belong to the upper step: -31 gives 7, -32 to -79 give 11, and -80 or lower gives 13.
int32_t ieaForPregain(int32_t pregain) {
    if (pregain >= -31) return 7;
    if (pregain >= -79) return 11;
    return 13;
}

// The newest driver takes over sInstance, so an older one that is still alive gets no more events.
// Only the pointer to the library name is kept; the text must stay valid for init.
QdspDriver::QdspDriver(const char* library) : mLibraryName(library) {
    MRL_LOGI("%s()", "QdspDriver");
    std::lock_guard<std::mutex> hold(sInstanceLock);
    sInstance = this;
}

QdspDriver::~QdspDriver() {
    MRL_LOGI("%s()", "~QdspDriver");
    {
        // Waits for an event being handled on this driver; only this driver's own record is
        // cleared, never a newer one.
        std::lock_guard<std::mutex> hold(sInstanceLock);
        if (sInstance == this) sInstance = nullptr;
    }
    // The session has to be given back before dlclose, because mDeregisterSession points into the
    // library. The caches are raw pointers owned by the map's driver and are deleted last.
    if (mSession != nullptr && mDeregisterSession != nullptr) mDeregisterSession(mSession);
    if (mLibrary != nullptr) dlclose(mLibrary);
    for (auto& [device, cache] : mParamCaches) delete cache;
}

// Can be called again: with a session it returns 0 at once, and after a failed registration it
// retries with the library already loaded.
int32_t QdspDriver::init() {
    MRL_LOGI("%s()", __func__);
    std::lock_guard<std::mutex> hold(mLock);
    if (mSession != nullptr) return 0;
    if (mLibrary == nullptr) {
        void* library = dlopen(mLibraryName, RTLD_NOW);
        if (library == nullptr) {
            MRL_LOGE("%s(): cannot open %s", __func__, mLibraryName);
            return -19;
        }
        // Takes the function type from the field it fills, so the cast follows the field's
        // declaration. A missing symbol leaves null in the field and makes the result false.
        auto bind = [&](auto* fn, const char* name) {
            *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(dlsym(library, name));
            return *fn != nullptr;
        };
        // The single & does not short-circuit, so all lookups run even after one has failed.
        bool all = bind(&mRegisterSession, "gef_register_session") &
                   bind(&mDeregisterSession, "gef_deregister_session") &
                   bind(&mEnableEffect, "gef_enable_effect") &
                   bind(&mDisableEffect, "gef_disable_effect") &
                   bind(&mQueryVersion, "gef_query_version") &
                   bind(&mRegisterCallback, "gef_register_callback") &
                   bind(&mSetParam, "gef_set_param_v1") & bind(&mGetParam, "gef_get_param_v1") &
                   bind(&mStoreCacheParam, "gef_store_cacheparam_v1");
        if (!all) {
            // A half-bound library would be called through null entries later.
            MRL_LOGE("%s(): %s lacks an entry point", __func__, mLibraryName);
            mRegisterSession = nullptr;
            mDeregisterSession = nullptr;
            mEnableEffect = mDisableEffect = nullptr;
            mQueryVersion = nullptr;
            mRegisterCallback = nullptr;
            mSetParam = nullptr;
            mGetParam = nullptr;
            mStoreCacheParam = nullptr;
            dlclose(library);
            return -19;
        }
        mLibrary = library;
    }
    mSession = mRegisterSession(kEffectUuid);
    if (mSession == nullptr) {
        MRL_LOGE("%s(): ZORP effect registration failure!", __func__);
        return -19;
    }
    int major = 0, minor = 0;
    mQueryVersion(&major, &minor);
    MRL_LOGD("%s(): Generic Effect Framework version %d.%d", __func__, major, minor);
    mRegisterCallback(mSession, eventCallback, nullptr);
    // Starting values, used until a device event reports others. mLock is still held, so an event
    // that another thread delivers after the registration above waits and is not overwritten by
    // these.
    mAcdbIds[2] = 15;
    mAcdbIds[8] = 10;
    mAcdbIds[0x400] = 18;
    mAcdbIds[0x80] = 20;
    mAcdbIds[0x4000] = 45;
    return 0;
}

// Falls back to 9 for an unknown device. It looks up with find, so asking adds no entry. Callers
// hold mLock.
int32_t QdspDriver::acdbIdOf(uint32_t device) const {
    auto it = mAcdbIds.find(device);
    return it == mAcdbIds.end() ? 9 : it->second;
}

int32_t QdspDriver::sampleRateOf(uint32_t device) const {
    auto it = mSampleRates.find(device);
    return it == mSampleRates.end() ? 48000 : it->second;
}

// Writes one block once per app type, addressed by the calibration of mActiveDevice, so that has
// to be set first. Results are combined with OR: zero means both writes succeeded, but a nonzero
// value need not be either code, as -19 | -22 gives -17. Callers hold mLock.
int32_t QdspDriver::send(const void* data, uint32_t size, uint32_t moduleId, uint32_t paramId) {
    if (mSession == nullptr || mSetParam == nullptr) return -19;
    int32_t result = 0;
    for (uint32_t appType : kAppTypes) {
        gef_cal_info cal{appType,
                         static_cast<uint32_t>(acdbIdOf(mActiveDevice)),
                         static_cast<uint32_t>(sampleRateOf(mActiveDevice)),
                         kInstanceId,
                         1,
                         moduleId,
                         paramId,
                         1,
                         {0, 0, 0}};
        gef_param_data param{const_cast<void*>(data), size};
        result |= mSetParam(mSession, &cal, &param);
    }
    return result;
}

int32_t QdspDriver::setEnabled(bool enable) {
    MRL_LOGD("%s(enable=%d)", __func__, enable);
    std::lock_guard<std::mutex> hold(mLock);
    bool skip = mSkipTransientDisable;
    // The request to skip lasts for one call, even if that call enables or changes nothing.
    mSkipTransientDisable = false;
    if (mEnabled == enable) {
        MRL_LOGD("%s(): the enabled state is already %d", __func__, enable);
        return 0;
    }
    // The caller gets 0, but mEnabled stays true and nothing is sent.
    if (!enable && skip) {
        MRL_LOGD("%s(): Skip the transient enabled state %d", __func__, enable);
        return 0;
    }
    if (mSession == nullptr) return -19;
    const bool previous = mEnabled;
    // Set before the calls below because commit and doCommit read it: with mOffMode 1,
    // commit(kDeviceGlobal) would return early while it is still false.
    mEnabled = enable;
    int32_t r;
    if (mOffMode == 0) {
        r = enable ? mEnableEffect(mSession) : mDisableEffect(mSession);
        if (r == 0) r = setZorpModuleEnabled(enable);
    } else {
        // In this mode the module stays switched on even when disabling; the off set takes the
        // place of the normal parameters. A failing step stops the later ones.
        r = enable ? mEnableEffect(mSession) : mDisableEffect(mSession);
        if (r == 0) r = commit(enable ? kDeviceGlobal : kDeviceOffSet, false);
        if (r == 0) r = setZorpModuleEnabled(true);
    }
    // Restores only the flag, so the next call with the same argument tries again instead of
    // ending at the equality check.
    if (r != 0) mEnabled = previous;
    MRL_LOGD("%s() returned %d", __func__, r);
    return r;
}

int32_t QdspDriver::setZorpModuleEnabled(bool on) {
    MRL_LOGD("%s() ZORP module enabled %d", __func__, on);
    // The calibration record names the module and the switch, so the value goes alone.
    uint32_t value = on ? 1 : 0;
    return send(&value, sizeof(value), kModuleId, kSwitchParamId);
}

// Chooses how the next disable is done, so it has to come before setEnabled(false). The mode in
// mOffMode stays until another type replaces it, whereas the skip request is used up by the next
// setEnabled.
int32_t QdspDriver::setPreferredOffType(VyxOffType type) {
    MRL_LOGD("%s(type=%d)", __func__, type);
    std::lock_guard<std::mutex> hold(mLock);
    if (!mEnabled) {
        MRL_LOGD("%s(): Ignore type %d since the effect is already disabled", __func__, type);
    } else if (type == OFF_TYPE_HARD_BYPASS) {
        mOffMode = 0;
    } else if (type == OFF_TYPE_SKIP_TRANSIENT) {
        mSkipTransientDisable = true;
    } else {
        mOffMode = 1;
    }
    return 0;
}

// Only records the values; the 'iea' value is derived from them at the next 'iea' or 'preg' write
// in setParam. mCurrentDevice serves that choice alone and is separate from mActiveDevice, which
// selects the calibration.
int32_t QdspDriver::setPregainAndProfile(int32_t pregain, int32_t profile, int32_t device) {
    std::lock_guard<std::mutex> hold(mLock);
    mCurrentPregain = pregain;
    mProfile = profile;
    mCurrentDevice = device;
    return 0;
}

// Takes effect at the next 'dom' write for device 2; a 'dom' value already cached is not
// recomputed.
void QdspDriver::setMonoSpeaker(bool mono) {
    std::lock_guard<std::mutex> hold(mLock);
    mMonoSpeaker = mono;
}

uint32_t QdspDriver::activeDevice() {
    std::lock_guard<std::mutex> hold(mLock);
    return mActiveDevice;
}

bool QdspDriver::isEnabled() {
    std::lock_guard<std::mutex> hold(mLock);
    return mEnabled;
}

// Yields the first 'dom' value. {1, 0} gives 10 and {1, 1} gives 8; a zero first value, a short
// input or another second value gives 1.
int32_t QdspDriver::getProcessingMode(const int32_t* values, int32_t count) {
    if (count < 1 || values[0] == 0) return 1;
    if (count < 2) return 1;
    return values[1] == 0 ? 10 : values[1] == 1 ? 8 : 1;
}

int32_t QdspDriver::store(ZorpParamCache* cache, ZorpParameterId code, const int32_t* values,
                          int32_t count) {
    return cache->set(code, values, count);
}

// Stores into the device's cache, translating some parameters on the way; nothing reaches the DSP
// until a commit. A zero count is accepted with null values.
int32_t QdspDriver::setParam(uint32_t device, QdspParameterId id, const int32_t* values,
                             int32_t count) {
    if (device & kNeverActive) return 0;
    if (count < 0 || (values == nullptr && count > 0)) return -22;
    std::lock_guard<std::mutex> hold(mLock);
    // The reference is into the map, so the assignment below fills the new null slot. commit and
    // getParam rely on that and use the pointers they find without a null check.
    ZorpParamCache*& cache = mParamCaches[device];
    if (cache == nullptr) {
        MRL_LOGD("%s() Creating parameter cache for device 0x%08X", __func__, device);
        cache = new ZorpParamCache();
    }
    const ZorpParameterId code = paramIdForQdspId(id);
    MRL_LOGV("%s(device=0x%08X, %s)", __func__, device, describe(code, values, count).c_str());
    const int32_t first = count > 0 ? values[0] : 0;
    int32_t r;
    switch (static_cast<int32_t>(id)) {
        case 0x10738:  // 'deon' also drives 'mdee'
            return store(cache, zorpParam("deon"), values, count) |
                   store(cache, zorpParam("mdee"), values, count);
        case 0x108DD: {  // 'vbon' becomes the virtualizer mode
            int32_t mode = first != 0 ? 3 : 0;
            return store(cache, zorpParam("vbm"), &mode, 1);
        }
        // Accepted but dropped, so that it cannot replace the mode stored by the 'vbon' case.
        case 0x108F8:  // 'vbm' is derived only
            return 0;
        case 0x108DE: {  // 'dom'
            // The third value is needed only when the first is nonzero; a lone {0} is valid and
            // leads to mode 1.
            if (count < 3 && first != 0) {
                MRL_LOGE("%s(): Insufficient parameter value length with virtualizer enabled!",
                         __func__);
                return -22;
            }
            // The incoming values are not stored as they are: they only select entries of this
            // fixed set of 18. For {1, 0, 5} on device 8 the set starts with 10, 2, 0x4000, 0.
            int32_t dom[18] = {getProcessingMode(values, count), 2, 0x4000, 0, 0, 0x4000,
                               0x2D3F, 0x2D3F, 0x2000, 0x2000, 0x4000, 0, 0, 0x4000, 0x4000,
                               0, 0, 0x4000};
            // Device 2 can override the mode. With {1, 0, 0} the start becomes 0, 2, 0x4000,
            // 0x4000, or 0, 1, 0x4000, 0 when mMonoSpeaker is set, which is checked first.
            if (device == 2) {
                if (mMonoSpeaker) {
                    dom[0] = 0;
                    dom[1] = 1;
                } else if (count > 2 && values[2] == 0) {
                    dom[0] = 0;
                    dom[1] = 2;
                    dom[2] = 0x4000;
                    dom[3] = 0x4000;
                }
            }
            return store(cache, code, dom, 18);
        }
        case 0x1076A:  // 'iea'
        case 0x10728:  // 'preg'
            // Here 'iea' follows the pregain, not the caller. The derived value is stored second,
            // so it replaces an 'iea' just received: with mCurrentPregain at -40 the cache ends up
            // with 11.
            if (mProfile == 2 && isIeaDevice(mCurrentDevice)) {
                store(cache, code, values, count);
                int32_t iea = ieaForPregain(mCurrentPregain);
                r = store(cache, zorpParam("iea"), &iea, 1);
                mStoredIEA = iea;
                MRL_LOGV("%s profile=%d, mCurrentPregain=%d, mCurrentDevice=0x%x, mStoredIEA=%d, "
                         "applied iea=%d",
                         __func__, mProfile, mCurrentPregain, mCurrentDevice, mStoredIEA, iea);
                break;
            }
            r = store(cache, code, values, count);
            break;
        default:
            r = store(cache, code, values, count);
            break;
    }
    // A global value goes out first; each device's own value for the code follows it again.
    if (device == kDeviceGlobal && r == 0) {
        for (auto& [other, otherCache] : mParamCaches) {
            if (other == device) continue;
            // Without this mark a changed-only commit would send the new global value and leave
            // the device's unchanged one out, so the global value would stay in force.
            if (ZorpParamCache::Entry* e = otherCache->get(code)) e->modified = true;
        }
    }
    return r;
}

int32_t QdspDriver::commitChangedParams(uint32_t device) {
    MRL_LOGD("%s(device=0x%08X)", __func__, device);
    std::lock_guard<std::mutex> hold(mLock);
    return commit(device, true);
}

int32_t QdspDriver::commitAllParams(uint32_t device) {
    MRL_LOGD("%s(device=0x%08X)", __func__, device);
    std::lock_guard<std::mutex> hold(mLock);
    return commit(device, false);
}

// Decides whether a cache may go out now. Callers hold mLock.
int32_t QdspDriver::commit(uint32_t device, bool changedOnly) {
    if (mOffMode == 1) {
        // With mOffMode 1, an enabled effect refuses the off set and a disabled one refuses
        // everything else.
        if ((device == kDeviceOffSet) == mEnabled) return 0;
    } else if (device == kDeviceOffSet) {
        MRL_LOGW("%s(): Unexpected device 0x%08X with hard bypass support", __func__, device);
        return 0;
    }
    MRL_LOGD("%s(device = 0x%08X)", __func__, device);
    // Values for an inactive device stay in its cache; setDevice sends them in full once the
    // device becomes active.
    if (device != kDeviceOffSet && device != kDeviceGlobal && device != mActiveDevice) return 0;
    auto it = mParamCaches.find(device);
    // The cache has to exist by now. With mOffMode 1 a missing one makes setEnabled fail and
    // restore its old state.
    if (it == mParamCaches.end()) {
        MRL_LOGE("%s(): No parameter cache found for device 0x%08X", __func__, device);
        return -19;
    }
    MRL_LOGD("%s() Applying parameters for device 0x%08X", __func__, device);
    int32_t r = doCommit(it->second, changedOnly);
    // The second pass puts the device's own values over the global ones just sent. It is left out
    // when the first pass failed or no device is active.
    if (device == kDeviceGlobal && r == 0 && mActiveDevice != 0) {
        auto active = mParamCaches.find(mActiveDevice);
        if (active != mParamCaches.end()) {
            MRL_LOGD("%s() Overriding parameters for current device 0x%08X", __func__,
                     mActiveDevice);
            r = doCommit(active->second, changedOnly);
        }
    }
    return r;
}

int32_t QdspDriver::doCommit(ZorpParamCache* cache, bool changedOnly) {
    MRL_LOGD("%s() with ACDB device id %d, sample rate %d, calibration type %d", __func__,
             acdbIdOf(mActiveDevice), sampleRateOf(mActiveDevice), 1);
    uint8_t buffer[kCommitBufferSize];
    uint32_t used = 0;
    int32_t committed = 0;
    int32_t result = 0;
    // The list goes out in pieces of at most one buffer each.
    auto flush = [&] {
        if (used == 0) return;
        // A list goes out with zero for module and parameter id, as each entry names its own in
        // its header. The result collects the codes of all pieces.
        result |= send(buffer, used, 0, 0);
        used = 0;
    };
    auto append = [&](uint32_t paramId, const int32_t* values, int32_t count) {
        const uint32_t bytes = static_cast<uint32_t>(count) * 4;
        // Entries are not split. One with 18 values takes 16 + 72 = 88 bytes, so 43 of them fill
        // 3784 bytes and a 44th would need 3872, which starts a new piece.
        if (used + kEntryHeaderSize + bytes > kCommitBufferSize) flush();
        EntryHeader h{kModuleId, 0, paramId, static_cast<uint16_t>(bytes), 0};
        memcpy(buffer + used, &h, sizeof(h));
        if (bytes > 0) memcpy(buffer + used + sizeof(h), values, bytes);
        used += kEntryHeaderSize + bytes;
    };
    for (ZorpParamCache::Entry& e : cache->entries) {
        if (changedOnly && !e.modified) continue;
        MRL_LOGD("%s() committing modified=%d %s", __func__, e.modified,
                 describe(e.code, e.values.data(), e.count).c_str());
        // Cleared before the id lookup, so an entry without a DSP id is not visited again by
        // changed-only commits.
        e.modified = false;
        const QdspParameterId id = qdspParamIdForParam(e.code);
        if (id == QDSP_PARAM_NONE) continue;
        // An entry above 960 values would not fit even an empty buffer, and append relies on this
        // check before it copies.
        if (e.count > kMaxValues) {
            MRL_LOGE("%s() %s has %d values, more than one list holds", __func__,
                     codeText(e.code).text, e.count);
            continue;
        }
        append(static_cast<uint32_t>(id), e.values.data(), e.count);
        ++committed;
    }
    if (committed == 0) {
        MRL_LOGD("%s() no parameters are updated to commit", __func__);
        return 0;
    }
    // The switch goes last, after the parameters, and carries the current mEnabled. It is added
    // only when at least one parameter is sent.
    if (mOffMode == 0) {
        const int32_t on = mEnabled ? 1 : 0;
        append(kSwitchParamId, &on, 1);
    }
    flush();
    MRL_LOGD("%s() Committed %d parameters out of %zu, and returned %d", __func__, committed,
             cache->entries.size(), result);
    return result;
}

// Answers from the cache if it can and asks the DSP otherwise, so a cached value may be one that
// has not been committed yet.
int32_t QdspDriver::getParam(uint32_t device, QdspParameterId id, int32_t* values,
                             int32_t length) {
    MRL_LOGT("%s(device=0x%08X, param=0x%08X, values=%p, length=%d)", __func__, device, id,
             values, length);
    if (length < 0 || (values == nullptr && length > 0)) return -22;
    std::lock_guard<std::mutex> hold(mLock);
    auto it = mParamCaches.find(device);
    if (it != mParamCaches.end()) {
        if (it->second->get(paramIdForQdspId(id), values, length) == 0) return 0;
    } else {
        MRL_LOGE("%s(): No parameter cache found for device 0x%08X", __func__, device);
    }
    // Bounds the copy at the end to the buffer and keeps length * 4 within the header's 16-bit
    // size.
    if (length > kMaxValues) {
        MRL_LOGE("%s(): %d values do not fit one read", __func__, length);
        return -22;
    }
    if (mSession == nullptr || mGetParam == nullptr) return -19;
    uint8_t buffer[kCommitBufferSize] = {};
    EntryHeader h{kModuleId, 0, static_cast<uint32_t>(id), static_cast<uint16_t>(length * 4), 0};
    memcpy(buffer, &h, sizeof(h));
    uint32_t capacity = kCommitBufferSize - kEntryHeaderSize;
    // A read names a single app type, the one kept by onDeviceEvent, while send writes to both.
    gef_cal_info cal{static_cast<uint32_t>(mAppType.load()),
                     static_cast<uint32_t>(acdbIdOf(mActiveDevice)),
                     static_cast<uint32_t>(sampleRateOf(mActiveDevice)),
                     kInstanceId,
                     1,
                     kModuleId,
                     static_cast<uint32_t>(id),
                     1,
                     {0, 0, 0}};
    gef_param_reply reply{buffer, &capacity};
    int32_t r = mGetParam(mSession, &cal, &reply);
    // Values start after the header. On failure the caller's array is left untouched.
    if (r == 0 && length > 0) memcpy(values, buffer + kEntryHeaderSize, length * 4);
    return r;
}

int32_t QdspDriver::setDevice(uint32_t device) {
    std::lock_guard<std::mutex> hold(mLock);
    MRL_LOGD("%s(device=0x%08X): old device 0x%08X", __func__, device, mActiveDevice);
    // The same device is committed again only if onDeviceEvent found new calibration data for it.
    if ((device != mActiveDevice || !mDeviceSynced) && (device & kNeverActive) == 0) {
        // Has to precede the commit, which takes the calibration and the overriding cache from
        // mActiveDevice.
        mActiveDevice = device;
        // While disabled with mOffMode 1, commit lets only the off set through, so that is what
        // the new device gets.
        return commit(mOffMode == 1 && !mEnabled ? kDeviceOffSet : kDeviceGlobal, false);
    }
    return 0;
}

// Records the calibration under the folded device before switching to it, so that the commit in
// setDevice already uses the new ids and rate.
void QdspDriver::onDeviceEvent(const gef_device_event& e) {
    const uint32_t folded = foldDevice(e.device);
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (acdbIdOf(folded) != static_cast<int32_t>(e.acdb_id)) {
            MRL_LOGD("%s(): Update ACDB id to %d for device 0x%08X", "eventCallback", e.acdb_id,
                     folded);
            mAcdbIds[folded] = static_cast<int32_t>(e.acdb_id);
            // Makes setDevice commit even when the device itself has not changed, since its
            // parameters now belong to another calibration.
            mDeviceSynced = false;
        }
        if (sampleRateOf(folded) != static_cast<int32_t>(e.sample_rate)) {
            MRL_LOGD("%s(): Update sample rate to %d for device 0x%08X", "eventCallback",
                     e.sample_rate, folded);
            mSampleRates[folded] = static_cast<int32_t>(e.sample_rate);
            mDeviceSynced = false;
        }
    }
    mAppType = static_cast<int32_t>(e.app_type);
    // Called after the block has released mLock, because setDevice locks the same non-recursive
    // mutex.
    setDevice(folded);
    // Set after setDevice, which reads it; set earlier, new calibration for an unchanged device
    // would not be committed.
    mDeviceSynced = true;
}

// Filters events before they reach a driver: an unexpected app type, device, sample rate or ACDB
// id ends here, so it changes neither the active device nor the stored calibration.
void eventCallback(void* cookie, uint32_t type, void* value) {
    if (value == nullptr) return;
    if (type == GEF_EVENT_EFFECT_SWITCH) {
        gef_effect_switch_event e;
        memcpy(&e, value, sizeof(e));
        const effect_uuid_t& u = e.uuid;
        MRL_LOGW("%s(): An effect with uuid=%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X "
                 "enabled %d!",
                 __func__, u.timeLow, u.timeMid, u.timeHiAndVersion, u.clockSeq, u.node[0],
                 u.node[1], u.node[2], u.node[3], u.node[4], u.node[5], e.enabled);
        return;
    }
    if (type != GEF_EVENT_DEVICE) return;
    gef_device_event e;
    memcpy(&e, value, sizeof(e));
    MRL_LOGD("%s(): audio device 0x%08X (sample rate %d, channelMask 0x%08X, ACDB device id %d, "
             "app type 0x%X) becomes active!",
             __func__, e.device, e.sample_rate, e.channel_mask, e.acdb_id, e.app_type);
    if (e.app_type != 0x11130 && e.app_type != 0x11134) {
        MRL_LOGD("%s(): Ignore values with unexpected app type 0x%X", __func__, e.app_type);
        return;
    }
    if (e.device & (0x1 | 0x400)) {
        MRL_LOGD("%s(): Ignore values with unexpected device 0x%X", __func__, e.device);
        return;
    }
    // The bound itself passes: 32000 and 44100 are accepted, 16000 is dropped.
    if (e.sample_rate < 32000) {
        MRL_LOGD("%s(): Ignore values with unexpected sample rate %d", __func__, e.sample_rate);
        return;
    }
    if (e.acdb_id != 10 && e.acdb_id != 15 && e.acdb_id != 18 && e.acdb_id != 20 &&
        e.acdb_id != 188) {
        MRL_LOGD("%s(): Ignore values with unexpected ACDB device id %d", __func__, e.acdb_id);
        return;
    }
    // Held during the whole call, so the driver cannot be destroyed meanwhile. mLock is taken
    // inside it; code that took the two in the opposite order could deadlock.
    std::lock_guard<std::mutex> hold(QdspDriver::sInstanceLock);
    if (QdspDriver::sInstance != nullptr) QdspDriver::sInstance->onDeviceEvent(e);
}

}  // namespace murel
