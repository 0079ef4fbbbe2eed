/*
 * Builds the device state the haptic tests run against. Parameter and gun records are packed to
 * their binary form and written with the driver nodes into a temporary root, which has to exist
 * before an effect is created. The defaults leave the signal unchanged, so tests alter only what
 * they examine.
 */
#include "haptic_fixture.h"

namespace haptic_test {

ModeRecord passRecord(int32_t cntMax) {
    ModeRecord m;
    m.audio_mode = 1;
    m.gain_coeff = 0;
    m.gain.fill(1);
    // 1 << 14 with a shift of 14 is a factor of one: 1000 * 16384 >> 14 is 1000 again.
    m.filter1 = {1 << 14, 0, 0, 14, 0, 0};
    m.filter2 = {1 << 14, 0, 0, 14, 0, 0};
    m.filter3 = {1 << 14, 0, 0, 14, 0, 0};
    m.cnt_max = cntMax;
    m.att_coeff = 0;
    m.rel_coeff = 0;
    m.trig_mode = 0;
    m.gain_max = 128;
    return m;
}

ParamFile paramsWith(const ModeRecord& record) {
    ParamFile p;
    // Every mode gets the same record, so the mode number a test picks does not affect its result.
    p.modes.fill(record);
    return p;
}

std::string packed(const ParamFile& p) {
    auto bytes = quorix_params::pack(p);
    return std::string(bytes.begin(), bytes.end());
}

std::string packed(const GunFile& g) {
    auto bytes = quorix_params::pack(g);
    return std::string(bytes.begin(), bytes.end());
}

std::string registerText(const char* id) { return std::string("reg[0x00]: ") + id; }

HapticRoot::HapticRoot(const ParamFile& params, const GunFile& guns, const char* chipId) {
    root_.write(kRegisterNode, registerText(chipId));
    root_.write(kControlNode, "");
    root_.write(kGunTypeNode, "0x00\n");
    root_.write(kBulletNode, "0x00\n");
    setParams(params);
    setGuns(guns);
}

void HapticRoot::setParams(const ParamFile& params) { root_.write(kParamNode, packed(params)); }

void HapticRoot::setGuns(const GunFile& guns) {
    root_.write("/odm/firmware/quorix_haptic_gun_params.bin", packed(guns));
}

Context newContext() { return Context(new quorix_haptic()); }

HapticMediaInfo defaultMedia(int32_t mode) { return {2, 16, 48000, 1, 15, 16, 4, mode}; }

}  // namespace haptic_test
