#pragma once
// The tuning service of the DSP effect's maker as its clients see it: profiles, tuning lists,
// integer switches and stored parameters per device, and update announcements to the
// registered effect clients. A client's registrations end with its process.

#include <vendor/murel/hardware/tqm/2.0/ITqm.h>
#include <vendor/murel/hardware/tqm/2.0/ITqmCallbacks.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vendor::murel::hardware::tqm::V2_0::implementation {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

class Tqm : public ITqm {
  public:
    // Request word of fetchParameter that asks for the active profile.
    static constexpr int32_t kProfileRequest = 0x0A000000;

    // Devices whose selected tuning is kept; the one selected longest ago gives way.
    static constexpr size_t kSelectedDevices = 64;

    Tqm();

    Return<void> registerEffectClient(const sp<ITqmCallbacks>& callbacks, int32_t clientType,
                                      uint64_t handle) override;
    Return<void> unregisterEffectClient(const sp<ITqmCallbacks>& callbacks, int32_t clientType,
                                        uint64_t handle) override;
    Return<void> fetchStoredParams(bool updatedOnly, int32_t generation,
                                   fetchStoredParams_cb cb) override;
    Return<void> fetchParameter(const hidl_vec<uint8_t>& request, fetchParameter_cb cb) override;
    Return<void> fetchProfileName(int32_t device, fetchProfileName_cb cb) override;
    Return<int32_t> fetchTuningListLength(int32_t device) override;
    Return<void> fetchTuningList(int32_t device, fetchTuningList_cb cb) override;
    Return<void> fetchSelectedTuning(int32_t device, fetchSelectedTuning_cb cb) override;
    Return<void> selectTuning(uint32_t device, const hidl_vec<uint8_t>& tuning) override;
    Return<void> notifyDevice(uint32_t device) override;
    Return<void> notifyChannelCount(uint32_t count) override;
    Return<int32_t> fetchIntParameter(int32_t code) override;

    // Tuning state, as the service's own tools would change it.
    void setProfile(int32_t profile);
    void setIntParameter(int32_t code, int32_t value);
    // Answer of fetchParameter for requests whose first word is key.
    void setParameter(int32_t key, int32_t status, std::vector<uint8_t> answer);
    void setProfileName(int32_t device, std::string name);
    void setTuningList(int32_t device, std::vector<uint8_t> list);
    // Stores values for a device's parameter; the stored set gets a new generation.
    void storeParam(uint32_t device, int32_t code, std::vector<int32_t> values);
    void clearStoredParams();
    // Announces an update to every registered client; returns how many were told.
    int announceUpdate();

    // What clients told the service.
    struct Observed {
        uint32_t device = 0;
        uint32_t channelCount = 0;
        int channelCountNotices = 0;
        std::vector<uint8_t> lastRequest;  // of fetchParameter
        int registrations = 0;
        int unregistrations = 0;
        std::map<uint32_t, std::vector<uint8_t>> selected;  // at most kSelectedDevices
    };
    Observed observed();

    // The process of the callbacks object linked as link died: its registrations go.
    void forget(uint64_t link);

  private:
    struct Client {
        sp<ITqmCallbacks> callbacks;
        int32_t type;
        uint64_t handle;
        uint64_t link;  // the death link of its callbacks object
    };
    std::mutex mLock;
    int32_t mGeneration = 1;
    std::map<int32_t, int32_t> mInts;
    std::map<int32_t, std::pair<int32_t, std::vector<uint8_t>>> mParameters;
    std::map<int32_t, std::string> mProfileNames;
    std::map<int32_t, std::vector<uint8_t>> mTuningLists;
    std::map<uint32_t, std::map<int32_t, std::vector<int32_t>>> mStored;
    std::vector<Client> mClients;
    // One death link per callbacks object, held by the proxy that made it.
    std::map<uint64_t, sp<ITqmCallbacks>> mLinked;
    uint64_t mLastLink = 0;
    sp<::android::hardware::hidl_death_recipient> mDeath;
    std::vector<uint32_t> mSelectionOrder;  // devices of mObserved.selected, oldest first
    Observed mObserved;
};

}  // namespace vendor::murel::hardware::tqm::V2_0::implementation
