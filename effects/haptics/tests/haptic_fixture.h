#pragma once
// Shared test set-up: a device root holding the haptic driver nodes and parameter files, and
// records that pass the signal through unchanged so each test states only what it depends on.

#include <device/test_root.h>

#include <memory>
#include <string>

#include "param_builder.h"
#include "quorix_haptic.h"

namespace haptic_test {

using quorix_params::GunFile;
using quorix_params::ModeRecord;
using quorix_params::ParamFile;

constexpr const char* kParamNode = "/odm/firmware/quorix_haptic_params.bin";
constexpr const char* kRegisterNode = "/sys/class/leds/vibrator/register";
constexpr const char* kControlNode = "/sys/class/leds/vibrator/haptic_audio";
constexpr const char* kGunTypeNode = "/sys/class/leds/vibrator/gun_type";
constexpr const char* kBulletNode = "/sys/class/leds/vibrator/bullet_nr";

// Unity gain at every volume level, a pass-through first filter, instant peak followers, no
// trigger logic, drive limit 128.
ModeRecord passRecord(int32_t cntMax = 4);
ParamFile paramsWith(const ModeRecord& record);
std::string packed(const ParamFile& p);
std::string packed(const GunFile& g);
std::string registerText(const char* id);  // "reg[0x00]: <id>"

// A device root with the driver nodes and both files.
class HapticRoot {
  public:
    explicit HapticRoot(const ParamFile& params = paramsWith(passRecord()),
                        const GunFile& guns = GunFile{}, const char* chipId = "94");
    device::TestRoot& root() { return root_; }
    void setParams(const ParamFile& params);
    void setGuns(const GunFile& guns);
    std::string driver() const { return root_.read(kControlNode); }
    // Empties the control node; the effect writes each line from offset 0.
    void clearDriver() { root_.write(kControlNode, ""); }

  private:
    device::TestRoot root_;
};

struct ContextDeleter {
    void operator()(quorix_haptic* p) const { delete p; }
};
using Context = std::unique_ptr<quorix_haptic, ContextDeleter>;
Context newContext();

HapticMediaInfo defaultMedia(int32_t mode = 1);

}  // namespace haptic_test
