#pragma once
// Test control of the generic effect framework stand-in: scripted results, versions and
// parameter answers, the calls it received, and events fired from its own thread.

#include <gef/gef.h>
#include <stddef.h>

#include <string>
#include <vector>

namespace gef_testing {

// How many of the latest calls the stand-in keeps for calls().
constexpr size_t kRecordedCalls = 256;

struct Call {
    std::string fn;  // "register", "deregister", "enable", "disable", "set", "get"
    gef_handle_t session;
    gef_cal_info cal;            // set and get
    std::vector<uint8_t> data;   // set: the bytes sent
};

// Forgets the calls and every scripted behaviour (sessions stay registered).
void reset();
void failRegistration(bool fail);
void setVersion(int major, int minor);
// Result of "enable", "disable", "set" or "get" from now on.
void setResult(const std::string& fn, int result);
// Values a get of the parameter answers after its 16-byte header.
void setParamReply(uint32_t paramId, std::vector<int32_t> values);

// The latest calls (at most kRecordedCalls), oldest first.
std::vector<Call> calls();
std::vector<Call> calls(const std::string& fn);
int sessions();

// Events go to every registered callback from the library's thread; with wait the call returns
// after they were delivered.
void fireDevice(uint32_t device, uint32_t channelMask, uint32_t sampleRate, uint32_t acdbId,
                uint32_t appType, bool wait = true);
void fireEffectSwitch(int32_t enabled, const effect_uuid_t& uuid, bool wait = true);
void fireRaw(uint32_t event, std::vector<uint8_t> value, bool wait = true);
// Returns once every event fired so far was delivered.
void drain();

}  // namespace gef_testing
