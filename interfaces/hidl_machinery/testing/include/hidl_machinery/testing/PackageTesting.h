#pragma once
// What every package's tests check the same way: identity on every side of an object, raw
// requests to a stub, and the once-only rule of result callbacks.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/HidlSupport.h>
#include <hidl/Loopback.h>
#include <hwbinder/Parcel.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hidl_package_testing {

constexpr const char* kBaseDescriptor = "android.hidl.base@1.0::IBase";
constexpr const char* kBaseHash =
    "ec7fd79ed02dfa85bc499426adae3ebe23ef0524f3cd6957139324b83b18ca4c";

// A hash written as its 64 hex digits.
inline ::android::hardware::hidl_array<uint8_t, 32> hashOf(const std::string& hex) {
    ::android::hardware::hidl_array<uint8_t, 32> hash;
    EXPECT_EQ(64u, hex.size()) << hex;
    for (size_t i = 0; i < 32 && 2 * i + 2 <= hex.size(); ++i) {
        hash[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return hash;
}

// Expects the object, its proxy through the loopback and its passthrough wrapper to name the
// same chain (descriptor, then the base), the same descriptor and the same hashes.
template <typename I>
void expectIdentityOnEverySide(const ::android::sp<I>& impl, const std::string& descriptor,
                               const std::string& ownHash) {
    using ::android::hardware::hidl_array;
    using ::android::hardware::hidl_string;
    using ::android::hardware::hidl_vec;
    EXPECT_EQ(descriptor, I::descriptor);
    ::android::sp<I> proxy = ::android::hardware::details::loopbackProxy<I>(impl);
    ::android::sp<I> wrapper = I::castFrom(::android::hardware::details::wrapPassthrough<I>(impl));
    ASSERT_NE(nullptr, proxy.get());
    ASSERT_NE(nullptr, wrapper.get());
    const std::pair<const char*, ::android::sp<I>> sides[] = {
        {"object", impl}, {"proxy", proxy}, {"wrapper", wrapper}};
    for (const auto& [name, side] : sides) {
        SCOPED_TRACE(name);
        std::vector<std::string> chain;
        ASSERT_TRUE(side->interfaceChain([&](const hidl_vec<hidl_string>& c) {
                            for (const auto& s : c) chain.emplace_back(s);
                        })
                        .isOk());
        EXPECT_EQ(chain, (std::vector<std::string>{descriptor, kBaseDescriptor}));
        std::string named;
        ASSERT_TRUE(side->interfaceDescriptor([&](const hidl_string& d) { named = d; }).isOk());
        EXPECT_EQ(descriptor, named);
        hidl_vec<hidl_array<uint8_t, 32>> hashes;
        ASSERT_TRUE(side->getHashChain([&](const auto& h) { hashes = h; }).isOk());
        ASSERT_EQ(2u, hashes.size());
        EXPECT_EQ(hashOf(ownHash), hashes[0]);
        EXPECT_EQ(hashOf(kBaseHash), hashes[1]);
    }
}

// Sends code to the stub as a raw request: the token, then whatever `args` writes. Answers the
// stub's status; the reply lands in `reply` where one is given.
inline ::android::status_t transactRaw(
    const ::android::sp<::android::hardware::IBinder>& stub, uint32_t code, const char* token,
    const std::function<void(::android::hardware::Parcel&)>& args = {},
    ::android::hardware::Parcel* reply = nullptr) {
    ::android::hardware::Parcel data;
    data.writeInterfaceToken(token);
    if (args) args(data);
    ::android::hardware::Parcel ignored;
    return stub->transact(code, data, reply != nullptr ? reply : &ignored, 0);
}

// Expects the stub to hand each code, under its own token, to the base, which knows none of them.
inline void expectUnknownCodes(const ::android::sp<::android::hardware::IBinder>& stub,
                               const char* token, std::initializer_list<uint32_t> codes) {
    for (uint32_t code : codes) {
        EXPECT_EQ(::android::UNKNOWN_TRANSACTION, transactRaw(stub, code, token)) << code;
    }
}

// Reads a reply's leading status from its start and expects it to be OK.
inline void expectOkStatus(::android::hardware::Parcel& reply) {
    reply.setDataPosition(0);
    ::android::hardware::Status status;
    ASSERT_EQ(::android::OK, ::android::hardware::readFromParcel(&status, reply));
    EXPECT_TRUE(status.isOk()) << status.exceptionCode();
}

// How a test implementation answers a result callback.
enum class Answer { kOnce, kNever, kTwice };

template <typename Cb, typename... Args>
void answer(Answer how, const Cb& cb, const Args&... args) {
    if (how != Answer::kNever) cb(args...);
    if (how == Answer::kTwice) cb(args...);
}

// Expects serve(kTwice) and serve(kNever) to abort with the called-once messages of `method`,
// logged under `tag` (plain text, not a pattern).
template <typename Mode = Answer, typename Serve>
void expectAnswersExactlyOnce(const Serve& serve, const std::string& tag,
                              const std::string& method) {
    std::string where;
    for (char c : tag) {
        if (c == '.') where += '\\';
        where += c;
    }
    where += ".*" + method + ": _hidl_cb ";
    EXPECT_DEATH(serve(Mode::kTwice), where + "called a second time, but must be called once\\.");
    EXPECT_DEATH(serve(Mode::kNever), where + "not called, but must be called once\\.");
}

}  // namespace hidl_package_testing
