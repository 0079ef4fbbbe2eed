#pragma once
// A crypto-engine service of this process on a fresh device root, with the simulated secure
// world holding the normal application in /vendor/firmware and the key-writing one in the key
// folder. The service is registered as "default", so its self-calls reach it.

#include <cutils/properties.h>
#include <device/test_root.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qseecom_sim/control.h>
#include <string.h>
#include <vendor/nuvex/hardware/commondcs/1.0/ICommonDcsHalService.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "cryptoeng_hidl.h"
#include "cryptoeng_internal.h"

namespace cryptoeng_testing {

using Bytes = std::vector<uint8_t>;

inline Bytes le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes be(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Records every report it receives.
struct FakeDcs : ::vendor::nuvex::hardware::commondcs::V1_0::ICommonDcsHalService {
    std::mutex lock;
    std::vector<std::string> reports;  // "first second key=value..."

    ::android::hardware::Return<uint32_t> notifyMsgToCommonDcs(
        const ::android::hardware::hidl_vec<::vendor::nuvex::hardware::commondcs::V1_0::StringPair>&
            pairs,
        const ::android::hardware::hidl_string& first,
        const ::android::hardware::hidl_string& second) override {
        std::string line = std::string(first) + " " + std::string(second);
        for (const auto& p : pairs) line += " " + std::string(p.key) + "=" + std::string(p.value);
        std::lock_guard<std::mutex> g(lock);
        reports.push_back(line);
        return 0;
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> g(lock);
        return reports;
    }
};

class CryptoengTest : public ::testing::Test {
protected:
    void SetUp() override {
        qseecom_sim::reset();
        ASSERT_TRUE(root.write("/vendor/firmware/cryptoeng.mbn", "cryptoeng\n"));
        ASSERT_TRUE(root.write(std::string(allkey_dir) + "/cryptoeng.mbn", "keywriter\n"));
        service = new cryptoeng_hidl();
        ASSERT_EQ(::android::OK, service->registerAsService("default"));
    }

    // Leaves no application loaded for the next test: a verification answering 0 unloads it.
    void TearDown() override {
        qseecom_sim::reset();
        qseecom_sim::setResponse(1, Bytes(8, 0));
        invoke(le(1));
        EXPECT_EQ(0, qseecom_sim::loadedCount());
        qseecom_sim::reset();
    }

    Bytes invoke(const Bytes& request) {
        Bytes answer;
        int calls = 0;
        ::android::hardware::hidl_vec<uint8_t> vec(request);
        EXPECT_TRUE(service
                        ->cryptoeng_invoke_command(vec,
                                                   [&](const auto& a) {
                                                       ++calls;
                                                       answer.assign(a.begin(), a.end());
                                                   })
                        .isOk());
        EXPECT_EQ(1, calls);
        return answer;
    }

    // Registers a data-collection service in this process and sets the boot mode.
    ::android::sp<FakeDcs> collect(const char* bootMode = "normal") {
        ::android::sp<FakeDcs> dcs = new FakeDcs();
        EXPECT_EQ(::android::OK, dcs->registerAsService("commondcsservice"));
        if (bootMode != nullptr) {
            EXPECT_EQ(0, property_set("ro.boot.mode", bootMode));
        }
        return dcs;
    }

    size_t count(const std::string& event) const {
        size_t n = 0;
        for (const auto& e : qseecom_sim::events()) n += e == event;
        return n;
    }

    device::TestRoot root;
    ::android::sp<cryptoeng_hidl> service;
};

const Bytes kFail = {0xff, 0xff, 0xff, 0xff};

}  // namespace cryptoeng_testing
