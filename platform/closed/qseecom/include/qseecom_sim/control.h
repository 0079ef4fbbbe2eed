#pragma once
// Test control of the simulated secure world behind libQSEEComAPI.so.
//
// An application "<name>" loads from a directory of the device root holding "<name>.mbn"; a file
// whose text begins with "keywriter" is the key-writing build of the application. The
// application reads the command id from the first four command bytes in either byte order:
//   1  verify: {uint32 0 when keys were written, else 1; uint32 0}
//   2  write keys (key-writing build only, else status 1): keeps the bytes after the id
//   5  keybox decryption: {uint32 0; 128 clear bytes} or {uint32 1; uint32 0}
//   11 provisioning state: {uint32 0; uint32 1 when keys were written, else 0}
//   16 product name: keeps the 16 name bytes; {uint32 0; uint32 0}
//   17 HDCP key decryption: {uint32 0; 588 clear bytes} or {uint32 1; uint32 0}
//   any other id: the command bytes back.
// Sealed material is what sealHdcpKey and sealKeybox make; anything else fails to decrypt.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qseecom_sim {

// Forgets kept keys, scripted failures and recorded events. Loaded applications stay: their
// client unloads them.
void reset();

// How many of the latest events the secure world keeps for events().
constexpr size_t kRecordedEvents = 256;

// What the client library was asked lately (at most kRecordedEvents), in order: "load <dir>
// <name> ok|refused|missing", "bandwidth up|down ok|refused", "send ok|failed|dead",
// "unload ok|refused".
std::vector<std::string> events();
void clearEvents();
// Applications loaded now.
int loadedCount();

// The next n load attempts are refused with code, whatever the directory holds.
void refuseLoads(int n, int code = -1);
// The next n exchanges fail with code (the shared buffer is left as the caller filled it).
void failSends(int n, int code = -1);
// The next n bandwidth requests in that direction are refused with code.
void refuseBandwidth(bool high, int n, int code = -1);
// The next n unloads are refused with code (the application stays loaded).
void refuseUnloads(int n, int code = -1);
// The next response carries this length word instead of its own.
void lieLength(uint32_t word);
// Every application loaded now dies: its exchanges fail until it is unloaded.
void killApps();
// Responses for an id (first command word, host order) instead of the built-in ones.
void setResponse(uint32_t id, const std::vector<uint8_t>& response);

// Key material the simulated application decrypts: 588 clear bytes become a sealed HDCP key
// file; 128 clear bytes and a device id become a keybox text (device id + 292 characters).
std::vector<uint8_t> sealHdcpKey(const std::vector<uint8_t>& clear);
std::string sealKeybox(const std::string& deviceId, const std::vector<uint8_t>& clear);

// What command 2 wrote, and the product name of command 16.
std::vector<uint8_t> writtenKeys();
std::string productName();

}  // namespace qseecom_sim
