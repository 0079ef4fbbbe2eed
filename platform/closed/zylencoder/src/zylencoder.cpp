/*
 * Stands in for the encoder by copying two input channels to the output, while counting calls and
 * failing on request. Encoders, emitters and the test controls share one process-wide Control, and
 * its mutex guards every access to it. An encoder needs a successful init before encode, because
 * init sets the channel count that encode steps through the input by. Runtime parameters are only
 * recorded and do not change the output.
 */
#include <standin/record.h>
#include <zylencoder/zylencoder.h>
#include <zylencoder/zylencoder_testing.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace {

constexpr size_t kBlockFrames = 1024;

struct Control {
    std::mutex lock;
    zylencoder_testing::Record record;
    bool failInit = false, failEncode = false, failRuntime = false;
    size_t outputFrames = kBlockFrames;
    std::set<WnrEventEmitter*> emitters;
};

Control& control() {
    static Control* c = new Control;  // outlives static destructors
    return *c;
}

}  // namespace

WnrEventEmitter::WnrEventEmitter() {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    // Registered by address until destruction, which takes the same lock, so raiseWindNoise cannot
    // meet an emitter that has already left the set.
    c.emitters.insert(this);
}

WnrEventEmitter::~WnrEventEmitter() {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    c.emitters.erase(this);
}

void init_default_zylparams(ZylEncoderParams_s* params) {
    if (params == nullptr) return;
    *params = ZylEncoderParams_s{};
    // The assignment above wipes the whole struct, emitters included, so callers fill in their own
    // settings after this call.
    params->inputChannels = 4;
    params->sampleRate = 48000;
    params->focusMode = "off";
    params->wnrMode = "off";
}

ZylEncoderWrapper::ZylEncoderWrapper() {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    ++c.record.liveEncoders;
}

ZylEncoderWrapper::~ZylEncoderWrapper() {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    --c.record.liveEncoders;
}

bool ZylEncoderWrapper::init(ZylEncoderParams_s* params) {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    // Counted before the checks, so failed attempts show in the record as well. A failure leaves
    // the channel count of an earlier init in place.
    ++c.record.inits;
    if (params == nullptr || c.failInit || params->inputChannels < 1) return false;
    c.record.initChannels = params->inputChannels;
    c.record.initFocusMode = params->focusMode;
    c.record.initWnrMode = params->wnrMode;
    c.record.initDeviceUuid = params->deviceUuid;
    channels_ = params->inputChannels;
    return true;
}

bool ZylEncoderWrapper::encode(int16_t* input, zylaudiocodec::AudioDataContainer& output) {
    size_t frames;
    {
        // The lock covers only the bookkeeping and the frame setting; the copying below works on
        // this encoder's own buffer without holding up other threads.
        Control& c = control();
        std::lock_guard<std::mutex> g(c.lock);
        ++c.record.encodes;
        if (c.failEncode || channels_ < 1 || input == nullptr) return false;
        frames = c.outputFrames;
    }
    // Zeros provide the silence past the input's 1024 frames. Refilling may also move the buffer,
    // which ends the validity of the previous block's data pointer.
    output_.assign(frames * 2, 0);
    for (size_t f = 0; f < std::min(frames, kBlockFrames); ++f) {
        // With four channels, frame 2 takes input[8] for the left and input[11] for the right;
        // with one channel both sides get the same sample.
        output_[2 * f] = input[f * channels_];
        output_[2 * f + 1] = input[f * channels_ + channels_ - 1];
    }
    output.data = output_.data();
    output.byteCount = output_.size() * sizeof(int16_t);
    // Time advances by input blocks, whatever the output frame count. Multiplying before dividing
    // keeps rounding from adding up: block 1 is at 21333 and block 3 at exactly 64000. A failed
    // encode does not advance it.
    output.timestampUs = blocks_++ * kBlockFrames * 1000000 / 48000;
    return true;
}

bool ZylEncoderWrapper::setRuntimeParameters(ZylEncoderParams_s* params, uint32_t flags) {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    // A refused call leaves no trace in runtimeCalls.
    if (params == nullptr || c.failRuntime) return false;
    zylencoder_testing::RuntimeCall call{flags, params->focusMode, params->wnrMode, {}};
    std::copy(std::begin(params->focusValues), std::end(params->focusValues), call.focusValues);
    standin::keepLatest(c.record.runtimeCalls, call);
    return true;
}

namespace zylencoder_testing {

void reset() {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    // Encoders still alive will decrement this count when destroyed, so clearing it would drive it
    // below zero. The registered emitters stay for a like reason: they are still alive.
    const int live = c.record.liveEncoders;
    c.record = Record{};
    c.record.liveEncoders = live;
    c.failInit = c.failEncode = c.failRuntime = false;
    c.outputFrames = kBlockFrames;
}

Record record() {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    return c.record;
}

void failInit(bool fail) {
    std::lock_guard<std::mutex> g(control().lock);
    // Stays in force for every later init until switched off or reset.
    control().failInit = fail;
}

void failEncode(bool fail) {
    std::lock_guard<std::mutex> g(control().lock);
    control().failEncode = fail;
}

void failRuntimeParameters(bool fail) {
    std::lock_guard<std::mutex> g(control().lock);
    control().failRuntime = fail;
}

void setOutputFrames(size_t frames) {
    std::lock_guard<std::mutex> g(control().lock);
    control().outputFrames = frames;
}

void raiseWindNoise(uint8_t level, uint32_t eventData) {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.lock);
    // An event not yet taken is overwritten, so an emitter holds just the latest one.
    for (WnrEventEmitter* e : c.emitters) {
        e->eventId = WnrEventEmitter::kWindNoiseEvent;
        e->pending = true;
        e->level = level;
        e->eventData = eventData;
    }
}

}  // namespace zylencoder_testing
