// Loading the package library enters a stub and a wrapper factory under each of its three
// descriptors, and unloading it erases all six. This program does not link the package.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hidl/Static.h>
#include <unistd.h>

#include <string>

namespace {

std::string outDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

TEST(SupplicantLoad, LoadingEntersTheFactoriesAndUnloadingErasesThem) {
    using ::android::hardware::details::getBnConstructorMap;
    using ::android::hardware::details::getBsConstructorMap;
    const char* descriptors[] = {
        "vendor.nuvex.hardware.wifi.supplicant@1.0::IVoskSupplicantStaIface",
        "vendor.nuvex.hardware.wifi.supplicant@1.0::IVoskSupplicantP2pIface",
        "vendor.nuvex.hardware.wifi.supplicant@1.0::IVoskSupplicantStaNetwork",
    };
    for (const char* d : descriptors) {
        ASSERT_FALSE(getBnConstructorMap().get(d, nullptr)) << d;
        ASSERT_FALSE(getBsConstructorMap().get(d, nullptr)) << d;
    }
    const std::string lib = outDir() + "/vendor.nuvex.hardware.wifi.supplicant@1.0.so";
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    for (const char* d : descriptors) {
        EXPECT_TRUE(getBnConstructorMap().get(d, nullptr)) << d;
        EXPECT_TRUE(getBsConstructorMap().get(d, nullptr)) << d;
    }
    // The published parents' entries come with the libraries the package links.
    EXPECT_TRUE(getBsConstructorMap().get(
        "android.hardware.wifi.supplicant@1.0::ISupplicantNetwork", nullptr));
    ASSERT_EQ(0, dlclose(handle));
    for (const char* d : descriptors) {
        EXPECT_FALSE(getBnConstructorMap().get(d, nullptr)) << d;
        EXPECT_FALSE(getBsConstructorMap().get(d, nullptr)) << d;
    }
}

}  // namespace
