#pragma once
// The capture encoder: takes blocks of 1024 multi-channel 16-bit frames and answers two-channel
// 16-bit output, reporting wind noise through event emitters that the caller hands it.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class WnrEventEmitter {
  public:
    static constexpr uint32_t kWindNoiseEvent = 0x7F100001;

    WnrEventEmitter();
    virtual ~WnrEventEmitter();
    WnrEventEmitter(const WnrEventEmitter&) = delete;
    WnrEventEmitter& operator=(const WnrEventEmitter&) = delete;

    uint32_t eventId = 0;
    bool pending = false;
    uint8_t level = 0;
    uint32_t eventData = 0;  // detail of the last event; the listener clears it with the flag
};

// Encoder settings, filled with defaults by init_default_zylparams and completed by the caller.
struct ZylEncoderParams_s {
    int32_t inputChannels = 0;
    int32_t sampleRate = 0;
    std::string deviceUuid;
    int64_t sampleBits = 0;
    std::string name;
    std::string focusMode;
    double focusValues[5] = {0, 0, 0, 0, 0};
    std::string wnrMode;
    std::vector<WnrEventEmitter*> eventEmitters;  // not owned
    bool emitEvents = false;
    int32_t outputMode = 0;
};

void init_default_zylparams(ZylEncoderParams_s* params);

namespace zylaudiocodec {

// One block of encoder output: data points into the encoder, valid until its next call.
struct AudioDataContainer {
    int16_t* data;
    size_t byteCount;
    uint64_t timestampUs;
    uint8_t reserved[56];
};

}  // namespace zylaudiocodec

class ZylEncoderWrapper {
  public:
    ZylEncoderWrapper();
    virtual ~ZylEncoderWrapper();
    ZylEncoderWrapper(const ZylEncoderWrapper&) = delete;
    ZylEncoderWrapper& operator=(const ZylEncoderWrapper&) = delete;

    bool init(ZylEncoderParams_s* params);
    // Consumes inputChannels x 1024 samples.
    bool encode(int16_t* input, zylaudiocodec::AudioDataContainer& output);
    // flags: which settings changed (1 focus mode, 2..32 focus values 1..5, 64 wind-noise mode).
    bool setRuntimeParameters(ZylEncoderParams_s* params, uint32_t flags);

  private:
    int32_t channels_ = 0;
    uint64_t blocks_ = 0;
    std::vector<int16_t> output_;
};
