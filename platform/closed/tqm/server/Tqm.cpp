/*
 * Serves tuning data from maps in memory and keeps a list of effect clients to be told of changes.
 * Setters fill the maps and the fetch methods answer from them; storing or clearing parameters
 * also moves a generation, by which a client sees that its copy is old. One mutex guards this
 * state, and answers are copied under it and handed to callbacks after its release. Announcing is
 * a separate step, made after storing.
 */
#include "Tqm.h"

#include <hidl/HidlTransportSupport.h>
#include <string.h>

#include <algorithm>

namespace vendor::murel::hardware::tqm::V2_0::implementation {

namespace {
constexpr int32_t kMonoSpeaker = 0x53504B4D;
constexpr int32_t kFormatVersion = 0x44544656;
constexpr int32_t kContentProcessing = 0x44434350;
constexpr int32_t kProcessingOn = 0x4B56554F;

hidl_vec<uint8_t> bytesOf(const std::vector<uint8_t>& v) { return hidl_vec<uint8_t>(v); }

// Turns the death of a client's process into a call of forget with the number given at linking.
// The service owns this object, so it points back weakly; a strong pointer would form a cycle that
// keeps both alive.
class ClientDeath : public ::android::hardware::hidl_death_recipient {
  public:
    explicit ClientDeath(const ::android::wp<Tqm>& tqm) : mTqm(tqm) {}
    void serviceDied(uint64_t link,
                     const ::android::wp<::android::hidl::base::V1_0::IBase>&) override {
        sp<Tqm> tqm = mTqm.promote();
        if (tqm != nullptr) tqm->forget(link);
    }

  private:
    ::android::wp<Tqm> mTqm;
};
}  // namespace

Tqm::Tqm() : mDeath(new ClientDeath(this)) {
    mInts = {{kMonoSpeaker, 0}, {kFormatVersion, 3}, {kContentProcessing, 0}, {kProcessingOn, 1}};
    setProfile(0);
}

Return<void> Tqm::registerEffectClient(const sp<ITqmCallbacks>& callbacks, int32_t clientType,
                                       uint64_t handle) {
    std::lock_guard<std::mutex> hold(mLock);
    ++mObserved.registrations;
    if (callbacks == nullptr) return {};
    uint64_t link = 0;
    // Two proxies can stand for one remote object, so the objects are compared rather than the
    // pointers. Link numbers start at 1, which leaves 0 to mean not linked yet.
    for (const auto& [l, linked] : mLinked) {
        if (::android::hardware::interfacesEqual(linked, callbacks)) link = l;
    }
    if (link == 0) {
        // A client already gone is not kept.
        Return<bool> linked = callbacks->linkToDeath(mDeath, mLastLink + 1);
        // isOk comes first because reading the value of a failed call aborts the process. On
        // failure mLastLink stays, and the next attempt uses the same number.
        if (!linked.isOk() || !linked) return {};
        link = ++mLastLink;
        mLinked[link] = callbacks;
    }
    // The same registration again is kept once.
    for (const Client& c : mClients) {
        if (c.link == link && c.type == clientType && c.handle == handle) return {};
    }
    mClients.push_back({callbacks, clientType, handle, link});
    return {};
}

Return<void> Tqm::unregisterEffectClient(const sp<ITqmCallbacks>& callbacks, int32_t clientType,
                                         uint64_t handle) {
    std::lock_guard<std::mutex> hold(mLock);
    for (auto it = mClients.begin(); it != mClients.end(); ++it) {
        if (it->type == clientType && it->handle == handle) {
            uint64_t link = it->link;
            mClients.erase(it);
            bool used = std::any_of(mClients.begin(), mClients.end(),
                                    [link](const Client& c) { return c.link == link; });
            // Registrations share a link: with handles 1 and 2 under one object, removing 1 keeps
            // it and removing 2 ends it.
            auto linked = mLinked.find(link);
            if (!used && linked != mLinked.end()) {
                Return<bool> unlinked = linked->second->unlinkToDeath(mDeath);
                (void)unlinked.isOk();
                mLinked.erase(linked);
            }
            break;
        }
    }
    ++mObserved.unregistrations;
    return {};
}

// Taking mLock makes a death reported during registration wait until the client is in the lists
// and can be removed.
void Tqm::forget(uint64_t link) {
    std::lock_guard<std::mutex> hold(mLock);
    mClients.erase(std::remove_if(mClients.begin(), mClients.end(),
                                  [link](const Client& c) { return c.link == link; }),
                   mClients.end());
    mLinked.erase(link);
}

Return<void> Tqm::fetchStoredParams(bool updatedOnly, int32_t generation,
                                    fetchStoredParams_cb cb) {
    std::vector<KeyValue_AudioDevice_ZorpParamCache> out;
    bool changed;
    int32_t current;
    {
        std::lock_guard<std::mutex> hold(mLock);
        current = mGeneration;
        // Only equality counts, not which number is larger. A client at generation 5 that asks for
        // updates only gets an empty list while it is 5, and the complete set, not just the
        // differences, once it is 6.
        changed = generation != mGeneration;
        if (!updatedOnly || changed) {
            for (const auto& [device, params] : mStored) {
                KeyValue_AudioDevice_ZorpParamCache entry;
                entry.key = device;
                std::vector<KeyValue_ZorpParameterId_Values> values;
                for (const auto& [code, v] : params) values.push_back({code, hidl_vec<int32_t>(v)});
                entry.value = values;
                out.push_back(std::move(entry));
            }
        }
    }
    cb(changed, hidl_vec<int32_t>{current}, hidl_vec<KeyValue_AudioDevice_ZorpParamCache>(out));
    return {};
}

Return<void> Tqm::fetchParameter(const hidl_vec<uint8_t>& request, fetchParameter_cb cb) {
    int32_t key = 0;
    // A request under four bytes leaves key at 0. memcpy reads the word in the machine's byte
    // order without needing the data aligned.
    if (request.size() >= sizeof(key)) memcpy(&key, request.data(), sizeof(key));
    std::pair<int32_t, std::vector<uint8_t>> answer{-22, {}};
    {
        std::lock_guard<std::mutex> hold(mLock);
        mObserved.lastRequest.assign(request.begin(), request.end());
        auto it = mParameters.find(key);
        if (it != mParameters.end()) answer = it->second;
    }
    cb(answer.first, bytesOf(answer.second));
    return {};
}

Return<void> Tqm::fetchProfileName(int32_t device, fetchProfileName_cb cb) {
    std::string name;
    {
        std::lock_guard<std::mutex> hold(mLock);
        auto it = mProfileNames.find(device);
        if (it != mProfileNames.end()) name = it->second;
    }
    cb(hidl_string(name));
    return {};
}

// Counts bytes, not names: "Dynamic" and "Music", each with its ending zero, make 8 + 6 = 14. An
// unknown device gives 0, as an empty list does.
Return<int32_t> Tqm::fetchTuningListLength(int32_t device) {
    std::lock_guard<std::mutex> hold(mLock);
    auto it = mTuningLists.find(device);
    return it == mTuningLists.end() ? 0 : static_cast<int32_t>(it->second.size());
}

Return<void> Tqm::fetchTuningList(int32_t device, fetchTuningList_cb cb) {
    std::vector<uint8_t> list;
    {
        std::lock_guard<std::mutex> hold(mLock);
        auto it = mTuningLists.find(device);
        if (it != mTuningLists.end()) list = it->second;
    }
    cb(bytesOf(list));
    return {};
}

Return<void> Tqm::fetchSelectedTuning(int32_t device, fetchSelectedTuning_cb cb) {
    std::vector<uint8_t> tuning;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // The keys are unsigned, so a device with the top bit set arrives here negative and is
        // cast back to match.
        auto it = mObserved.selected.find(static_cast<uint32_t>(device));
        if (it != mObserved.selected.end()) tuning = it->second;
    }
    cb(bytesOf(tuning));
    return {};
}

Return<void> Tqm::selectTuning(uint32_t device, const hidl_vec<uint8_t>& tuning) {
    std::lock_guard<std::mutex> hold(mLock);
    mObserved.selected[device] = std::vector<uint8_t>(tuning.begin(), tuning.end());
    // Taking the device out before adding it at the end keeps it listed once and makes it the
    // newest, so the list and the map hold the same devices. One call adds at most one, so
    // dropping one is enough.
    mSelectionOrder.erase(std::remove(mSelectionOrder.begin(), mSelectionOrder.end(), device),
                          mSelectionOrder.end());
    mSelectionOrder.push_back(device);
    if (mSelectionOrder.size() > kSelectedDevices) {
        mObserved.selected.erase(mSelectionOrder.front());
        mSelectionOrder.erase(mSelectionOrder.begin());
    }
    return {};
}

Return<void> Tqm::notifyDevice(uint32_t device) {
    std::lock_guard<std::mutex> hold(mLock);
    mObserved.device = device;
    return {};
}

Return<void> Tqm::notifyChannelCount(uint32_t count) {
    std::lock_guard<std::mutex> hold(mLock);
    mObserved.channelCount = count;
    ++mObserved.channelCountNotices;
    return {};
}

Return<int32_t> Tqm::fetchIntParameter(int32_t code) {
    std::lock_guard<std::mutex> hold(mLock);
    auto it = mInts.find(code);
    return it == mInts.end() ? 0 : it->second;
}

// The profile is stored as an ordinary fetchParameter answer, its four bytes in the machine's
// order.
void Tqm::setProfile(int32_t profile) {
    std::vector<uint8_t> bytes(sizeof(profile));
    memcpy(bytes.data(), &profile, sizeof(profile));
    setParameter(kProfileRequest, 0, std::move(bytes));
}

void Tqm::setIntParameter(int32_t code, int32_t value) {
    std::lock_guard<std::mutex> hold(mLock);
    mInts[code] = value;
}

void Tqm::setParameter(int32_t key, int32_t status, std::vector<uint8_t> answer) {
    std::lock_guard<std::mutex> hold(mLock);
    mParameters[key] = {status, std::move(answer)};
}

void Tqm::setProfileName(int32_t device, std::string name) {
    std::lock_guard<std::mutex> hold(mLock);
    mProfileNames[device] = std::move(name);
}

void Tqm::setTuningList(int32_t device, std::vector<uint8_t> list) {
    std::lock_guard<std::mutex> hold(mLock);
    mTuningLists[device] = std::move(list);
}

// The generation moves even when the values are unchanged; the device's other codes stay.
void Tqm::storeParam(uint32_t device, int32_t code, std::vector<int32_t> values) {
    std::lock_guard<std::mutex> hold(mLock);
    mStored[device][code] = std::move(values);
    ++mGeneration;
}

void Tqm::clearStoredParams() {
    std::lock_guard<std::mutex> hold(mLock);
    mStored.clear();
    // Without a new generation, clients asking for updates only would keep the cleared parameters.
    ++mGeneration;
}

// Calls out with mLock released, since a client may fetch the new parameters from within its
// callback and would otherwise wait on the lock this thread holds. Each registration is told, so
// one object under 100 handles is called 100 times and counts as 100, also when a call fails.
int Tqm::announceUpdate() {
    std::vector<sp<ITqmCallbacks>> clients;
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (const auto& c : mClients) clients.push_back(c.callbacks);
    }
    hidl_vec<uint8_t> none;
    for (const auto& c : clients) {
        // A client that died meanwhile is let go by its death link; the service serves on.
        Return<void> told = c->onZorpParamUpdate(none);
        (void)told.isOk();
    }
    return static_cast<int>(clients.size());
}

Tqm::Observed Tqm::observed() {
    std::lock_guard<std::mutex> hold(mLock);
    return mObserved;
}

}  // namespace vendor::murel::hardware::tqm::V2_0::implementation
