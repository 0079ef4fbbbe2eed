#include "DisplayPanelFeature.h"

#include <mutex>
#include <vector>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace displaypanelfeature {
namespace V1_0 {
namespace implementation {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Void;

namespace {

// "dp.service" is handed a strong reference to the session and may drop it; this one keeps the
// session for the life of the process, whatever it does.
DisplayPanelSession* keepForProcess(DisplayPanelSession* session) {
    static std::mutex lock;
    static auto* kept = new std::vector<sp<DisplayPanelSession>>();
    std::lock_guard<std::mutex> l(lock);
    kept->push_back(session);
    return session;
}

}  // namespace

DisplayPanelFeature::DisplayPanelFeature() : mSession(keepForProcess(new DisplayPanelSession())) {
    mSession->init();
}

DisplayPanelFeature::~DisplayPanelFeature() = default;

Return<void> DisplayPanelFeature::getDisplayPanelFeatureValue(
    uint32_t id, getDisplayPanelFeatureValue_cb _hidl_cb) {
    std::vector<uint32_t> values;
    int ret = mSession->getDisplayPanelFeatureValue(id, values);
    _hidl_cb(ret, hidl_vec<uint32_t>(values));
    return Void();
}

Return<int32_t> DisplayPanelFeature::setDisplayPanelFeatureValue(
    uint32_t id, const hidl_vec<uint32_t>& values) {
    std::vector<uint32_t> copy(values.begin(), values.end());
    return mSession->setDisplayPanelFeatureValue(id, copy.data(),
                                                 static_cast<uint32_t>(copy.size()));
}

Return<void> DisplayPanelFeature::getDisplayPanelInfo(uint32_t id,
                                                      getDisplayPanelInfo_cb _hidl_cb) {
    std::vector<std::string> info;
    int ret = mSession->getDisplayPanelInfo(id, info);
    if (ret < 0) info.assign(1, std::string());
    hidl_vec<hidl_string> strings(info.size());
    for (size_t i = 0; i < info.size(); ++i) strings[i] = info[i];
    _hidl_cb(ret, strings);
    return Void();
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace displaypanelfeature
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
