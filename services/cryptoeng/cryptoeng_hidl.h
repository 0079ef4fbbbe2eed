#pragma once

#include <vendor/nuvex/hardware/cryptoeng/1.0/ICryptoeng.h>

// The crypto-engine service: eight commands handled here, every other one forwarded to the
// trusted application.
class cryptoeng_hidl : public ::vendor::nuvex::hardware::cryptoeng::V1_0::ICryptoeng {
public:
    cryptoeng_hidl();
    ~cryptoeng_hidl() override;

    ::android::hardware::Return<void> cryptoeng_invoke_command(
        const ::android::hardware::hidl_vec<uint8_t>& request,
        cryptoeng_invoke_command_cb _hidl_cb) override;

    // Hands the product name to the trusted application; run once before registration.
    void cryptoeng_init();

    // "liboemcrypto.so", or null when it did not open.
    void* oemcrypto() const { return mOemcrypto; }

private:
    void* mOemcrypto;
};
