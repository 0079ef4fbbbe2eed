// The simulated secure-storage application: every command APDU is answered with the APDU itself
// and the status word of success, so a client's whole exchange can be checked byte for byte.

#include <gptee/simulation.h>

namespace gptee::sim {
namespace {

constexpr uint32_t kTransceive = 0x10000001;
constexpr uint32_t kTransceiveValue = 0x10000002;

class StorageApp : public App {
  public:
    TEEC_Result invoke(uint32_t command, uint32_t paramTypes, AppParam params[4]) override {
        constexpr uint32_t IN = TEEC_MEMREF_PARTIAL_INPUT;
        constexpr uint32_t OUT = TEEC_MEMREF_PARTIAL_OUTPUT;
        bool withValue = command == kTransceiveValue;
        if (command != kTransceive && !withValue) return TEEC_ERROR_NOT_SUPPORTED;
        uint32_t wanted = TEEC_PARAM_TYPES(IN, OUT, withValue ? TEEC_VALUE_INPUT : TEEC_NONE,
                                           TEEC_NONE);
        if (paramTypes != wanted) return TEEC_ERROR_BAD_PARAMETERS;
        std::vector<uint8_t> response = params[0].in;
        if (withValue) {
            uint32_t a = params[2].value.a;
            for (int shift = 24; shift >= 0; shift -= 8) {
                response.push_back(static_cast<uint8_t>(a >> shift));
            }
        }
        response.push_back(0x90);
        response.push_back(0x00);
        params[1].reply(response);
        return TEEC_SUCCESS;
    }
};

}  // namespace

std::shared_ptr<App> makeStorageApp() { return std::make_shared<StorageApp>(); }

}  // namespace gptee::sim
