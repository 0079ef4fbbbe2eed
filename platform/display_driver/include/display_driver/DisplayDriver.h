#pragma once
// The display-panel driver of the simulated device. A process that links this library has its
// ioctl(2) calls on a descriptor of the device node "/dev/nuvex_display" (under the device root)
// answered by a model of the driver, kept per process; every other descriptor goes to the
// system's ioctl. The model keeps the 27 features' values, the panel id, the two
// panel-information strings, the serial number, the dump information and the registers written.
// Without the node in the device root, opening it fails as on a device without the driver.
//
// What follows is test control.

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace display_driver {

constexpr const char* kNode = "/dev/nuvex_display";

// How many of the latest requests the driver keeps for requests().
constexpr size_t kRecordedRequests = 256;

struct Request {
    unsigned long code = 0;
    std::vector<uint8_t> in;   // the argument block as the caller passed it
    std::vector<uint8_t> out;  // as the driver left it (empty for a failed request)
    int result = 0;
};

// Back to the values of a freshly started panel, with no failures and no recorded requests.
void reset();
// Every request with this code (0: every request) fails with errno err from now on; err 0
// lifts the failure.
void failRequest(unsigned long code, int err);
// The block a read request answers, as it stands, in place of the model's (for blocks a real
// driver might send: counts beyond the array, strings without a terminator).
void overrideReply(unsigned long code, std::vector<uint8_t> block);
// The latest requests (at most kRecordedRequests), oldest first.
std::vector<Request> requests();
void clearRequests();
// The value of a one-value feature (by feature number 1 to 27) as the model keeps it.
uint32_t featureValue(uint32_t number);

}  // namespace display_driver
