#pragma once
// A live node of the transport in this process, fed by a peer that is another process: what a
// broken or hostile process sends on its connections, and how it answers the node's calls.
//
// Each input has processes of its own, made by a helper, a small program of its own: the
// peer, which connects to the node's endpoint (and listens at its own, and at the manager's
// address when asked) and hands its sockets to this process, which speaks for it; and a
// bystander, a live process the peer may name in its references, which listens at an endpoint
// of its own, so that the node can prove a name of it. Both end with the input, and the next
// input starts once the node holds no pidfd of either. The node runs one thread per pool, and each
// step of an input waits until the node has served it (a call of its own answered behind it), so an
// input takes the same path each time it runs, as far as threads allow.
//
// An input is a script. Its first byte says how the peer introduces itself; then each step
// sends a message built from the bytes that follow (a transaction, a reply, a release, a
// reference handed on, raw bytes, a hang-up) or makes a call of this process's own (the
// fuzzer's client). Calls of the node to the peer are answered by the steps that follow them,
// and whatever is still unanswered at the end gets an empty reply.

#include <hwtransport/Transport.h>
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input.h"

namespace livepeer {

using fuzzing::Input;

// Writes the length-counted strings and 32-bit values the manager's messages are made of.
void putU32(std::vector<uint8_t>* out, uint32_t v);
void putString(std::vector<uint8_t>* out, const std::string& s);

class Script;

// What a fuzzer adds to the script.
class Hooks {
  public:
    virtual ~Hooks() = default;
    // The data bytes of a transaction or reply the peer sends.
    virtual std::vector<uint8_t> data(Input& in) = 0;
    // The code of a transaction the peer sends.
    virtual uint32_t code(Input& in) { return in.u8(); }
    // A call of this process's own, made with script.startClient.
    virtual void client(Input& in, Script& script) {}
    // The input is over: what the fuzzer kept of it goes, while the peer still lives.
    virtual void reset() {}
};

// What a client hook uses.
class Script {
  public:
    virtual ~Script() = default;
    // Runs call on a thread of its own; the script goes on once it returned, or once the node
    // calls the peer meanwhile. False while another call runs.
    virtual bool startClient(std::function<void()> call) = 0;
};

// Once: the helper that makes the processes, a device
// root of its own, and the node serving context as its object 0, with one thread per pool.
// managerAddress: each peer listens at the manager's address too, for the node's own calls to
// the device's manager.
void setUp(std::shared_ptr<hwtransport::LocalObject> context, bool managerAddress);

// One input.
void run(const uint8_t* data, size_t size, Hooks& hooks);

}  // namespace livepeer
