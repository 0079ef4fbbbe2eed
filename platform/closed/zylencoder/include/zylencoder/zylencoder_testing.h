#pragma once
// Test control of the encoder stand-in (process-wide). Its output for each input frame is the
// first input channel on the left and the last input channel on the right.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zylencoder_testing {

struct RuntimeCall {
    uint32_t flags;
    std::string focusMode;
    std::string wnrMode;
    double focusValues[5];
};

struct Record {
    int inits = 0;
    int32_t initChannels = 0;
    std::string initFocusMode, initWnrMode, initDeviceUuid;
    int encodes = 0;
    int liveEncoders = 0;
    std::vector<RuntimeCall> runtimeCalls;  // the latest 256, oldest first
};

void reset();  // clears the record and every failure and extra setting
Record record();
void failInit(bool fail);
void failEncode(bool fail);
void failRuntimeParameters(bool fail);
// Output frames per block (1024 unless set): fewer run the effect's FIFO dry, more overfill it.
// Frames past the 1024th are silence.
void setOutputFrames(size_t frames);
// Raises a wind-noise event with this level on every live emitter.
void raiseWindNoise(uint8_t level, uint32_t eventData = 1);

}  // namespace zylencoder_testing
