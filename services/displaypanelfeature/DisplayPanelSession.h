#pragma once
// The driver session of the display-panel service and its client side of "dp.service", which
// brings engineers' test commands.

#include <binder/Parcel.h>
#include <dpclient/IDPClient.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace displaypanelfeature {
namespace V1_0 {
namespace implementation {

class DisplayPanelSession : public dpclient::BnDPClient {
public:
    DisplayPanelSession();
    ~DisplayPanelSession() override;

    int init();
    int setDisplayPanelFeatureValue(uint32_t id, const uint32_t values[], uint32_t count);
    int getDisplayPanelFeatureValue(uint32_t id, std::vector<uint32_t>& values);
    int getDisplayPanelInfo(uint32_t id, std::vector<std::string>& info);

    int32_t notifyCallBack(uint32_t command, const ::android::Parcel* data,
                           ::android::Parcel* reply) override;
    void getHelp();
    int setFeatureValueForTest(uint32_t command, const ::android::Parcel* data,
                               ::android::Parcel* reply);
    int getFeatureValueForTest(uint32_t command, ::android::Parcel* reply);

    int displayFd;
};

}  // namespace implementation
}  // namespace V1_0
}  // namespace displaypanelfeature
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
