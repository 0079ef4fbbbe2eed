#pragma once
// The client of the eID trusted application: one TEE session kept open across commands, the
// embedded secure element powered around each command.

#include <tee_client_api.h>
#include <vendor/qti/esepowermanager/1.0/IEsePowerManager.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace eid {
namespace V1_0 {
namespace implementation {

class TA_API {
public:
    static TA_API instance;

    TA_API();
    ~TA_API();
    TA_API(const TA_API&) = delete;
    TA_API& operator=(const TA_API&) = delete;

    bool open();
    bool is_open();
    void close();

    TEEC_Result snap(uint8_t* out, uint32_t* len);
    TEEC_Result csr(uint8_t* out, uint32_t* len);
    TEEC_Result write(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* len);
    TEEC_Result haseIDCertificate(uint32_t* value);
    TEEC_Result encrypt(const uint8_t* in, uint32_t in_len, int32_t mode, uint8_t* out,
                        uint32_t* len);
    TEEC_Result geteIDInfo(uint8_t* out, uint32_t* len);
    TEEC_Result geteIDState(int32_t* state);
    TEEC_Result begin(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* len);
    TEEC_Result finish(int64_t handle, int32_t value, uint8_t* out, uint32_t* len);
    TEEC_Result abort(int64_t handle);
    TEEC_Result sign_by_tui(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* len);
    TEEC_Result geteIDIDCard(int32_t index, uint8_t* out, uint32_t* len);

    bool EnterSE();
    bool LeaveSE();
    bool esepmInit();
    int32_t nativeeSEPowerOn();
    int32_t nativeeSEPowerOff();
    int32_t nativeeSEGetState();

    // The shared memory of one command: allocated, and filled into the operation, on the
    // context that is open for each attempt.
    class Exchange;
    // With apiMutex held.
    TEEC_Result taInvokeCmd(uint32_t command, TEEC_Operation* operation, uint32_t* origin,
                            Exchange* exchange);

private:
    struct Command;
    TEEC_Result run(const Command& c);
    bool openLocked();
    void closeLocked();
    TEEC_Result invokeOnce(uint32_t command, TEEC_Operation* operation, uint32_t* origin);
    ::android::sp<::vendor::qti::esepowermanager::V1_0::IEsePowerManager> manager();
    void dropManager();

    int32_t eseStateBefore = 0;
    ::android::sp<::vendor::qti::esepowermanager::V1_0::IEsePowerManager> esePowerManager;
    TEEC_Context teeContext;
    TEEC_Session teeSession;
    bool sessionOpen;
    // Held while opening, while closing and for the whole of each command.
    std::mutex apiMutex;
};

}  // namespace implementation
}  // namespace V1_0
}  // namespace eid
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
