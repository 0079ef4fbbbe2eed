/*
 * Declares the interface through which a context drives its engine, and an implementation that
 * forwards the work to a QdspDriver it owns. The context needs only the base class, because the
 * static factory picks the concrete type. Most calls return an int32_t status, and parameter
 * values travel as int32 words together with the device they belong to.
 */
#pragma once
// The processing engine behind an effect context.

#include <system/audio_effect.h>

#include "QdspDriver.h"
#include "ZorpParameterIds.h"

namespace murel {

class IEffectZorp {
  public:
    static IEffectZorp* EffectZorpFactory();
    // Virtual, because the factory hands out a base pointer and deleting through it must also
    // destroy the driver inside the derived object.
    virtual ~IEffectZorp() = default;
    virtual int32_t init() = 0;
    virtual bool isOffload() = 0;
    virtual int32_t process(audio_buffer_t* in, audio_buffer_t* out) = 0;
    virtual void setBypass(bool bypass) = 0;
    virtual int32_t setEnabled(bool enabled) = 0;
    virtual int32_t setAudioMode(int32_t mode) = 0;
    virtual int32_t setDevice(uint32_t device) = 0;
    virtual int32_t setConfig(const buffer_config_t& in, const buffer_config_t& out) = 0;
    virtual int32_t setParam(uint32_t device, ZorpParameterId code, const int32_t* values,
                             int32_t count) = 0;
    // length counts int32 words.
    virtual int32_t getParam(uint32_t device, ZorpParameterId code, int32_t* values,
                             int32_t* length) = 0;
    virtual int32_t commitChangedParams(uint32_t device) = 0;
    virtual int32_t commitAllParams(uint32_t device) = 0;
    virtual bool isSharedParamSetter() = 0;
    virtual int32_t setMonoSpeaker(bool mono) = 0;
    virtual int32_t setPreferredOffType(VyxOffType type) = 0;
    virtual int32_t setPregainAndProfile(int32_t pregain, int32_t profile, int32_t device) = 0;
    virtual int32_t getVisualizer(int32_t* data, int32_t* length) = 0;
};

class EffectQdspZorp : public IEffectZorp {
  public:
    EffectQdspZorp();
    int32_t init() override;
    // Fixed at true, in line with process, which returns an error instead of handling buffers.
    bool isOffload() override { return true; }
    int32_t process(audio_buffer_t* in, audio_buffer_t* out) override;
    void setBypass(bool bypass) override;
    int32_t setEnabled(bool enabled) override;
    int32_t setAudioMode(int32_t mode) override;
    int32_t setDevice(uint32_t device) override;
    int32_t setConfig(const buffer_config_t& in, const buffer_config_t& out) override;
    int32_t setParam(uint32_t device, ZorpParameterId code, const int32_t* values,
                     int32_t count) override;
    int32_t getParam(uint32_t device, ZorpParameterId code, int32_t* values,
                     int32_t* length) override;
    int32_t commitChangedParams(uint32_t device) override;
    int32_t commitAllParams(uint32_t device) override;
    bool isSharedParamSetter() override { return true; }
    int32_t setMonoSpeaker(bool mono) override;
    int32_t setPreferredOffType(VyxOffType type) override;
    int32_t setPregainAndProfile(int32_t pregain, int32_t profile, int32_t device) override;
    int32_t getVisualizer(int32_t* data, int32_t* length) override;

    // The reference points into this engine and must not outlive it.
    QdspDriver& driver() { return mDriver; }

  private:
    // Has to run after a change to either flag, as the driver sees only their combination.
    int32_t updateEnabled();

    // Changed on command threads only, which the host serialises per instance.
    bool mBypassed = false;
    // Both flags start false, so a first setEnabled(false) changes nothing and sends nothing to
    // the driver.
    bool mEnabled = false;
    QdspDriver mDriver;
};

}  // namespace murel
