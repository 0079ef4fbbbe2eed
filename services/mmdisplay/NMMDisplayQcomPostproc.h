#pragma once
// Turns post-processing requests into commands for the platform's display post-processing
// service. Used by the message thread alone once constructed.

#include <stdint.h>
#include <utils/StrongPointer.h>
#include <vendor/display/postproc/1.0/IDisplayPostproc.h>

namespace android {

class NMMDisplayQcomPostproc {
public:
    NMMDisplayQcomPostproc();

    // Blocks until the post-processing service is found, asking again every 3 seconds.
    bool init();
    bool sendDppsCommand(const char* command);

    bool handleFOSSAction(uint32_t level);
    bool handleADAAction(uint32_t level);
    bool handleLTMAction(uint32_t level);
    bool handleSVIAction(uint32_t level);

    uint32_t mADValue;
    uint32_t mLTMValue;
    uint32_t mFossValue;
    uint32_t mSVIValue;
    bool mbADOn;
    bool mbLTMOn;
    bool mbFossOn;
    bool mbSVIOn;
    sp<::vendor::display::postproc::V1_0::IDisplayPostproc> mClientPostproc;
};

}  // namespace android
