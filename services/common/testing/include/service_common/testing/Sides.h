#pragma once
// Service tests run each case on the object itself and through a proxy whose calls cross parcels
// and the stub.

#include <gtest/gtest.h>
#include <hidl/Loopback.h>

#include <string>

namespace service_testing {

// The parameter says whether the case talks to the object through the loopback proxy.
template <typename I, typename Impl>
class InProcessAndRemote : public ::testing::TestWithParam<bool> {
  protected:
    ::android::sp<I> service() {
        ::android::sp<I> impl = new Impl();
        if (!GetParam()) return impl;
        ::android::sp<I> proxy = ::android::hardware::details::loopbackProxy<I>(impl);
        EXPECT_NE(proxy, nullptr);
        EXPECT_TRUE(proxy->isRemote());
        return proxy;
    }
};

inline std::string sideName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Remote" : "InProcess";
}

}  // namespace service_testing
