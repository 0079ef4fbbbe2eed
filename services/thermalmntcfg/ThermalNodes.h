#pragma once
// The fixed thermal tables and the camera status read from the flash driver's node.

#include <stddef.h>
#include <stdint.h>

namespace vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation {

struct ZoneThresholds {
    const char* zoneName;
    int32_t highThreshold;
    int32_t lowThreshold;
};

constexpr ZoneThresholds kThermalZones[] = {
    {"ddr-usr", 55, 50},
    {"gpuss-0-usr", 550, 500},
    {"cpu-0-0-usr", 550, 500},
    {"cpu-1-0-usr", 550, 500},
};

constexpr const char* kPmtZones[] = {"cpu-0-0-usr", "cpu-1-0-usr"};

// 1 while the flash node reads as the number 5, else 0 (also when it cannot be read).
int32_t readCameraStatus();

// The leading decimal number of `text` (at most `size` bytes) read as atoi reads it, is 5.
bool readsAsFive(const char* text, size_t size);

}  // namespace vendor::nuvex::hardware::thermalmntcfg::V1_0::implementation
