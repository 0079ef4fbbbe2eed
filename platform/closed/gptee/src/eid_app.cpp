// The simulated eID application: it checks each command's parameter layout and answers with
// bytes a test can predict (a label, then what it was given).

#include <gptee/simulation.h>

#include <string>

namespace gptee::sim {
namespace {

// Serves each command by comparing the packed layout of all four parameters with the one layout
// that command takes, then filling its output slot, if it has one. A mismatch leaves the switch
// through break and ends in TEEC_ERROR_BAD_PARAMETERS, while an unknown number returns
// TEEC_ERROR_NOT_SUPPORTED before any layout is compared. The class has no fields, so no answer
// depends on an earlier command.
uint32_t types(uint32_t p0, uint32_t p1, uint32_t p2 = TEEC_NONE) {
    return TEEC_PARAM_TYPES(p0, p1, p2, TEEC_NONE);
}

// The label goes in without a terminating zero and the tail follows directly: "write:" with the
// input "abc" replies with 9 bytes.
void answer(AppParam& p, const std::string& label, const std::vector<uint8_t>& tail = {}) {
    std::vector<uint8_t> bytes(label.begin(), label.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    p.reply(bytes);
}

class EidApp : public App {
public:
    TEEC_Result invoke(uint32_t command, uint32_t paramTypes, AppParam params[4]) override {
        constexpr uint32_t IN = TEEC_MEMREF_PARTIAL_INPUT;
        constexpr uint32_t OUT = TEEC_MEMREF_PARTIAL_OUTPUT;
        auto expect = [&](uint32_t wanted) { return paramTypes == wanted; };
        switch (command) {
            case 1:  // snap
            case 3:  // csr
            case 7:  // information
                if (!expect(types(TEEC_NONE, OUT))) break;
                answer(params[1], command == 1 ? "eid snap" : command == 3 ? "eid csr" : "eid info");
                return TEEC_SUCCESS;
            case 4:   // write
            case 9:   // begin
            case 12:  // sign through the trusted user interface
                if (!expect(types(IN, OUT))) break;
                answer(params[1], command == 4 ? "write:" : command == 9 ? "begin:" : "tui:",
                       params[0].in);
                return TEEC_SUCCESS;
            case 5:  // certificate present
            case 8:  // state
                if (!expect(types(TEEC_NONE, TEEC_VALUE_OUTPUT))) break;
                // Command 5 answers 1 and command 8 answers 2.
                params[1].value.a = command == 5 ? 1 : 2;
                params[1].value.b = 0;
                return TEEC_SUCCESS;
            case 6: {  // encrypt
                if (!expect(types(IN, TEEC_VALUE_INPUT, OUT))) break;
                std::vector<uint8_t> sealed = params[0].in;
                // Only the low byte of a takes part: 0x0141 flips each byte with 0x41. The loop
                // changes a copy, so the input parameter keeps its bytes.
                for (uint8_t& b : sealed) b ^= static_cast<uint8_t>(params[1].value.a);
                answer(params[2], "enc:", sealed);
                return TEEC_SUCCESS;
            }
            case 10:  // finish: handle and value
                // The length must be exactly 16, and the || reads it only once the layout has
                // matched.
                if (!expect(types(IN, OUT)) || params[0].in.size() != 16) break;
                answer(params[1], "finish:", params[0].in);
                return TEEC_SUCCESS;
            case 11:  // abort: handle
                if (!expect(types(IN, TEEC_NONE)) || params[0].in.size() != 8) break;
                return TEEC_SUCCESS;
            case 13:  // identity card
                if (!expect(types(TEEC_VALUE_INPUT, OUT))) break;
                // The number is written as decimal text, so 7 answers "card:7".
                answer(params[1], "card:" + std::to_string(params[0].value.a));
                return TEEC_SUCCESS;
            default:
                return TEEC_ERROR_NOT_SUPPORTED;
        }
        return TEEC_ERROR_BAD_PARAMETERS;
    }
};

}  // namespace

std::shared_ptr<App> makeEidApp() { return std::make_shared<EidApp>(); }

}  // namespace gptee::sim
